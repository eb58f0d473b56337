// Every file under ui/ is embedded, byte for byte, and nothing else is found.

#include "shell/embedded_assets.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <fstream>
#include <sstream>

namespace zv {
namespace {

QStringList listed_files() {
    std::ifstream list(ZV_EMBEDDED_LIST);
    QStringList files;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) {
            files.append(QString::fromStdString(line));
        }
    }
    files.sort();
    return files;
}

TEST(EmbeddedAssets, HoldEveryFileUnderUiWithItsBytesAndType) {
    const EmbeddedAssets assets;
    const QStringList files = listed_files();
    ASSERT_TRUE(files.contains(QStringLiteral("index.html")));
    EXPECT_EQ(assets.paths(), files);
    for (const QString& path : files) {
        QFile source(QStringLiteral(ZV_UI_ROOT "/") + path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
        const auto asset = assets.find(path);
        ASSERT_TRUE(asset) << path.toStdString();
        EXPECT_EQ(asset->bytes, source.readAll()) << path.toStdString();
        EXPECT_FALSE(asset->content_type.isEmpty());
    }
    EXPECT_EQ(assets.find(QStringLiteral("index.html"))->content_type,
              QByteArray("text/html; charset=utf-8"));
}

TEST(EmbeddedAssets, FindOnlyEmbeddedFiles) {
    const EmbeddedAssets assets;
    for (const char* path :
         {"", "/index.html", "bridge", "bridge/", "./index.html", "bridge/../index.html",
          "../CMakeLists.txt", "missing.png", "INDEX.HTML"}) {
        EXPECT_FALSE(assets.find(QString::fromLatin1(path))) << path;
    }
}

}  // namespace
}  // namespace zv

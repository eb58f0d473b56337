// Every file under ui/ is embedded, byte for byte (index.html as built with its
// scripts joined and the version filled in), and nothing else is found.

#include "shell/embedded_assets.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "shell/app_context.h"

namespace zv {
namespace {

// The build's list: each embedded path and the file it was compiled from.
std::map<QString, QString> listed_files() {
    // A list that cannot be opened yields no lines and so an empty map; the test below catches
    // that by asking for two known paths.
    std::ifstream list(ZV_EMBEDDED_LIST);
    std::map<QString, QString> files;
    for (std::string line; std::getline(list, line);) {
        const auto tab = line.find('\t');
        // Each entry is split at its first tab, and a line without one is skipped.
        if (tab != std::string::npos) {
            files.emplace(QString::fromStdString(line.substr(0, tab)),
                          QString::fromStdString(line.substr(tab + 1)));
        }
    }
    return files;
}

TEST(EmbeddedAssets, HoldEveryFileUnderUiWithItsBytesAndType) {
    const EmbeddedAssets assets;
    const auto files = listed_files();
    // Without these two checks an empty list would let the loop over the files pass with nothing
    // compared.
    ASSERT_TRUE(files.contains(QStringLiteral("index.html")));
    ASSERT_TRUE(files.contains(QStringLiteral("js/page.js")));
    QStringList paths;
    // The map iterates in key order, so paths() has to return its list sorted the same way to be
    // equal.
    for (const auto& [path, from] : files) {
        paths.append(path);
    }
    EXPECT_EQ(assets.paths(), paths);
    for (const auto& [path, from] : files) {
        QFile source(from);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << from.toStdString();
        const auto asset = assets.find(path);
        ASSERT_TRUE(asset) << path.toStdString();
        EXPECT_EQ(asset->bytes, source.readAll()) << path.toStdString();
        EXPECT_FALSE(asset->content_type.isEmpty());
    }
    EXPECT_EQ(assets.find(QStringLiteral("index.html"))->content_type,
              QByteArray("text/html; charset=utf-8"));
}

TEST(EmbeddedAssets, ThePageShowsTheProgramsVersion) {
    const EmbeddedAssets assets;
    const auto page = assets.find(QStringLiteral("index.html"));
    ASSERT_TRUE(page);
    const std::string html = page->bytes.toStdString();
    const std::string shown =
        "VERSION " + std::string(application_context().product.version) + " &nbsp;";
    EXPECT_NE(html.find(shown), std::string::npos) << "the splash shows the program's version";
    // The placeholder must be gone from the whole page, not just from the splash text found above.
    EXPECT_EQ(html.find("@PRODUCT_VERSION@"), std::string::npos);
}

TEST(EmbeddedAssets, FindOnlyEmbeddedFiles) {
    const EmbeddedAssets assets;
    // Near misses of real entries: a leading slash, a bare folder, dot segments, other letter
    // case. A path must match exactly, with no clean-up that could make "bridge/../index.html"
    // find the page.
    for (const char* path :
         {"", "/index.html", "bridge", "bridge/", "./index.html", "bridge/../index.html",
          "../CMakeLists.txt", "missing.png", "INDEX.HTML"}) {
        EXPECT_FALSE(assets.find(QString::fromLatin1(path))) << path;
    }
}

}  // namespace
}  // namespace zv

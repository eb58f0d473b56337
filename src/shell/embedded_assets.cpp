/*
 * Walks the embedded tree once into a set of relative paths, then answers lookups from that set
 * and reads a resource's content only on a hit.
 */
#include "shell/embedded_assets.h"

#include <QDirIterator>
#include <QResource>
#include <algorithm>

#include "shell/asset_types.h"

namespace zv {
namespace {

const QString root = QStringLiteral(":/ui/");

}  // namespace

EmbeddedAssets::EmbeddedAssets() {
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cuts the prefix, so ":/ui/js/page.js" is kept as "js/page.js", the form find expects.
        paths_.insert(it.next().mid(root.size()));
    }
}

std::optional<EmbeddedAsset> EmbeddedAssets::find(const QString& path) const {
    if (!paths_.contains(path)) {
        return std::nullopt;
    }
    const QResource resource(root + path);
    const std::string_view type = content_type_for(path.toStdString());
    return EmbeddedAsset{
        .bytes = resource.uncompressedData(),
        .content_type = QByteArray(type.data(), static_cast<qsizetype>(type.size())),
    };
}

QStringList EmbeddedAssets::paths() const {
    QStringList list(paths_.begin(), paths_.end());
    // A QSet has no dependable order, so the copy is sorted.
    std::ranges::sort(list);
    return list;
}

}  // namespace zv

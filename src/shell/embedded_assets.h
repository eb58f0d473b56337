#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace zv {

// One embedded file, ready to serve.
struct EmbeddedAsset {
    QByteArray bytes;         // decompressed content
    QByteArray content_type;  // content_type_for(path)
};

// The files under ui/ that the build compiled into the executable (Qt
// resources under ":/ui", compressed where that pays), index.html as the build
// made it, loading its scripts joined into js/page.js. Nothing is read from disk.
//
// Paths are relative to ui/ with "/" separators ("index.html",
// "bridge/zorvane-bridge.js"). Only a path that names an embedded file is
// found: no directory, no "..", no other resource of the executable.
// Immutable after construction; safe to read from any thread.
class EmbeddedAssets {
  public:
    // Indexes the embedded tree once.
    EmbeddedAssets();

    [[nodiscard]] std::optional<EmbeddedAsset> find(const QString& path) const;

    // Every embedded path, sorted.
    [[nodiscard]] QStringList paths() const;

  private:
    QSet<QString> paths_;
};

}  // namespace zv

// zv-write-icons OUTDIR NAME: writes the application's icon, scaled from its
// one 32 x 32 picture, as OUTDIR/{N}x{N}/apps/NAME.png for each size of the
// freedesktop hicolor theme the desktop entry needs. Used by the build; exit
// status 1 when a file cannot be written.

#include <QDir>
#include <QImage>
#include <array>
#include <cstdio>

#include "shell/app_icon_qt.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: zv-write-icons OUTDIR NAME\n", stderr);
        return 1;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    constexpr std::array<int, 7> sizes{16, 24, 32, 48, 64, 128, 256};
    for (const int size : sizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !zv::app_icon_image(size).save(file, "PNG")) {
            std::fprintf(stderr, "zv-write-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

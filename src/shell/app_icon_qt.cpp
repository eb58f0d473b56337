/*
 * Turns the raw icon pixels into Qt images and an icon, with both the scaled image and the icon
 * starting from the same 32-pixel copy.
 */
#include "shell/app_icon_qt.h"

#include <QPixmap>

#include "shell/app_icon.h"

namespace zv {

QImage app_icon_image() {
    const AppIconPixels& pixels = app_icon_pixels();
    // QImage does not own foreign memory; copy so the image stands alone.
    return QImage(pixels.data(), app_icon_size, app_icon_size, qsizetype{app_icon_size} * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

QImage app_icon_image(int size) {
    QImage base = app_icon_image();
    if (size == app_icon_size) {
        return base;
    }
    // Size 64 turns each pixel into a sharp 2 x 2 block; 48 and 16 are smoothed.
    const bool whole_multiple = size > app_icon_size && size % app_icon_size == 0;
    return base.scaled(size, size, Qt::IgnoreAspectRatio,
                       whole_multiple ? Qt::FastTransformation : Qt::SmoothTransformation);
}

QIcon app_icon() {
    return {QPixmap::fromImage(app_icon_image())};
}

}  // namespace zv

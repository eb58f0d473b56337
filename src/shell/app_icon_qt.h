#pragma once

#include <QIcon>
#include <QImage>

namespace zv {

// app_icon_pixels() as a 32 x 32 ARGB image (a deep copy).
[[nodiscard]] QImage app_icon_image();

// The window's and the tray's icon: the picture at 32 px.
[[nodiscard]] QIcon app_icon();

// The picture scaled to `size` x `size`: whole multiples keep its hard edges,
// other sizes are smoothed.
[[nodiscard]] QImage app_icon_image(int size);

}  // namespace zv

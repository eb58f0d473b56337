#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv {

inline constexpr int app_icon_size = 32;

// The product's one icon (window, tray, desktop entry; the page's splash and
// sidebar show the same storage cylinder on the same blue): a 32 x 32 blue
// (#0078d7) square with a white storage cylinder striped by three blue arcs, as
// straight RGBA bytes, row by row from the top (4096 bytes). Every installed
// icon size is scaled from it.
using AppIconPixels = std::array<std::uint8_t, std::size_t{app_icon_size} * app_icon_size * 4>;
[[nodiscard]] const AppIconPixels& app_icon_pixels();

}  // namespace zv

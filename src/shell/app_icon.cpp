#include "shell/app_icon.h"

namespace zv {
namespace {

constexpr std::array<std::uint8_t, 4> blue{0x00, 0x78, 0xd7, 0xff};
constexpr std::array<std::uint8_t, 4> white{0xff, 0xff, 0xff, 0xff};

// A storage cylinder, the mark the page's splash and sidebar show: an upright
// white drum 18 px wide and 22 px high, its top and bottom half ellipses, and three blue
// arcs across its front that make it read as stacked discs rather than a
// rectangle. Measured from the centres of the pixels.
constexpr double centre_x = 16.0;
constexpr double radius_x = 9.0;
constexpr double radius_y = 3.5;
constexpr double top_y = 8.0;      // centre of the top ellipse
constexpr double bottom_y = 24.0;  // centre of the bottom ellipse
constexpr std::array<double, 3> arc_centres{8.0, 13.5, 19.0};
constexpr double arc_thickness = 1.0;

constexpr double ellipse_value(double x, double y, double centre_y) {
    const double dx = (x - centre_x) / radius_x;
    const double dy = (y - centre_y) / radius_y;
    return dx * dx + dy * dy;
}

constexpr bool in_drum(double x, double y) {
    if (ellipse_value(x, y, top_y) < 1.0 || ellipse_value(x, y, bottom_y) < 1.0) {
        return true;
    }
    const double dx = x - centre_x;
    return y >= top_y && y <= bottom_y && dx * dx < radius_x * radius_x;
}

// The crescent just below the lower half of the ellipse centred at `centre_y`.
constexpr bool on_arc(double x, double y, double centre_y) {
    return y > centre_y && ellipse_value(x, y, centre_y) >= 1.0 &&
           ellipse_value(x, y, centre_y + arc_thickness) < 1.0;
}

constexpr bool is_white(int column, int row) {
    const double x = column + 0.5;
    const double y = row + 0.5;
    if (!in_drum(x, y)) {
        return false;
    }
    for (const double centre : arc_centres) {
        if (on_arc(x, y, centre)) {
            return false;
        }
    }
    return true;
}

constexpr AppIconPixels draw() {
    AppIconPixels pixels{};
    for (int y = 0; y < app_icon_size; ++y) {
        for (int x = 0; x < app_icon_size; ++x) {
            const auto& colour = is_white(x, y) ? white : blue;
            const std::size_t at =
                (static_cast<std::size_t>(y) * app_icon_size + static_cast<std::size_t>(x)) * 4;
            for (std::size_t c = 0; c < 4; ++c) {
                pixels[at + c] = colour[c];
            }
        }
    }
    return pixels;
}

}  // namespace

const AppIconPixels& app_icon_pixels() {
    static constexpr AppIconPixels pixels = draw();
    return pixels;
}

}  // namespace zv

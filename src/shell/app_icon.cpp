#include "shell/app_icon.h"

namespace zv {
namespace {

constexpr std::array<std::uint8_t, 4> blue{0x00, 0x78, 0xd7, 0xff};
constexpr std::array<std::uint8_t, 4> white{0xff, 0xff, 0xff, 0xff};

// Three bars, 16 px wide and 2 px high, with 3 px between them; together they
// are centred in the square (rows 10 to 21, columns 8 to 23).
constexpr int bar_left = 8;
constexpr int bar_right = 24;  // exclusive
constexpr std::array<int, 3> bar_tops{10, 15, 20};
constexpr int bar_height = 2;

constexpr bool on_bar(int x, int y) {
    if (x < bar_left || x >= bar_right) {
        return false;
    }
    for (const int top : bar_tops) {
        if (y >= top && y < top + bar_height) {
            return true;
        }
    }
    return false;
}

constexpr AppIconPixels draw() {
    AppIconPixels pixels{};
    for (int y = 0; y < app_icon_size; ++y) {
        for (int x = 0; x < app_icon_size; ++x) {
            const auto& colour = on_bar(x, y) ? white : blue;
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

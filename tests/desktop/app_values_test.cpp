// The fixed values of the desktop program: the product's context, the icon
// picture and the content types of the assets. (The tray menu and the window's
// values are checked on the running program: tray.test.js, window.test.js.)

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/app_context.h"
#include "shell/app_icon.h"
#include "shell/asset_types.h"

namespace zv {
namespace {

// The product's values that nothing a test can observe shows whole (the
// window's title, size and page are checked on the running program, in
// window.test.js).
TEST(ApplicationContext, HoldsTheProductValues) {
    const ApplicationContext& c = application_context();
    EXPECT_EQ(c.product.name, "Zorvane Backup Manager");
    // Both come from the project's CMake values, through a generated header.
    EXPECT_EQ(c.product.version, ZV_PROJECT_VERSION);
    EXPECT_EQ(c.product.identifier, ZV_APP_ID);
    EXPECT_EQ(c.product.description, "Zorvane Backup Manager - Desktop Sync Agent");
    EXPECT_EQ(c.product.package_name, "zorvane-backup-desktop");
}

TEST(AppIcon, IsABlueSquareWithThreeWhiteBarsInItsMiddle) {
    const AppIconPixels& pixels = app_icon_pixels();
    ASSERT_EQ(pixels.size(), 4096u);
    auto pixel = [&](int x, int y) {
        const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(app_icon_size) +
                         static_cast<std::size_t>(x)) *
                        4;
        return std::to_string(pixels[at]) + "," + std::to_string(pixels[at + 1]) + "," +
               std::to_string(pixels[at + 2]) + "," + std::to_string(pixels[at + 3]);
    };
    const std::string blue = "0,120,215,255";
    const std::string white = "255,255,255,255";
    // Count the white rows down the middle column: three bars of two rows.
    std::set<int> white_rows;
    for (int y = 0; y < app_icon_size; ++y) {
        if (pixel(16, y) == white) {
            white_rows.insert(y);
        } else {
            EXPECT_EQ(pixel(16, y), blue) << y;
        }
    }
    EXPECT_EQ(white_rows, (std::set<int>{10, 11, 15, 16, 20, 21}));
    // The bars are symmetric about the centre and leave a blue border.
    for (const int y : white_rows) {
        EXPECT_EQ(pixel(7, y), blue);
        EXPECT_EQ(pixel(8, y), white);
        EXPECT_EQ(pixel(23, y), white);
        EXPECT_EQ(pixel(24, y), blue);
    }
    EXPECT_EQ(pixel(0, 0), blue);
    EXPECT_EQ(pixel(31, 31), blue);
}

TEST(AssetTypes, FollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"bridge/zorvane-bridge.js", "text/javascript; charset=utf-8"},
        {"desktop.css", "text/css; charset=utf-8"},
        {"hero_image_2.png", "image/png"},
        {"PHOTO.PNG", "image/png"},
        {"vendor/fontawesome/webfonts/fa-solid-900.woff2", "font/woff2"},
        {"vendor/fontawesome/webfonts/fa-solid-900.ttf", "font/ttf"},
        {"icons/logo.svg", "image/svg+xml"},
        {"data.json", "application/json"},
        {"LICENSE", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"dir.png/readme", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(content_type_for(path), type) << path;
    }
}

}  // namespace
}  // namespace zv

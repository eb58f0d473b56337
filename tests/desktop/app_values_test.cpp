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

TEST(AppIcon, IsAWhiteStorageCylinderOnBlue) {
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
    // Only the two colours, and the picture is its own mirror image.
    for (int y = 0; y < app_icon_size; ++y) {
        for (int x = 0; x < app_icon_size; ++x) {
            ASSERT_TRUE(pixel(x, y) == blue || pixel(x, y) == white) << x << "," << y;
            EXPECT_EQ(pixel(x, y), pixel(app_icon_size - 1 - x, y)) << x << "," << y;
        }
    }
    // Down the middle: white from the rounded top to the rounded bottom, cut
    // by the three blue arcs that make the discs (not a menu's three bars on
    // blue: the white is the most of the column).
    std::set<int> blue_rows_inside;
    for (int y = 5; y <= 26; ++y) {
        if (pixel(16, y) == blue) {
            blue_rows_inside.insert(y);
        }
    }
    EXPECT_EQ(blue_rows_inside, (std::set<int>{11, 17, 22}));
    EXPECT_EQ(pixel(16, 4), blue);
    EXPECT_EQ(pixel(16, 27), blue);
    // Rounded top and bottom: the corners of the drum's box are blue while
    // its sides are white halfway down.
    EXPECT_EQ(pixel(7, 5), blue);
    EXPECT_EQ(pixel(7, 26), blue);
    EXPECT_EQ(pixel(7, 14), white);
    EXPECT_EQ(pixel(6, 14), blue);
    // The arcs bend: at the sides they sit higher than in the middle.
    EXPECT_EQ(pixel(16, 11), blue);
    EXPECT_EQ(pixel(8, 11), white);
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

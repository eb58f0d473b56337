// The fixed values of the desktop program: the context, the icon picture, the
// content types of the assets, and the tray menu.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/app_context.h"
#include "shell/app_icon.h"
#include "shell/asset_types.h"
#include "tray/tray_menu.h"

namespace zv {
namespace {

TEST(ApplicationContext, HoldsTheProductAndWindowValues) {
    const ApplicationContext& c = application_context();
    EXPECT_EQ(c.product.name, "Zorvane Backup Manager");
    // Both come from the project's CMake values, through a generated header.
    EXPECT_EQ(c.product.version, ZV_PROJECT_VERSION);
    EXPECT_EQ(c.product.identifier, ZV_APP_ID);
    EXPECT_EQ(c.product.description, "Zorvane Backup Manager - Desktop Sync Agent");
    EXPECT_EQ(c.product.package_name, "zorvane-backup-desktop");
    EXPECT_EQ(c.main_window.label, "main");
    EXPECT_EQ(c.main_window.content_path, "index.html");
    EXPECT_EQ(c.main_window.title, "Zorvane Backup Manager \xE2\x80\x94 Sync Agent");
    EXPECT_EQ(c.main_window.width, 1320);
    EXPECT_EQ(c.main_window.height, 820);
    EXPECT_EQ(c.main_window.min_width, 960);
    EXPECT_EQ(c.main_window.min_height, 640);
}

TEST(AppIcon, IsABlueSquareWithThreeWhiteBarsInItsMiddle) {
    const AppIconPixels& pixels = app_icon_pixels();
    ASSERT_EQ(pixels.size(), 4096u);
    auto pixel = [&](int x, int y) {
        const auto at = static_cast<std::size_t>((y * app_icon_size + x) * 4);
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

TEST(TrayMenu, HasFourEntriesWithTheStatusLineGreyed) {
    ASSERT_EQ(tray_menu_entries.size(), 4u);
    EXPECT_EQ(tray_menu_entries[0].id, "open");
    EXPECT_EQ(tray_menu_entries[0].text, "Open Sync Dashboard");
    EXPECT_TRUE(tray_menu_entries[0].enabled);
    EXPECT_EQ(tray_menu_entries[1].id, "status");
    EXPECT_EQ(tray_menu_entries[1].text, "Sync Agent \xE2\x80\x94 Idle");
    EXPECT_FALSE(tray_menu_entries[1].enabled);
    EXPECT_TRUE(tray_menu_entries[2].separator);
    EXPECT_EQ(tray_menu_entries[3].id, "quit");
    EXPECT_EQ(tray_menu_entries[3].text, "Quit");
    EXPECT_TRUE(tray_menu_entries[3].enabled);
    EXPECT_EQ(tray_initial_tooltip, "Zorvane Backup Manager \xE2\x80\x94 Sync Agent");
}

}  // namespace
}  // namespace zv

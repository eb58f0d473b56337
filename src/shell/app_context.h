#pragma once

#include <string_view>

namespace zv {

// The product as the desktop and the window manager see it. Fixed at build time.
struct ProductInfo {
    std::string_view name;
    std::string_view version;
    std::string_view identifier;    // reverse-DNS id: desktop entry and icon name
    std::string_view description;   // one line, for the desktop entry
    std::string_view package_name;  // also the executable's name
};

// How the one window `main` looks when it is created.
struct WindowConfig {
    std::string_view label;
    std::string_view content_path;  // an embedded asset, relative to the asset root
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

// The static description the shell is built from: read before anything starts.
struct ApplicationContext {
    ProductInfo product;
    WindowConfig main_window;
};

// The values of this application. Cannot fail; the object lives for the process.
[[nodiscard]] const ApplicationContext& application_context();

}  // namespace zv

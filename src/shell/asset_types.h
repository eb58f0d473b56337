#pragma once

#include <string_view>

namespace zv {

// The content type an embedded asset is served with, named by the extension of
// its path (compared without regard to case): text/html, text/javascript and
// text/css carry "; charset=utf-8"; images, fonts and JSON have their registered
// types; anything else is "application/octet-stream". Thread-safe.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

}  // namespace zv

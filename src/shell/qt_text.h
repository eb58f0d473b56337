#pragma once

#include <QString>
#include <string_view>

namespace zv {

// `text` (UTF-8, not necessarily NUL-terminated) as a QString; bytes that are
// not UTF-8 become replacement characters. The one crossing from the core's
// texts to Qt's for the window, the tray and the program's start.
[[nodiscard]] inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace zv

/*
 * Turns each reserved character in a copy of the name into one underscore, so "a:b" and "a?b" both
 * give "a_b".
 */
#include "sync/sanitize_name.h"

namespace zv {

std::string sanitize_name(std::string_view name) {
    static constexpr std::string_view reserved = "\\/:*?\"<>|";
    std::string out(name);
    for (char& c : out) {
        if (reserved.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return out;
}

}  // namespace zv

/*
 * Joins path pieces as plain text, so "/a" with "/b" gives "/a//b".
 */
#include "platform/join_path.h"

namespace zv {

std::string join_path(std::string_view base, std::string_view leaf) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') {
        joined.push_back('/');
    }
    joined.append(leaf);
    return joined;
}

}  // namespace zv

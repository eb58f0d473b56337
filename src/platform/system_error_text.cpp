/*
 * Turns an errno value into text through the standard generic category.
 */
#include "platform/system_error_text.h"

#include <system_error>

namespace zv {

std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace zv

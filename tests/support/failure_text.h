#pragma once

#include <ostream>
#include <string_view>

#include "platform/failure.h"

namespace zv {

// Tests compare a failure with the exact text the user sees, and print it
// with its kind when it differs.
[[nodiscard]] inline bool operator==(const Failure& failure, std::string_view text) {
    return failure.text == text;
}

inline void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure_kind_name(failure.kind) << ": " << failure.text;
}

inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    PrintTo(failure, &out);
    return out;
}

}  // namespace zv

/*
 * Tells from the text of an SQL dump which tool wrote it and whether that tool got to its end. The
 * kind that dump_kind_of finds in the head carries the completion text that dump_is_complete then
 * looks for in the tail. Both match only at the start of the given text or just after a newline.
 */
#include "restore/dump_completion.h"

#include <array>
#include <string>

namespace zv {
namespace {

struct KnownHeader {
    std::string_view line_start;
    DumpKind kind;
};

constexpr DumpKind mysql{"MySQL", "-- Dump completed"};
// The cluster header is tried first: the database one is a prefix of it.
constexpr std::array known_headers{
    KnownHeader{"-- MySQL dump", mysql},
    KnownHeader{"-- MariaDB dump", mysql},
    KnownHeader{"-- PostgreSQL database cluster dump",
                DumpKind{"PostgreSQL", "-- PostgreSQL database cluster dump complete"}},
    KnownHeader{"-- PostgreSQL database dump",
                DumpKind{"PostgreSQL", "-- PostgreSQL database dump complete"}},
};

// True when a line of `text` starts with `start`.
bool has_line_starting(std::string_view text, std::string_view start) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.starts_with(start)) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        // For "a\nb\n" the starts are 0 and 2; then 4 equals the size and the loop ends without
        // trying an empty last line.
        at = end + 1;
    }
    return false;
}

}  // namespace

std::optional<DumpKind> dump_kind_of(std::string_view head) {
    for (const KnownHeader& known : known_headers) {
        if (has_line_starting(head, known.line_start)) {
            return known.kind;
        }
    }
    return std::nullopt;
}

// Only the line's start is compared, so whatever the tool adds after it does no harm.
bool dump_is_complete(const DumpKind& kind, std::string_view tail) {
    return has_line_starting(tail, kind.completion);
}

std::string incomplete_dump_reason(const DumpKind& kind) {
    return std::string(kind.tool) + " dump ends without its completion line";
}

}  // namespace zv

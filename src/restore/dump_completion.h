#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Plain SQL dumps whose tool writes a line when it has written everything:
// a dump cut off (a full disk, a killed tool) lacks it, even when its bytes
// reached the server whole and match their hash.
struct DumpKind {
    std::string_view tool;        // "MySQL", "PostgreSQL", as the reason names it
    std::string_view completion;  // the line the tool writes at its end
};

// How much of a dump's start names its tool, and how much of its end must
// hold the completion line (tools may add a few lines after it).
inline constexpr std::size_t dump_head_bytes = 1024;
inline constexpr std::size_t dump_tail_bytes = 4096;

// The kind of dump whose first bytes are `head` (the first dump_head_bytes or
// fewer): a line there that starts as the tool's header does ("-- MySQL
// dump", "-- MariaDB dump", "-- PostgreSQL database dump", "-- PostgreSQL
// database cluster dump"); nullopt for any other text. Pure.
[[nodiscard]] std::optional<DumpKind> dump_kind_of(std::string_view head);

// True when `tail` (the last dump_tail_bytes or fewer of the dump) holds a
// line that starts with the kind's completion line. Pure.
[[nodiscard]] bool dump_is_complete(const DumpKind& kind, std::string_view tail);

// "{tool} dump ends without its completion line". Pure.
[[nodiscard]] std::string incomplete_dump_reason(const DumpKind& kind);

}  // namespace zv

#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace zv {

// The commands of zorvane-backup for scripts, beside the JSON commands:
//   versions --server NAME --app NAME [--as-of "YYYY-MM-DD[ HH:MM]"]
//     one line per version, newest first (from the as-of version on, with
//     --as-of), tab-separated: version id, created_at, size, state, local path;
//   restore (--version-id N | --server NAME --app NAME --as-of TEXT) --to FOLDER
//     [--overwrite]: copies the version into FOLDER, checked, and prints the
//     copy's path alone on the last line;
//   test-archives: checks every recorded file, prints "damaged\t{path}" and
//     "unreadable\t{path}" lines (at most 100 of each) and a summary line
//     "Checked {n} files: {i} intact, {d} damaged, {u} unreadable, {c} not checked".
// A tab, line break, carriage return or backslash in a printed field is
// written as \t, \n, \r or \\, so that each line stays one record.

// Exit codes a script can use.
inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;          // the command failed (its error on standard error)
inline constexpr int exit_usage = 2;           // the command line cannot be used
inline constexpr int exit_nothing_found = 3;   // no version at or before the as-of date
inline constexpr int exit_not_restorable = 4;  // test-archives found damaged or unreadable files

// Calls one JSON command and waits for its answer.
using CommandCaller = std::function<CommandAnswer(std::string_view name, nlohmann::json args)>;

// Whether `name` is one of the commands above.
[[nodiscard]] bool is_script_command(std::string_view name);

// Runs the script command `name` with its `words` (after the name), printing
// its lines to `out` and errors ("zorvane-backup: {text}") to `err`; gives
// the exit code. "--help" prints the command's usage to `out` (exit 0).
[[nodiscard]] int run_script_command(std::string_view name, std::span<const std::string> words,
                                     const CommandCaller& call, std::ostream& out,
                                     std::ostream& err);

// The usage lines of the script commands, for the tool's --help.
[[nodiscard]] std::string_view script_commands_usage();

}  // namespace zv

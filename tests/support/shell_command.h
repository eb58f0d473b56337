#pragma once

#include <string>
#include <string_view>

namespace zv::testing {

struct ShellRun {
    // The exit status (WEXITSTATUS), or -1 when the command did not exit normally.
    int status = -1;
    // What it wrote on standard output (and standard error, where the command
    // says "2>&1").
    std::string output;
};

// Runs `command` with /bin/sh in this process's environment and waits for it.
[[nodiscard]] ShellRun run_shell(const std::string& command);

// Runs `tool` (a command with its options) on the one argument `argument`:
// empty when it exits with 0, else what it wrote (standard output and error)
// and its status, for a test's failure message.
[[nodiscard]] std::string refusal_of(const std::string& tool, std::string_view argument);

// `text` as one word for /bin/sh, whatever it holds.
[[nodiscard]] std::string shell_word(std::string_view text);

}  // namespace zv::testing

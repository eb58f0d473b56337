/*
 * Runs shell commands through popen and gives back their output and exit status, with quoting for
 * arguments that must reach the command unchanged.
 */
#include "support/shell_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace zv::testing {

ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        run.output = "cannot run: " + command;
        return run;
    }
    char buffer[512];
    std::size_t n = 0;
    // Read to the end before pclose, so a command that writes more than the pipe holds can finish.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string refusal_of(const std::string& tool, std::string_view argument) {
    const ShellRun run = run_shell(tool + " " + shell_word(argument) + " 2>&1");
    return run.status == 0 ? std::string()
                           : run.output + " (status " + std::to_string(run.status) + ")";
}

std::string shell_word(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            word += "'\\''";
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

}  // namespace zv::testing

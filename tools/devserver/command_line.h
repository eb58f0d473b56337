#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"

// The options of the zorvane-devserver executable.

namespace zv::devserver {

struct CommandLine {
    Config config;                              // everything but config.data
    DataSetShape shape;                         // used unless data_dir is given
    std::optional<std::string> data_dir;        // --data-dir: load data.json from here
    std::optional<std::string> write_data_dir;  // --write-data-dir: save the data set here
    bool help = false;
};

// Parses the arguments after the program name, in order (a later option wins,
// --settings applies its file's values where it stands). Failure texts name the
// option, e.g. "--port: not a number: abc", "unknown option --foo",
// "--settings: cannot read FILE", "--fail: expected ENDPOINT:STATUS:BODY".
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    const std::vector<std::string>& args);

// Usage text for --help, ending in a newline.
[[nodiscard]] std::string usage_text();

}  // namespace zv::devserver

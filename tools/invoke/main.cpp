// zorvane-invoke NAME [JSON | -]: calls one command of the agent's core from the
// command line, with the same dispatcher and data folders as the agent. "-"
// reads the JSON arguments from standard input, so that a password given to
// save_app_config never shows in the process list.
//
// Success: the answer as JSON (indented by two spaces) on standard output, exit 0.
// Failure answer: its text on standard error, exit 1; so is an unknown name
// ("Command NAME not found"). Usage errors and arguments that cannot be read: a
// message on standard error, exit 2; arguments are read within the bounds of
// commands/args_json.h (at most 1 MiB, of which no more is read from standard
// input), "zorvane-invoke: cannot read the arguments: {why}".

#include <algorithm>
#include <array>
#include <cstdio>
#include <expected>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args_json.h"
#include "commands/dispatcher.h"
#include "commands/executor.h"
#include "platform/folder_opener.h"
#include "platform/known_folders.h"
#include "script_commands.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_run.h"

namespace {

constexpr int exit_failure_answer = 1;
constexpr int exit_usage = 2;

// The tool is installed as zorvane-invoke and as zorvane-backup (a link), so
// the usage names it as it was called.
void print_usage(std::ostream& out, std::string_view program) {
    const auto slash = program.rfind('/');
    if (slash != std::string_view::npos) {
        program.remove_prefix(slash + 1);
    }
    out << "usage: " << (program.empty() ? "zorvane-invoke" : program)
        << " NAME [JSON | -]\n"
           "  Calls the command NAME with the JSON arguments (default {}; - reads them\n"
           "  from standard input) and prints its answer as JSON; an error answer goes\n"
           "  to standard error (exit 1).\n"
           "  trigger_sync runs one sync with the agent's saved settings.\n"
        << "Commands for scripts:\n"
        << zv::script_commands_usage();
}

// Standard input up to one byte past what the arguments may take: a longer
// input is refused by the reader without the rest ever being held.
std::expected<std::string, std::string> read_standard_input() {
    std::string text;
    std::array<char, 65536> chunk{};
    while (text.size() <= zv::max_args_json_bytes) {
        const std::size_t wanted =
            std::min(chunk.size(), zv::max_args_json_bytes + 1 - text.size());
        const std::size_t got = std::fread(chunk.data(), 1, wanted, stdin);
        text.append(chunk.data(), got);
        if (got < wanted) {
            if (std::ferror(stdin) != 0) {
                return std::unexpected("cannot read the arguments from standard input");
            }
            break;
        }
    }
    return text;
}

// Runs `work` with a dispatcher of the agent's own (its data folders and
// settings) and a way to call one command and wait for its answer.
int with_dispatcher(const std::function<int(const zv::CommandCaller&)>& work) {
    // Declared so that the pool is destroyed (and its tasks finished) before the
    // coordinator and the opener that those tasks use.
    const auto opener = zv::make_system_folder_opener();
    zv::SyncCoordinator sync(zv::system_sync_environment());
    const auto pool = zv::make_thread_pool_executor(2);
    zv::Dispatcher dispatcher(zv::CommandServices{
        .folders = zv::system_known_folders(),
        .sync = sync,
        .folder_opener = *opener,
        .executor = *pool,
        .http = {},
    });
    const zv::CommandCaller call = [&dispatcher](std::string_view name, nlohmann::json args) {
        std::promise<zv::CommandAnswer> answered;
        auto answer = answered.get_future();
        const bool served = dispatcher.handle(zv::CommandCall{
            .name = std::string(name),
            .args = std::move(args),
            .bytes_payload = false,
            .respond = [&answered](zv::CommandAnswer a) { answered.set_value(std::move(a)); },
        });
        if (!served) {
            return zv::CommandAnswer(
                std::unexpected("Command " + std::string(name) + " not found"));
        }
        return answer.get();
    };
    return work(call);
}

int invoke(const std::string& name, nlohmann::json args) {
    return with_dispatcher([&](const zv::CommandCaller& call) {
        const zv::CommandAnswer result = call(name, std::move(args));
        if (!result) {
            std::cerr << result.error() << '\n';
            return exit_failure_answer;
        }
        // Names and paths from the server or the disk need not be UTF-8: replace
        // such bytes rather than fail to print the answer.
        std::cout << result->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
        return 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view program = argc > 0 ? argv[0] : "";
    if (argc >= 2 && zv::is_script_command(argv[1])) {
        const std::vector<std::string> words(argv + 2, argv + argc);
        return with_dispatcher([&](const zv::CommandCaller& call) {
            return zv::run_script_command(argv[1], words, call, std::cout, std::cerr);
        });
    }
    if (argc < 2 || argc > 3) {
        print_usage(std::cerr, program);
        return exit_usage;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help") {
        print_usage(std::cout, program);
        return 0;
    }
    nlohmann::json args = nlohmann::json::object();
    if (argc == 3) {
        std::string text = argv[2];
        if (text == "-") {
            auto input = read_standard_input();
            if (!input) {
                std::cerr << "zorvane-invoke: " << input.error() << '\n';
                return exit_usage;
            }
            text = std::move(*input);
        }
        auto read = zv::read_args_json(text);
        if (!read) {
            std::cerr << "zorvane-invoke: cannot read the arguments: " << read.error() << '\n';
            return exit_usage;
        }
        args = std::move(*read);
    }
    return invoke(name, std::move(args));
}

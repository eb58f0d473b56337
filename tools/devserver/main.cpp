/*
 * Runs the server as a console program: the arguments choose a loaded or a generated data set,
 * which can also be saved, and the server then answers until SIGINT or SIGTERM arrives. The exit
 * status is 2 for bad arguments, 1 when loading, saving or listening fails, and 0 after the help
 * text or a requested stop.
 */
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "devserver/dev_server.h"

int main(int argc, char** argv) {
    using namespace zv::devserver;
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parse_command_line(args);
    if (!parsed) {
        std::fprintf(stderr, "zorvane-devserver: %s\nTry --help.\n", parsed.error().c_str());
        return 2;
    }
    CommandLine& cl = *parsed;
    if (cl.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (cl.data_dir) {
        auto loaded = load_data_set(*cl.data_dir);
        if (!loaded) {
            std::fprintf(stderr, "zorvane-devserver: %s\n", loaded.error().c_str());
            return 1;
        }
        cl.config.data = std::move(*loaded);
    } else {
        cl.config.data = generate_data_set(cl.shape);
    }
    // Works for either source, so a generated set can be written once and loaded later; the server
    // still starts afterwards.
    if (cl.write_data_dir) {
        if (auto saved = save_data_set(cl.config.data, *cl.write_data_dir); !saved) {
            std::fprintf(stderr, "zorvane-devserver: %s\n", saved.error().c_str());
            return 1;
        }
    }

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Copied out because start takes the whole Config by move, while the credentials are printed
    // only after it has succeeded.
    const std::string username = cl.config.username;
    const std::string password = cl.config.password;
    auto server = DevServer::start(std::move(cl.config));
    if (!server) {
        std::fprintf(stderr, "zorvane-devserver: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("listening on %s\n", (*server)->base_url().c_str());
    std::printf("user %s password %s\n", username.c_str(), password.c_str());
    // Output to a pipe or file is fully buffered; unflushed, a script waiting for the address
    // would see nothing while sigwait blocks.
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    (*server)->stop();
    return 0;
}

// Peak memory of reading hostile and large JSON answers, each up to the 16 MiB
// cap: for every shape, a fresh client process asks a local server for it and
// reports its resident memory before the request and its peak during it
// (VmRSS and VmHWM of /proc/self/status). Prints one line per shape; exits
// non-zero only when the measuring itself fails.
//
// Usage: answer_memory_bench [SHAPE...]   (default: every shape)

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.h"

namespace {

constexpr std::size_t body_bytes = 16'000'000;  // just under the 16 MiB cap

// `count` values made by `value`, each padded with blanks to `width` bytes, in
// an array; the array's text is about count * width bytes.
std::string padded_array(std::size_t count, std::size_t width,
                         const std::function<std::string()>& value) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        const std::string one = value();
        text += one;
        if (one.size() < width) {
            text.append(width - one.size(), ' ');
        }
    }
    return text + "]";
}

const std::string listing_head = R"({"data":[],"meta":{"pages":1},"x":)";
const std::string envelope = R"({"data":[],"meta":)";

struct Shape {
    const char* name;
    bool listing;  // list_backups (fast path, then the reference); else get_servers (strict)
    std::function<std::string()> body;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"nested-listing", true,
         [] { return std::string(body_bytes / 2, '[') + std::string(body_bytes / 2, ']'); }},
        {"nested-strict", false,
         [] { return std::string(body_bytes / 2, '[') + std::string(body_bytes / 2, ']'); }},
        {"empty-arrays-listing", true,
         [] { return padded_array(body_bytes / 3, 0, [] { return "[]"; }); }},
        {"empty-arrays-strict", false,
         [] { return envelope + padded_array(body_bytes / 3, 0, [] { return "[]"; }) + "}"; }},
        {"249k-numbers-listing", true,
         [] { return listing_head + padded_array(249'000, 64, [] { return "0"; }) + "}"; }},
        {"249k-numbers-strict", false,
         [] { return envelope + padded_array(249'000, 64, [] { return "0"; }) + "}"; }},
        {"249k-objects-strict", false,
         [] { return envelope + padded_array(249'000, 64, [] { return "{}"; }) + "}"; }},
        {"249k-strings-strict", false,
         [] {
             return envelope +
                    padded_array(249'000, 64, [] { return '"' + std::string(60, 's') + '"'; }) +
                    "}";
         }},
        {"long-string-listing", true,
         [] { return listing_head + '"' + std::string(body_bytes - 64, 's') + "\"}"; }},
        {"long-string-strict", false,
         [] { return envelope + '"' + std::string(body_bytes - 64, 's') + "\"}"; }},
    };
    return all;
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(prefix)) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// In the client process: waits for the port, asks once, prints the figures.
int measure(const Shape& shape, int port_pipe) {
    int port = 0;
    if (read(port_pipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
        return 1;
    }
    zv::ApiClient client =
        zv::ApiClient::with_token("http://127.0.0.1:" + std::to_string(port), "token");
    const long idle = status_kib("VmRSS");
    std::string outcome;
    if (shape.listing) {
        auto page = client.list_backups(1, 50, std::nullopt, std::nullopt);
        outcome = page ? "decoded" : page.error().text;
    } else {
        auto servers = client.get_servers();
        outcome = servers ? "decoded" : servers.error();
    }
    const long peak = status_kib("VmHWM");
    std::printf("%-22s idle %6ld KiB  peak %7ld KiB  above idle %6.1f MiB  %s\n", shape.name, idle,
                peak, static_cast<double>(peak - idle) / 1024.0, outcome.c_str());
    // The process ends with _Exit, which flushes nothing.
    std::fflush(stdout);
    return 0;
}

int run(const Shape& shape) {
    std::array<int, 2> fds{};
    if (pipe(fds.data()) != 0) {
        return 1;
    }
    // The client is forked before the server builds its body, so none of the
    // server's memory is ever mapped into it.
    const pid_t client = fork();
    if (client == 0) {
        close(fds[1]);
        std::_Exit(measure(shape, fds[0]));
    }
    close(fds[0]);
    const std::string body = shape.body();
    httplib::Server server;
    server.Get(".*", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    int status = 1;
    if (write(fds[1], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
        waitpid(client, &status, 0);
    }
    close(fds[1]);
    server.stop();
    serving.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    if (argc == 2) {
        for (const Shape& shape : shapes()) {
            if (shape.name == std::string(argv[1])) {
                return run(shape);
            }
        }
        std::fprintf(stderr, "unknown shape %s\n", argv[1]);
        return 1;
    }
    // The shell that runs each command is not this program: name it by its path.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // One fresh program per shape: memory a process once took (and its
    // allocator kept) would otherwise be counted in the next shape's idle.
    for (const Shape& shape : shapes()) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; ++i) {
            wanted = wanted || shape.name == std::string(argv[i]);
        }
        if (wanted) {
            std::fflush(stdout);
            const std::string command = self + " " + shape.name;
            // NOLINTNEXTLINE(concurrency-mt-unsafe): the bench runs one shape at a time, on one
            // thread.
            failures += std::system(command.c_str()) != 0 ? 1 : 0;
        }
    }
    return failures == 0 ? 0 : 1;
}

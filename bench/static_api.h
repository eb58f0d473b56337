#pragma once

// A static snapshot of the desktop API served by nginx, for benchmarks: a server
// nobody here wrote, against which our runs and curl fetch the same URLs.
//
// Each data set lives under its own path prefix, so one nginx serves them all:
//   {prefix}/api/v1/desktop/servers                      -> {root}/{name}/servers.json
//   {prefix}/api/v1/desktop/backups?page=P&...server_id=S -> {root}/{name}/l/S-P.json
//   {prefix}/api/v1/desktop/backups/ID/download          -> {root}/{name}/d/ID
// with "Authorization: Bearer {token}" checked (401 otherwise), and the same
// files as a plain folder with an index page, for tools that copy a web folder
// (rclone's http remote):
//   /files/{name}/d/                                     -> {root}/{name}/d/ The listing
// pages and the servers answer are taken from zorvane-devserver (so they are
// what a live server says, hashes included); the files are the versions'
// deterministic contents.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"

namespace zv::bench {

namespace fs = std::filesystem;

inline std::string http_get(httplib::Client& client, const std::string& path,
                            const std::string& token) {
    const auto res = client.Get(path, {{"Authorization", "Bearer " + token}});
    if (!res || res->status != 200) {
        throw std::runtime_error("snapshot: cannot fetch " + path);
    }
    return res->body;
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("snapshot: cannot write " + path.string());
    }
}

// Writes data set `data` under {root}/{name}: the servers answer and every
// listing page as `server` (a running devserver, whose data is replaced)
// answers them, and each version's content.
inline void write_snapshot(devserver::DevServer& server, const std::string& token,
                           const devserver::DataSet& data, const fs::path& root,
                           const std::string& name) {
    server.set_data(data);
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(600, 0);
    const std::string api = "/api/v1/desktop/";
    const fs::path folder = root / name;
    write_text(folder / "servers.json", http_get(client, api + "servers", token));
    for (const auto& s : data.servers) {
        std::size_t count = 0;
        for (const auto& v : data.versions) {
            count += v.server_id == s.id ? 1 : 0;
        }
        const std::size_t pages = std::max<std::size_t>(1, (count + 49) / 50);
        for (std::size_t page = 1; page <= pages; ++page) {
            const std::string query = "backups?page=" + std::to_string(page) +
                                      "&per_page=50&server_id=" + std::to_string(s.id);
            write_text(folder / "l" / (std::to_string(s.id) + "-" + std::to_string(page) + ".json"),
                       http_get(client, api + query, token));
        }
    }
    std::vector<char> block(1 << 20);
    for (const auto& v : data.versions) {
        const fs::path file = folder / "d" / std::to_string(v.version_id);
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t offset = 0; offset < v.file_size; offset += block.size()) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(block.size(), v.file_size - offset));
            devserver::fill_content(v.version_id, offset, block.data(), n);
            out.write(block.data(), static_cast<std::streamsize>(n));
        }
        if (!out) {
            throw std::runtime_error("snapshot: cannot write " + file.string());
        }
    }
}

// The executable `name` in one of the folders of PATH, or in /usr/sbin (where
// Debian puts servers, and which a user's PATH often lacks); "" when none
// holds it.
inline std::string program_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = (path != nullptr ? std::string(path) + ":" : "") + "/usr/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// nginx from Debian serving `root` on 127.0.0.1:`port` as a child process
// (not a daemon), with its configuration, logs and temporary files under
// `work`. Stopped on destruction.
class Nginx {
  public:
    Nginx(const fs::path& work, const fs::path& root, int port, const std::string& token)
        : port_(port) {
        fs::create_directories(work / "logs");
        fs::create_directories(work / "tmp");
        const std::string w = work.string();
        const std::string refuse_strangers =
            "      if ($http_authorization != \"Bearer " + token +
            "\") {\n        return 401 "
            "'{\"error\":\"Invalid or expired token\"}';\n      }\n";
        std::ofstream conf(work / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "error_log " << w << "/logs/error.log;\npid " << w << "/logs/nginx.pid;\n"
             << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
             << "  client_body_temp_path " << w << "/tmp;\n  proxy_temp_path " << w
             << "/tmp;\n  fastcgi_temp_path " << w << "/tmp;\n  uwsgi_temp_path " << w
             << "/tmp;\n  scgi_temp_path " << w << "/tmp;\n"
             << "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
             << "  keepalive_requests 1000000;\n  keepalive_timeout 600s;\n"
             << "  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
             << ";\n    location ~ ^/(\\w+)/api/v1/desktop/servers$ {\n"
             << refuse_strangers
             << "      default_type application/json; try_files /$1/servers.json =404;\n    }\n"
             << "    location ~ ^/(\\w+)/api/v1/desktop/backups$ {\n"
             << refuse_strangers << "      default_type application/json;\n"
             << "      try_files /$1/l/$arg_server_id-$arg_page.json =404;\n    }\n"
             << "    location ~ ^/(\\w+)/api/v1/desktop/backups/(\\d+)/download$ {\n"
             << refuse_strangers << "      try_files /$1/d/$2 =404;\n    }\n"
             << "    location /files/ {\n      alias " << root.string()
             << "/;\n      autoindex on;\n    }\n  }\n}\n";
        conf.close();
        const std::string config = (work / "nginx.conf").string();
        const std::string prefix = w + "/";
        std::vector<std::string> args = {"nginx", "-c", config, "-p", prefix};
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // nginx goes when the benchmark goes, however it ends: one that
        // crashed or was killed would otherwise leave it serving, holding the
        // port and the output pipe of whatever reads the figures. The child of a process with
        // threads may only make async-signal-safe calls: the program is found here, not by execvp
        // there.
        const std::string program = program_in_path("nginx");
        if (program.empty()) {
            throw std::runtime_error("cannot start nginx (scripts/setup --bench installs it)");
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
                _exit(127);
            }
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            throw std::runtime_error("cannot start nginx: no process left");
        }
        httplib::Client probe("127.0.0.1", port);
        probe.set_connection_timeout(1, 0);
        probe.set_read_timeout(1, 0);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("nginx ended at once; see " + w + "/logs/error.log");
            }
            if (probe.Get("/")) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        throw std::runtime_error("nginx did not start; see " + w + "/logs/error.log");
    }
    ~Nginx() { stop(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    [[nodiscard]] std::string base(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    // The folder of data set `name`'s files, with an index page, no token needed.
    [[nodiscard]] std::string files(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name + "/d/";
    }

  private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    int port_;
    pid_t pid_ = -1;
};

// A port on 127.0.0.1 that is free now (bound to port 0, named, closed).
inline int free_port() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(sock);
    return port;
}

}  // namespace zv::bench

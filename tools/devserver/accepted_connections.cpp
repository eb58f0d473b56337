/*
 * Walks the process's own descriptor table and shuts down the sockets that have a given local port
 * and a peer. An entry must pass each filter in turn: a wholly numeric name, a socket by fstat,
 * then the port and peer checks. The descriptors are shut down but not closed, so each one stays
 * with its owner.
 */
#include "accepted_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <string>

namespace zv::devserver {
namespace {

int local_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    if (addr.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    }
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    }
    return -1;
}

// getpeername fails on a socket without a peer, such as a listening one, which keeps those out.
bool connected(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

}  // namespace

void shut_down_accepted_connections(int port) {
    // With an error code, a directory that cannot be opened gives an empty walk instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (err != std::errc() || ptr != name.data() + name.size()) {
            continue;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        if (local_port(fd) == port && connected(fd)) {
            shutdown(fd, SHUT_RDWR);
        }
    }
}

}  // namespace zv::devserver

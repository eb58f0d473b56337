/*
 * Forks child processes that start as root, drop to another uid and then hold a socket or a lock,
 * or act as a client of one. The two holders share one start routine: the child reports through a
 * pipe once it has taken hold, and the parent blocks until then. The object that comes back owns
 * the child's pid, and its destructor ends the child. The client call is different: its child
 * sends one request, passes the reply back through a pipe and is reaped before the call returns.
 */
#include "support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <utility>

namespace zv::testing {
namespace {

// In the forked child only: plain system calls, no allocation.
bool become_other_user() {
    // The order matters: dropping the groups and setting the gid need root, which setuid gives up
    // for good.
    const gid_t gid = OtherUserProcess::uid;
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
           ::setuid(OtherUserProcess::uid) == 0;
}

// Gives false when the path and its closing NUL do not fit in sun_path: with a 108-byte field, 107
// characters pass and 108 do not.
bool fill_address(sockaddr_un& address, const char* path) {
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path, length + 1);
    return true;
}

// One write may take only part of the data, so this goes on from where it stopped; an error ends
// it without a report.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Forks a child that runs `hold`, which reports readiness by writing one byte
// to the pipe it is given and then never returns. Waits for that byte.
template <typename Hold>
pid_t start_holding(Hold hold) {
    // When `hold` returns early, the child exits and its write end closes. The parent has closed
    // its own copy before reading, so the read then gives 0 instead of blocking forever.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        hold(ready[1]);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const ssize_t n = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    EXPECT_EQ(n, 1) << "the other user's process could not take hold";
    // The pid is returned even when the child failed to take hold, so that the owner's destructor
    // still reaps it.
    return pid;
}

}  // namespace

bool can_play_other_user() {
    return ::geteuid() == 0;
}

OtherUserProcess OtherUserProcess::serve_socket(const std::string& socket_path,
                                                const std::string& answer) {
    // The child works on its own copy of this memory from the fork on, so the pointers stay valid
    // there after the caller's strings are gone.
    const char* path = socket_path.c_str();
    const char* reply = answer.c_str();
    return OtherUserProcess(start_holding([path, reply](int ready) {
        sockaddr_un address{};
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (server < 0 || !fill_address(address, path) ||
            ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !become_other_user() || ::listen(server, 8) != 0) {
            return;
        }
        write_all(ready, "r", 1);
        for (;;) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            char c = 0;
            // Reads byte by byte up to the newline; a client that closes early ends the loop too.
            while (::read(client, &c, 1) == 1 && c != '\n') {
            }
            write_all(client, reply, std::strlen(reply));
            ::close(client);
        }
    }));
}

OtherUserProcess OtherUserProcess::hold_lock(const std::string& path) {
    const char* file = path.c_str();
    return OtherUserProcess(start_holding([file](int ready) {
        // Permissions are checked at open, so the descriptor got as root still works for flock
        // after the switch of user.
        const int fd = ::open(file, O_RDWR | O_CREAT, 0600);
        if (fd < 0 || !become_other_user() || ::flock(fd, LOCK_EX) != 0) {
            return;
        }
        write_all(ready, "r", 1);
        for (;;) {
            ::pause();
        }
    }));
}

std::string OtherUserProcess::ask(const std::string& socket_path, const std::string& request) {
    // The socket's folder is closed to the other user; a handle opened here
    // as root reaches the socket through /proc without passing its folder.
    const int handle = ::open(socket_path.c_str(), O_PATH | O_CLOEXEC);
    int out[2];
    if (handle < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot open " << socket_path;
        return {};
    }
    sockaddr_un address{};
    // The forked child inherits the descriptor under the same number: handle 5 gives
    // "/proc/self/fd/5". This also stays short enough for sun_path when the real path is not.
    const std::string via = "/proc/self/fd/" + std::to_string(handle);
    fill_address(address, via.c_str());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (client < 0 || !become_other_user() ||
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // The caller gets this text as the answer; 16 is its length without the NUL.
            write_all(out[1], "(cannot connect)", 16);
            ::_exit(1);
        }
        write_all(client, request.data(), request.size());
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(client, buffer, sizeof buffer)) > 0) {
            write_all(out[1], buffer, static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(handle);
    ::close(out[1]);
    std::string answer;
    char buffer[256];
    ssize_t n = 0;
    // Ends once the child has exited, as the parent's own write end is already closed.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return answer;
}

// The source is left with -1, so just one object ends the child.
OtherUserProcess::OtherUserProcess(OtherUserProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

OtherUserProcess::~OtherUserProcess() {
    // A pid of -1 must not reach kill, which would take it as every process it may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace zv::testing

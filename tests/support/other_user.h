#pragma once

#include <sys/types.h>

#include <string>

namespace zv::testing {

// A process of another user on the machine (uid and gid 65534, "nobody"),
// forked from the test, holding one thing until the test lets it go: a
// listening socket that answers, or an exclusive lock on a file. It takes
// hold as root (so it may reach the test's private folders) and becomes the
// other user before it listens or locks, so the kernel records it as that
// user. Needs root (the tests' runner); check can_play_other_user() first.
// Ending it (destructor) kills the child by its pid and reaps it. Move-only.
class OtherUserProcess {
  public:
    static constexpr uid_t uid = 65534;

    // Binds a socket at `socket_path`, becomes the other user, listens, and
    // answers every connection's first line with `answer`. Returns once it
    // listens; a failure to start fails the test (and gives a process that
    // holds nothing).
    [[nodiscard]] static OtherUserProcess serve_socket(const std::string& socket_path,
                                                       const std::string& answer = "ok\n");

    // Opens `path` (created when missing), becomes the other user and takes
    // an exclusive flock on it. Returns once the lock is held.
    [[nodiscard]] static OtherUserProcess hold_lock(const std::string& path);

    // Connects to the socket at `socket_path` as the other user (through a
    // handle root opened, since the socket's folder is closed to others),
    // sends `request`, and gives everything read back until the other end
    // closes. The socket file must let others write (chmod it first).
    [[nodiscard]] static std::string ask(const std::string& socket_path,
                                         const std::string& request);

    OtherUserProcess(OtherUserProcess&& other) noexcept;
    OtherUserProcess& operator=(OtherUserProcess&&) = delete;
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;
    ~OtherUserProcess();

  private:
    explicit OtherUserProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// Whether this process may play another user (it runs as root).
[[nodiscard]] bool can_play_other_user();

}  // namespace zv::testing

#include "platform/child_reaper_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

namespace zv {

namespace {

// How long the end of a reaper waits for children still running: one that is
// just ending (an opener that has handed the folder to the file manager) is
// collected rather than left behind, while one that stays (the file manager
// itself) holds up the end no longer than this.
constexpr auto end_grace = std::chrono::seconds(1);

// Whether `child` has ended and is collected now (or is no child of ours).
bool collected(pid_t child) {
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(child, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result == child || result < 0;
}

// A descriptor that becomes readable when `child` ends; -1 when the kernel gives none.
int pidfd_of(pid_t child) {
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
}

}  // namespace

ChildReaper::ChildReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildReaper::~ChildReaper() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake();
    thread_.reset();
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void ChildReaper::wake() const {
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(wake_, &one, sizeof one));
    }
}

void ChildReaper::collect(pid_t child) {
    bool watching = false;
    {
        const std::lock_guard lock(mutex_);
        if (wake_ >= 0 && !thread_) {
            try {
                thread_.emplace(1, 1);
                thread_->submit([this] { watch(); });
            } catch (const std::system_error&) {
                // No thread to watch with: see below.
            }
        }
        watching = thread_.has_value();
        if (watching) {
            added_.push_back(child);
        }
    }
    if (watching) {
        wake();
    } else {
        static_cast<void>(collected(child));
    }
}

void ChildReaper::watch() {
    struct Watched {
        pid_t child;
        int pidfd;
    };
    std::vector<Watched> watched;
    std::vector<pid_t> unwatched;  // no pidfd: checked at each wake-up
    std::optional<std::chrono::steady_clock::time_point> end_by;
    for (;;) {
        std::vector<pid_t> added;
        bool ending = false;
        {
            const std::lock_guard lock(mutex_);
            added = std::exchange(added_, {});
            ending = ending_;
        }
        for (const pid_t child : added) {
            const int pidfd = pidfd_of(child);
            if (pidfd >= 0) {
                watched.push_back(Watched{child, pidfd});
            } else {
                unwatched.push_back(child);
            }
        }
        std::erase_if(unwatched, collected);
        int timeout_ms = -1;
        if (ending) {
            const auto now = std::chrono::steady_clock::now();
            end_by = end_by.value_or(now + end_grace);
            if (watched.empty() || now >= *end_by) {
                break;
            }
            timeout_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*end_by - now).count());
        }
        std::vector<pollfd> ready{pollfd{.fd = wake_, .events = POLLIN, .revents = 0}};
        for (const Watched& one : watched) {
            ready.push_back(pollfd{.fd = one.pidfd, .events = POLLIN, .revents = 0});
        }
        if (::poll(ready.data(), ready.size(), timeout_ms) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            static_cast<void>(::read(wake_, &count, sizeof count));
        }
        // ready[1...] are the watched children in order: those that ended go.
        std::vector<Watched> running;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (ready[i + 1].revents != 0 && collected(watched[i].child)) {
                ::close(watched[i].pidfd);
            } else {
                running.push_back(watched[i]);
            }
        }
        watched = std::move(running);
    }
    for (const Watched& one : watched) {
        ::close(one.pidfd);
    }
}

}  // namespace zv

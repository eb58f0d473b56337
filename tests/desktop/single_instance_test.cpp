// One agent per user and data folder, whoever else is on the machine: a socket
// or a lock another user planted (in the shared temporary folder, in an
// XDG_RUNTIME_DIR inherited from them, or in this user's own runtime folder)
// neither sends a start away nor makes it wait for ever; a start that cannot
// trust its guard runs without it and says why; a later start of this user is
// still sent to the first, and another user's request is never obeyed.

#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "support/other_user.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::OtherUserProcess;
using Role = SingleInstance::Role;

constexpr auto short_wait = std::chrono::milliseconds(200);

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "single_instance_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs `work` on a thread while this (the GUI) thread serves its events, as
// the running program would while a later start asks it; gives work's result.
template <typename Work>
auto while_serving(Work work) {
    static_cast<void>(application());
    QAbstractEventDispatcher* gui_events = QAbstractEventDispatcher::instance();
    std::atomic<bool> done = false;
    decltype(work()) result{};
    std::thread worker([&] {
        result = work();
        done = true;
        gui_events->wakeUp();
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.join();
    return result;
}

// The data folder's guard as a start of this program names it, found by
// listing the folder after a first start has made it.
struct GuardFiles {
    fs::path socket;
    fs::path lock;
};

GuardFiles guard_files_in(const fs::path& folder) {
    GuardFiles files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("zorvane-backup-desktop-")) {
            (name.ends_with(".lock") ? files.lock : files.socket) = entry.path();
        }
    }
    return files;
}

// A session of its own: HOME and the data folders redirected, TMPDIR a
// sticky folder everyone may write (as /tmp is), XDG_RUNTIME_DIR as told.
class Session {
  public:
    Session() {
        static_cast<void>(application());
        temporary_ = home_.root() / "tmp";
        fs::create_directory(temporary_);
        fs::permissions(temporary_, fs::perms(01777));
        home_.set_env("TMPDIR", temporary_.string());
        home_.set_env("XDG_RUNTIME_DIR", std::nullopt);
    }

    // A runtime folder owned by `owner`, 0700, as XDG_RUNTIME_DIR.
    fs::path use_runtime_folder(uid_t owner) {
        fs::path runtime = home_.root() / "runtime";
        fs::create_directory(runtime);
        EXPECT_EQ(::chown(runtime.c_str(), owner, owner), 0);
        fs::permissions(runtime, fs::perms(0700));
        home_.set_env("XDG_RUNTIME_DIR", runtime.string());
        return runtime;
    }

    // The fallback folder's name for this user in the temporary folder.
    [[nodiscard]] fs::path fallback() const {
        return temporary_ / ("zorvane-backup-desktop-" + std::to_string(::geteuid()));
    }

    [[nodiscard]] std::string db_path() const { return home_.db_file().string(); }

    SingleInstance::Claim claim(std::chrono::milliseconds lock_limit = short_wait) {
        return SingleInstance::claim(
            db_path(), [this] { ++forwarded_; }, lock_limit);
    }

    // A later start of this user, while the first serves.
    Role later_start() {
        return while_serving([this] {
            return SingleInstance::claim(
                       db_path(), [] {}, short_wait)
                .role;
        });
    }

    [[nodiscard]] int times_forwarded() const { return forwarded_; }

  private:
    testing::ScopedDataFolders home_;
    fs::path temporary_;
    int forwarded_ = 0;
};

TEST(SingleInstance, ALaterStartOfThisUserIsSentToTheFirst) {
    Session session;
    const auto first = session.claim();
    EXPECT_EQ(first.role, Role::first);
    ASSERT_NE(first.instance, nullptr);
    EXPECT_TRUE(first.notes.empty()) << first.notes.front();
    EXPECT_EQ(session.later_start(), Role::forwarded);
    EXPECT_EQ(session.times_forwarded(), 1);
    // Without XDG_RUNTIME_DIR the guard lives in this user's own folder.
    struct stat info {};
    ASSERT_EQ(::lstat(session.fallback().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_NE(guard_files_in(session.fallback()).socket, fs::path());
}

// Another user got to the names first. Before, the first two cases sent the
// start away (exit 0, no window) and the lock made it wait for ever.
TEST(SingleInstance, WhatAnotherUserPlantedNeitherSendsAStartAwayNorHoldsIt) {
    if (!testing::can_play_other_user()) {
        GTEST_SKIP() << "needs root to play another user";
    }
    const std::string other = std::to_string(OtherUserProcess::uid);
    enum class Where { their_fallback, their_runtime_folder, own_runtime_folder };
    struct Case {
        const char* name;
        Where where;
    };
    for (const Case& c : {Case{"the fallback folder made by them", Where::their_fallback},
                          Case{"XDG_RUNTIME_DIR of theirs", Where::their_runtime_folder},
                          Case{"this user's own runtime folder", Where::own_runtime_folder}}) {
        SCOPED_TRACE(c.name);
        Session session;
        // Where the other user's socket and lock lie: the names a start of
        // this user looks for, learnt from a start made there beforehand.
        fs::path planted_in;
        switch (c.where) {
            case Where::their_fallback:
                planted_in = session.fallback();
                break;
            case Where::their_runtime_folder:
            case Where::own_runtime_folder:
                planted_in = session.use_runtime_folder(::geteuid());
                break;
        }
        GuardFiles names;
        {
            const auto probe = session.claim();
            ASSERT_NE(probe.instance, nullptr);
            names = guard_files_in(planted_in);
        }
        ASSERT_NE(names.socket, fs::path());
        fs::remove(names.socket);
        fs::remove(names.lock);
        const auto server = OtherUserProcess::serve_socket(names.socket.string());
        const auto holder = OtherUserProcess::hold_lock(names.lock.string());
        if (c.where != Where::own_runtime_folder) {
            ASSERT_EQ(::chown(planted_in.c_str(), OtherUserProcess::uid, OtherUserProcess::uid), 0);
        }

        const auto claimed = session.claim();
        EXPECT_EQ(claimed.role, Role::first);
        switch (c.where) {
            case Where::their_fallback:
                EXPECT_EQ(claimed.instance, nullptr);
                EXPECT_EQ(claimed.notes,
                          std::vector<std::string>{planted_in.string() +
                                                   " belongs to another user (uid " + other +
                                                   "); starting without the check for a running "
                                                   "agent"});
                break;
            case Where::their_runtime_folder:
                // Passed over for this user's own folder, where nothing waits.
                EXPECT_NE(claimed.instance, nullptr);
                EXPECT_TRUE(claimed.notes.empty()) << claimed.notes.front();
                EXPECT_NE(guard_files_in(session.fallback()).socket, fs::path());
                break;
            case Where::own_runtime_folder:
                EXPECT_NE(claimed.instance, nullptr);
                EXPECT_EQ(claimed.notes,
                          (std::vector<std::string>{
                              "Another start has held " + names.lock.string() +
                                  " for more than 200 ms; starting without waiting for it",
                              names.socket.string() +
                                  " is served by another user: the other end runs as another "
                                  "user (uid " +
                                  other + "); not obeyed, this start takes its place"}));
                break;
        }
        EXPECT_EQ(session.times_forwarded(), 0);
        if (claimed.instance != nullptr) {
            EXPECT_EQ(session.later_start(), Role::forwarded) << "the new guard serves";
            EXPECT_EQ(session.times_forwarded(), 1);
        }
    }
}

TEST(SingleInstance, AFallbackFolderOpenToOthersIsNotUsed) {
    Session session;
    fs::create_directory(session.fallback());
    fs::permissions(session.fallback(), fs::perms(0755));
    const auto claimed = session.claim();
    EXPECT_EQ(claimed.role, Role::first);
    EXPECT_EQ(claimed.instance, nullptr);
    EXPECT_EQ(claimed.notes,
              std::vector<std::string>{session.fallback().string() +
                                       " is open to other users (mode 0755, not 0700); starting "
                                       "without the check for a running agent"});
    EXPECT_TRUE(fs::is_empty(session.fallback())) << "nothing was put in it";
}

// A start of this user that hangs while it holds the lock: the next start
// waits for it only so long, and the running agent still answers.
TEST(SingleInstance, ALockHeldForEverDelaysAStartOnlyUntilTheLimit) {
    Session session;
    const fs::path runtime = session.use_runtime_folder(::geteuid());
    auto first = session.claim();
    ASSERT_NE(first.instance, nullptr);
    const GuardFiles names = guard_files_in(runtime);
    const auto hung = FileLock::acquire(names.lock.string());
    ASSERT_TRUE(hung);
    const auto again = while_serving([&] { return session.claim(); });
    EXPECT_EQ(again.role, Role::forwarded);
    EXPECT_EQ(again.notes,
              std::vector<std::string>{"Another start has held " + names.lock.string() +
                                       " for more than 200 ms; starting without "
                                       "waiting for it"});
    first.instance.reset();
    const auto alone = session.claim();
    EXPECT_EQ(alone.role, Role::first);
    EXPECT_NE(alone.instance, nullptr);
    EXPECT_EQ(alone.notes.size(), 1u);
}

// The running agent obeys only its own user: another user's request (here
// through a socket file opened to everyone) is cut off unanswered.
TEST(SingleInstance, AnotherUsersRequestIsNeverObeyed) {
    if (!testing::can_play_other_user()) {
        GTEST_SKIP() << "needs root to play another user";
    }
    Session session;
    const fs::path runtime = session.use_runtime_folder(::geteuid());
    const auto first = session.claim();
    ASSERT_NE(first.instance, nullptr);
    const GuardFiles names = guard_files_in(runtime);
    fs::permissions(names.socket, fs::perms(0777));
    const std::string answer =
        while_serving([&] { return OtherUserProcess::ask(names.socket.string(), "forward\n"); });
    EXPECT_EQ(answer, "");
    EXPECT_EQ(session.times_forwarded(), 0);
    EXPECT_EQ(session.later_start(), Role::forwarded) << "its own user is still obeyed";
}

}  // namespace
}  // namespace zv

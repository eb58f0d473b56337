// Folders that are the user's alone: made 0700 from their first moment, and
// refused when another user made them or can reach into them; the session's
// runtime folder chosen only among such folders; the user at the other end of
// a local socket; a lock that is not waited for without end.

#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/local_peer.h"
#include "platform/runtime_folder.h"
#include "support/file_modes.h"
#include "support/other_user.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::OtherUserProcess;

// A folder of `owner` with `mode`, made by root for the test.
void make_folder(const fs::path& path, uid_t owner, mode_t mode) {
    // create_directory leaves the mode to the umask, so the exact bits come from the chmod: under
    // a umask of 0022 a folder meant to be 0777 would otherwise end up 0755. An ASSERT that fails
    // here leaves only this helper; the test is marked as failed but its caller goes on.
    fs::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(PrivateFolders, EveryFolderMadeIsTheUsersAloneWhateverTheUmask) {
    // A folder whose mode is left to the umask comes out as 0777 under 0000 and 0755 under 0022.
    // Only 0077 would hide such a mistake, because it turns 0777 into 0700 by itself.
    for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}}) {
        SCOPED_TRACE(mask);
        const testing::ScopedDataFolders home;
        const fs::path kept = home.root() / "kept";
        // This folder is made and set to 0755 before the test's umask is in force, so the later
        // look at its mode can only show a change made by make_private_folders.
        fs::create_directory(kept);
        fs::permissions(kept, fs::perms(0755));
        const testing::ScopedUmask umask(mask);
        ASSERT_TRUE(make_private_folders((kept / "a" / "b" / "c").string()));
        EXPECT_EQ(mode_of(kept), 0755u) << "a folder that was there keeps its mode";
        // All three levels are looked at, not just the last: a maker of nested folders can easily
        // give the wanted mode to the final one and leave its new parents to the umask.
        for (const fs::path& made : {kept / "a", kept / "a" / "b", kept / "a" / "b" / "c"}) {
            EXPECT_EQ(mode_of(made), 0700u) << made;
        }
        EXPECT_TRUE(make_private_folders((kept / "a" / "b" / "c").string())) << "already there";
    }
}

// The folders are laid out as root, since make_folder gives some of them to another uid. Each case
// compares the whole error text, so the path, the uid and the mode in the message are part of what
// is kept.
TEST(PrivateFolders, AFolderAnotherUserCouldReachIsRefusedWithItsReason) {
    if (!testing::can_play_other_user()) {
        GTEST_SKIP() << "needs root to make another user's folder";
    }
    const testing::ScopedDataFolders home;
    const fs::path& root = home.root();
    make_folder(root / "private", ::geteuid(), 0700);
    make_folder(root / "wide", ::geteuid(), 0755);
    // Mode 0710 gives the group only the search bit, neither read nor write. It is still refused,
    // because 0710 & 0077 leaves 0010 and nothing may remain there.
    make_folder(root / "group", ::geteuid(), 0710);
    make_folder(root / "theirs", OtherUserProcess::uid, 0700);
    // The link's target would pass on its own, as the first case shows. The refusal therefore
    // proves that the link itself is examined and not the folder behind it.
    fs::create_directory_symlink(root / "private", root / "link");
    std::ofstream(root / "file") << "x";
    const std::string other = std::to_string(OtherUserProcess::uid);
    struct Case {
        fs::path path;
        // Empty means that the folder must be accepted; otherwise this is the complete error text.
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {root / "private", std::nullopt},
        {root / "wide", (root / "wide").string() + " is open to other users (mode 0755, not 0700)"},
        {root / "group",
         (root / "group").string() + " is open to other users (mode 0710, not 0700)"},
        {root / "theirs",
         (root / "theirs").string() + " belongs to another user (uid " + other + ")"},
        {root / "link", (root / "link").string() + " is not a folder"},
        {root / "file", (root / "file").string() + " is not a folder"},
        {root / "missing", (root / "missing").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const auto checked = check_private_folder(c.path.string());
        if (!c.refusal) {
            // The streamed error() is evaluated only when the expectation fails, so it is not read
            // from a successful result.
            EXPECT_TRUE(checked) << c.path << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.path;
            EXPECT_EQ(checked.error(), *c.refusal);
        }
    }
}

// Without a usable XDG_RUNTIME_DIR the folder is a guessable name in the
// temporary folder: another user may have made it first.
TEST(RuntimeFolder, OnlyAFolderOfThisUserAloneIsEverGiven) {
    if (!testing::can_play_other_user()) {
        GTEST_SKIP() << "needs root to make another user's folders";
    }
    const std::string uid = std::to_string(::geteuid());
    const std::string other = std::to_string(OtherUserProcess::uid);
    // What XDG_RUNTIME_DIR points at when the folder is asked for.
    enum class Runtime { unset, private_one, another_users };
    // What already lies at the fallback path before the call; with `missing` the call has to make
    // the folder itself.
    enum class Fallback { missing, private_one, another_users, wide };
    struct Case {
        const char* name;
        Runtime runtime;
        Fallback fallback;
        // The folder given ("runtime" or "fallback"), or the refusal's tail.
        std::string want;
    };
    // The first case pairs a good runtime folder with a fallback that would be refused, so it
    // passes only if the fallback has no say. The last one has both places unusable, and its
    // refusal names the fallback, not the runtime folder.
    const Case cases[] = {
        {"XDG_RUNTIME_DIR of this user", Runtime::private_one, Fallback::another_users, "runtime"},
        {"no XDG_RUNTIME_DIR: made", Runtime::unset, Fallback::missing, "fallback"},
        {"no XDG_RUNTIME_DIR: found", Runtime::unset, Fallback::private_one, "fallback"},
        {"another user's XDG_RUNTIME_DIR is passed over", Runtime::another_users, Fallback::missing,
         "fallback"},
        {"a fallback another user made", Runtime::unset, Fallback::another_users,
         " belongs to another user (uid " + other + ")"},
        {"a fallback open to others", Runtime::another_users, Fallback::wide,
         " is open to other users (mode 0777, not 0700)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that no folder or setting of one case decides the next.
        testing::ScopedDataFolders home;
        const fs::path temporary = home.root() / "tmp";
        // 01777 is the usual mode of a shared temporary folder: anyone may make entries in it, but
        // the sticky bit keeps users from removing or renaming those of others.
        make_folder(temporary, 0, 01777);
        home.set_env("TMPDIR", temporary.string());
        const fs::path runtime = home.root() / "runtime";
        switch (c.runtime) {
            case Runtime::unset:
                home.set_env("XDG_RUNTIME_DIR", std::nullopt);
                break;
            case Runtime::private_one:
                make_folder(runtime, ::geteuid(), 0700);
                home.set_env("XDG_RUNTIME_DIR", runtime.string());
                break;
            case Runtime::another_users:
                make_folder(runtime, OtherUserProcess::uid, 0700);
                home.set_env("XDG_RUNTIME_DIR", runtime.string());
                break;
        }
        // This must match the name that private_runtime_folder builds from its argument: the given
        // name, a dash and the effective uid, so zorvane-test-0 for root.
        const fs::path fallback = temporary / ("zorvane-test-" + uid);
        switch (c.fallback) {
            case Fallback::missing:
                break;
            case Fallback::private_one:
                make_folder(fallback, ::geteuid(), 0700);
                break;
            case Fallback::another_users:
                make_folder(fallback, OtherUserProcess::uid, 0700);
                break;
            case Fallback::wide:
                // The owner is right here and only the mode is wrong, which keeps this case apart
                // from the one where another user made the folder.
                make_folder(fallback, ::geteuid(), 0777);
                break;
        }
        // Set only after the folders are laid out. When the fallback is missing, a plain mkdir
        // with 0777 would give 0755 under this umask, so the 0700 expected below has to be asked
        // for by the call itself.
        const testing::ScopedUmask umask(0022);
        const auto folder = private_runtime_folder("zorvane-test");
        // These two words cannot be taken for a refusal, since each refusal tail in the table
        // begins with a space.
        if (c.want == "runtime" || c.want == "fallback") {
            ASSERT_TRUE(folder) << folder.error();
            EXPECT_EQ(*folder, (c.want == "runtime" ? runtime : fallback).string());
            EXPECT_EQ(mode_of(*folder), 0700u);
        } else {
            ASSERT_FALSE(folder) << *folder;
            EXPECT_EQ(folder.error(), fallback.string() + c.want);
        }
    }
}

TEST(LocalPeer, TheUserAtTheOtherEndIsTheKernelsWord) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both ends of the pair belong to this process, so the peer is the same user and must be
    // accepted.
    EXPECT_TRUE(check_local_peer(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    // A descriptor that cannot be asked about gives an error and never counts as the same user;
    // the text ends with the system's own words for EBADF.
    EXPECT_EQ(check_local_peer(-1).error(),
              "Cannot tell who is at the other end: Bad file descriptor");

    // The skip stands here and not at the top, so that the two checks above also run without root.
    if (!testing::can_play_other_user()) {
        GTEST_SKIP() << "needs root to play another user";
    }
    const testing::ScopedDataFolders home;
    const std::string path = (home.root() / "s").string();
    // The connect below is tried only once, so the socket must already be listening when
    // serve_socket returns. The object is kept to the end of the test, as it stands for the
    // process at the other end.
    const auto stranger = OtherUserProcess::serve_socket(path);
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so a terminating null
    // always remains. The socket has a one-letter name because sun_path is short, 108 bytes on
    // Linux.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The verdict is kept so that the client can be closed before an assertion may leave the test.
    const auto checked = check_local_peer(client);
    ::close(client);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the other end runs as another user (uid " +
                                   std::to_string(OtherUserProcess::uid) + ")");
}

TEST(FileLockWithin, AHolderThatNeverLetsGoIsWaitedForOnlyUntilTheLimit) {
    if (!testing::can_play_other_user()) {
        GTEST_SKIP() << "needs root to play another user";
    }
    const testing::ScopedDataFolders home;
    const std::string path = (home.root() / "guard.lock").string();
    {
        const auto holder = OtherUserProcess::hold_lock(path);
        // The result has two layers: the outer one tells whether the lock file could be used at
        // all, the inner optional whether the lock was obtained in time.
        const auto held = FileLock::acquire_within(path, std::chrono::milliseconds(100));
        ASSERT_TRUE(held) << held.error();
        // Running out of time is no error. The call succeeds and gives an empty optional, which
        // callers must tell apart from a lock they hold.
        EXPECT_FALSE(held->has_value());
    }
    // The holder is gone: the lock is taken at once.
    const auto taken = FileLock::acquire_within(path, std::chrono::milliseconds(100));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(taken->has_value());

    // A link planted at the lock's name is not followed.
    const std::string link = (home.root() / "link.lock").string();
    // The lock taken above is still held, yet the answer is an error and not an empty optional:
    // the open already fails at the link, before there is any lock to wait for.
    fs::create_symlink(path, link);
    const auto linked = FileLock::acquire_within(link, std::chrono::milliseconds(100));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Cannot open lock file: Too many levels of symbolic links");
}

}  // namespace
}  // namespace zv

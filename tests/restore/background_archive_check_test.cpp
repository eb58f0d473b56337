/*
 * Runs a real BackgroundArchiveCheck on its own thread against a temporary store and checks which
 * verdicts it writes to the rows. Moments supplies the worker's callbacks and turns each of its
 * waits into a future, so the tests block on written_at_idle and need no sleeps. Rows and settings
 * are put in place first, then the worker is constructed or woken, and only after its next wait
 * are the rows read back. The last test replaces hand-made rows with a whole sync run whose
 * downloads wake the worker.
 */
#include "restore/background_archive_check.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "support/shell_command.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::shell_word;

// The worker's moments, as it tells them: each group written, and each time
// it has nothing left and waits.
class Moments {
  public:
    // The callbacks capture `this`, so the Moments object must outlive the worker. Tests get this
    // by declaring the worker last, or as a local beside the fixture's member.
    BackgroundArchiveCheck::Options options(const std::string& db_path,
                                            const std::string& sync_folder) {
        return BackgroundArchiveCheck::Options{
            .db_path = db_path,
            .default_sync_path = sync_folder,
            .system = &system_env(),
            .limits = {},
            .checked =
                [this](std::int64_t written) {
                    const std::lock_guard lock(mutex_);
                    written_ += written;
                },
            .idle =
                [this] {
                    const std::lock_guard lock(mutex_);
                    // Waits after the eighth are dropped: no promise is left for them, and setting
                    // one twice would throw on the worker's thread.
                    if (next_idle_ < idle_.size()) {
                        // The value is the running total since the start, not the rows of this
                        // round: 0 at the first wait and 2 at the second means two rows written in
                        // between.
                        idle_[next_idle_++].set_value(written_);
                    }
                },
        };
    }
    // Waits for the worker's `n`th wait (1 is the first, after its look at
    // start) and gives the rows written by then.
    std::int64_t written_at_idle(std::size_t n) { return futures_[n - 1].get(); }

    // The futures are all taken before a worker can exist, so get_future never runs beside the
    // worker's set_value.
    Moments() {
        for (auto& promise : idle_) {
            futures_.push_back(promise.get_future());
        }
    }

  private:
    std::mutex mutex_;
    std::int64_t written_ = 0;   // guarded by mutex_
    std::size_t next_idle_ = 0;  // guarded by mutex_
    std::array<std::promise<std::int64_t>, 8> idle_;
    // One future per promise, so the wait asked for must be 1 to 8. Each can be asked for only
    // once, because get() uses the future up.
    std::vector<std::future<std::int64_t>> futures_;
};

// Gives "check / status" for each file name, with NULL where no verdict is stored. Two rows of the
// same name would leave only the later one.
std::map<std::string, std::string> checks_by_name(LocalDb& db) {
    std::map<std::string, std::string> found;
    const auto files = list_synced_files(db, -1, 0, std::nullopt);
    EXPECT_TRUE(files.has_value());
    for (const SyncedFile& file : files.value_or(std::vector<SyncedFile>{})) {
        found[file.file_name] = file.archive_check.value_or("NULL") + " / " + file.status;
    }
    return found;
}

// folders_ is declared first and so destroyed last, after the store inside it is closed. The
// worker is given the store's path, not db_, so the tests see its writes by reading the store
// again.
class BackgroundCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        sync_folder_ = folders_.root() / "sync";
        day_ = sync_folder_ / "s" / "app" / "2024-05-01";
        fs::create_directories(day_);
        auto opened = LocalDb::open(folders_.db_file().string());
        ASSERT_TRUE(opened) << opened.error();
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(set_config(*db_, config_key::sync_path, sync_folder_.string()));
    }

    // Makes `name` in the day folder with `script` and records it with `hash`.
    void add(std::int64_t version_id, const std::string& name, const std::string& script,
             const std::string& hash = "not-a-sha256") {
        // The parentheses keep the whole script behind the cd, even one that contains a semicolon,
        // so nothing runs in the wrong folder if the cd fails.
        const auto made = run_shell("cd " + shell_word(day_.string()) + " && (" + script + ")");
        ASSERT_EQ(made.status, 0) << script << made.output;
        // This word is a request, not a hash: the digest is taken after the script has run, so it
        // fits the bytes as they lie there, cut or not. The first 64 characters of sha256sum's
        // output are the digest. Any other value is recorded as given.
        if (hash == "sha256-of-file") {
            const auto digest = run_shell("sha256sum " + shell_word((day_ / name).string()));
            add_row(version_id, name, digest.output.substr(0, 64));
        } else {
            add_row(version_id, name, hash);
        }
    }
    // Records a row without making its file, which is how a test gets a row whose file is gone.
    void add_row(std::int64_t version_id, const std::string& name, const std::string& hash) {
        ASSERT_TRUE(record_synced_file(
            *db_, NewSyncedFile{version_id, 1, "s", "app", "db", name, 1, hash,
                                (day_ / name).string(), "2024-05-01 10:00:00", "", ""}));
    }

    testing::ScopedDataFolders folders_;
    fs::path sync_folder_;
    fs::path day_;
    std::optional<LocalDb> db_;
    Moments moments_;
};

TEST_F(BackgroundCheck, RowsLeftUncheckedAreCheckedAtStartAndEachVerdictKept) {
    add(1, "good.gz", "seq 1 20000 > good && gzip good");
    // The recorded hash is that of the cut file, so the copy is just what was listed. It is
    // reported as damaged but its status stays ok, unlike in the next test, where the hash
    // differs.
    add(2, "cut.gz", "seq 1 20000 > cut && gzip cut && truncate -s 2000 cut.gz", "sha256-of-file");
    add(3, "plain.txt", "echo hello > plain.txt");
    add_row(4, "gone.gz", "h");
    const BackgroundArchiveCheck worker(
        moments_.options(folders_.db_file().string(), sync_folder_.string()));
    // Four rows but three verdicts: gone.gz has no file to look at, so its check stays NULL.
    EXPECT_EQ(moments_.written_at_idle(1), 3);
    EXPECT_EQ(checks_by_name(*db_), (std::map<std::string, std::string>{
                                        {"good.gz", "intact / ok"},
                                        {"cut.gz", "damaged: gzip stream ends early / ok"},
                                        {"plain.txt", "not checked: unknown format / ok"},
                                        {"gone.gz", "NULL / ok"},
                                    }));
}

TEST_F(BackgroundCheck, ADamagedCopyThatIsNoLongerTheServersIsMarkedForANewDownload) {
    const std::string server_hash(64, 'a');  // what the server listed: not these bytes
    add(1, "changed.gz", "seq 1 20000 > changed && gzip changed && truncate -s 2000 changed.gz",
        server_hash);
    // Set here so that its removal can be seen at the end: marking the row as damaged also clears
    // the last sync time.
    ASSERT_TRUE(set_config(*db_, config_key::last_sync_time, "2024-05-01 09:00:00"));
    const BackgroundArchiveCheck worker(
        moments_.options(folders_.db_file().string(), sync_folder_.string()));
    EXPECT_EQ(moments_.written_at_idle(1), 1);
    // A missing row would give an empty string from the map's operator[], which fails the
    // comparison too.
    EXPECT_EQ(checks_by_name(*db_)["changed.gz"], "damaged: gzip stream ends early / damaged");
    EXPECT_EQ(get_config(*db_, config_key::last_sync_time), std::nullopt);
}

TEST_F(BackgroundCheck, NothingIsCheckedWhileTheSettingIsOffAndWakingFindsNewRows) {
    ASSERT_TRUE(write_setting(*db_, setting::test_archives, false));
    add(1, "good.gz", "seq 1 20000 > good && gzip good");
    BackgroundArchiveCheck worker(
        moments_.options(folders_.db_file().string(), sync_folder_.string()));
    // The worker still takes its first look and then waits, with nothing written while the setting
    // is off.
    EXPECT_EQ(moments_.written_at_idle(1), 0);
    EXPECT_EQ(checks_by_name(*db_)["good.gz"], "NULL / ok");

    ASSERT_TRUE(write_setting(*db_, setting::test_archives, true));
    add(2, "more.gz", "seq 1 30000 > more && gzip more");
    // The setting and the new row are both stored before the wake, so the look it causes finds
    // them.
    worker.wake();
    // Two, not one: the row passed over while the setting was off is checked together with the new
    // one.
    EXPECT_EQ(moments_.written_at_idle(2), 2);
    EXPECT_EQ(checks_by_name(*db_)["more.gz"], "intact / ok");
}

// The run tells the worker of each download it records, and the worker checks
// those files while the agent goes on.
TEST(BackgroundCheckAfterARun, EveryDownloadOfTheRunIsChecked) {
    sync_test::SyncWorld world;
    devserver::DataSet data;
    data.servers.push_back(sync_test::make_server(1, "web"));
    for (std::uint64_t id = 1; id <= 5; ++id) {
        data.versions.push_back(
            sync_test::make_version(id, 1, "shop", "v" + std::to_string(id) + ".bin", 3000));
    }
    world.start_server(std::move(data));
    Moments moments;
    // The store has no rows at the worker's first look: it waits, then hears of the run's.
    BackgroundArchiveCheck worker(moments.options(world.env.db_path, world.sync_folder.string()));
    EXPECT_EQ(moments.written_at_idle(1), 0);
    // Set only once the worker exists, as the hook holds a reference to it; the world must not run
    // again after the worker is gone.
    world.env.recorded = [&worker] { worker.wake(); };
    const SyncResult result = world.run();
    ASSERT_EQ(result.files_downloaded, 5) << result.message;
    std::int64_t written = 0;
    // How the five wakes fall into rounds depends on timing, so the loop goes from wait to wait
    // until the total reaches 5. It starts at 2 because the first wait has been used, and the
    // limit of 7 keeps it within the eight futures.
    for (std::size_t idle = 2; written < 5; ++idle) {
        ASSERT_LE(idle, 7U);
        written = moments.written_at_idle(idle);
    }
    LocalDb db = world.db();
    const auto files = list_synced_files(db, -1, 0, std::nullopt);
    ASSERT_TRUE(files.has_value());
    for (const SyncedFile& file : *files) {
        EXPECT_EQ(file.archive_check, "not checked: unknown format") << file.file_name;
    }
}

}  // namespace
}  // namespace zv

// zorvane-backup's commands for scripts, run as the built program over
// versions recorded here: tab-separated lines, the restored path alone on the
// last line, the summary of test-archives, and exit codes a script can test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.h"
#include "store/config.h"
#include "store/records.h"
#include "store/statement.h"
#include "support/shell_command.h"
#include "sync/sha256.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built zorvane-backup program through the shell and checks what a calling script would
// see: its output and its exit status. Before a test the fixture writes three small dumps, records
// them as versions 101 to 103 and closes the store, which the program then opens as a process of
// its own. Inside one test the runs build on each other, as when a second restore meets the file
// the first one left.
constexpr std::string_view server_url = "http://127.0.0.1:9/zorvane/";

// Only the program path is quoted. The words go in as they are so that the shell splits them into
// options, and a caller has to pass its paths through shell_word. Standard error is folded into
// the output, so an exact comparison also shows that nothing extra was printed there.
std::string tool(const std::string& words) {
    return shell_word(ZV_INVOKE_PATH) + " " + words + " 2>&1";
}

std::string sha256_hex(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest().value_or("");
}

class ScriptCommands : public ::testing::Test {
  protected:
    // In SetUp, unlike in a constructor, ASSERT_ macros can stop the setup, and the test body is
    // then skipped.
    void SetUp() override {
        fs::create_directories(sync_ / "web" / "db");
        fs::create_directories(out_);
        LocalDb db = harness_.open_store();
        ASSERT_TRUE(set_config(db, config_key::server_url, server_url));
        ASSERT_TRUE(set_config(db, config_key::sync_path, sync_.string()));
        for (int day = 1; day <= 3; ++day) {
            const std::string name = "dump-" + std::to_string(day) + ".sql";
            // A tab in the third file's name: the line must stay one record.
            const std::string stored = day == 3 ? "dump\t3.sql" : name;
            // Each dump is 34 bytes, 16 for the heading line and 18 for the closing one, newlines
            // included; the versions command is expected to print that size.
            const std::string bytes =
                "-- MySQL dump " + std::to_string(day) + "\n-- Dump completed\n";
            std::ofstream(sync_ / "web" / "db" / stored, std::ios::binary) << bytes;
            ASSERT_TRUE(record_synced_file(
                db, NewSyncedFile{.version_id = 100 + day,
                                  .server_id = 1,
                                  .server_name = "web",
                                  .app_name = "db",
                                  .backup_type = "database",
                                  .file_name = name,
                                  .file_size = static_cast<std::int64_t>(bytes.size()),
                                  .file_hash = sha256_hex(bytes),
                                  .local_path = (sync_ / "web" / "db" / stored).string(),
                                  .synced_at = "2024-05-01 10:00:00",
                                  .origin = server_origin(server_url),
                                  .created_at = "2024-05-0" + std::to_string(day) + "T12:00:00Z"}));
        }
    }

    // Declared first because sync_ and out_ are initialised from it, and members are initialised
    // in the order of their declaration.
    CommandHarness harness_;
    fs::path sync_ = harness_.home().root() / "sync";
    fs::path out_ = harness_.home().root() / "restored";
};

TEST_F(ScriptCommands, VersionsPrintsOneEscapedLinePerVersionNewestFirst) {
    const ShellRun all = run_shell(tool("versions --server web --app db"));
    ASSERT_EQ(all.status, 0) << all.output;
    const std::string folder = (sync_ / "web" / "db").string();
    // The separators are real tabs while the one inside the file name arrives as a backslash and a
    // t, so splitting a line at its tabs still gives five fields.
    EXPECT_EQ(all.output, "103\t2024-05-03T12:00:00Z\t34\there\t" + folder +
                              "/dump\\t3.sql\n"
                              "102\t2024-05-02T12:00:00Z\t34\there\t" +
                              folder +
                              "/dump-2.sql\n"
                              "101\t2024-05-01T12:00:00Z\t34\there\t" +
                              folder + "/dump-1.sql\n");
    const ShellRun as_of =
        run_shell(tool("versions --server web --app db --as-of 2024-05-02T13:00Z"));
    ASSERT_EQ(as_of.status, 0) << as_of.output;
    EXPECT_EQ(as_of.output.substr(0, 4), "102\t");
    // Versions 102 and 101 are left: 103 was made at noon on 3 May, after the given time.
    EXPECT_EQ(std::count(as_of.output.begin(), as_of.output.end(), '\n'), 2);
}

TEST_F(ScriptCommands, RestoreCopiesTheVersionAndPrintsItsPathLast) {
    // The newest version no later than the given time is taken: for 23:00 on 2 May that is 102,
    // made at noon.
    const ShellRun by_date =
        run_shell(tool("restore --server web --app db --as-of 2024-05-02T23:00Z --to " +
                       shell_word(out_.string())));
    ASSERT_EQ(by_date.status, 0) << by_date.output;
    EXPECT_EQ(by_date.output, (out_ / "dump-2.sql").string() + "\n");
    EXPECT_TRUE(fs::exists(out_ / "dump-2.sql"));

    // Version 102 is the one just restored, so its name is already taken in the folder: without
    // --overwrite the program refuses with status 1.
    const ShellRun again =
        run_shell(tool("restore --version-id 102 --to " + shell_word(out_.string())));
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_EQ(again.output, "zorvane-backup: dump-2.sql already exists in " + out_.string() + "\n");
    const ShellRun replaced =
        run_shell(tool("restore --version-id 102 --overwrite --to " + shell_word(out_.string())));
    EXPECT_EQ(replaced.status, 0) << replaced.output;
}

TEST_F(ScriptCommands, ExitCodesTellUsageNothingFoundAndFailure) {
    struct Case {
        std::string words;
        int status;
        std::string first_line;
    };
    // Status 2 is for words the program cannot accept, 3 for a feed with no version old enough,
    // and 1 for a request that was understood but failed. The malformed number 12x therefore gives
    // 2, while the unreadable date tomorrow gives 1.
    const std::vector<Case> cases{
        {"versions --server web", 2, "zorvane-backup: versions needs --server and --app"},
        {"versions --server web --app db --colour red", 2,
         "zorvane-backup: unknown option --colour"},
        {"restore --version-id 12x --to /tmp", 2,
         "zorvane-backup: --version-id needs a number, not 12x"},
        {"restore --version-id 101", 2, "zorvane-backup: restore needs --to FOLDER"},
        {"versions --server web --app db --as-of 2024-04-01", 3,
         "zorvane-backup: no version of db on web is as old as 2024-04-01"},
        {"versions --server nobody --app db", 1,
         "zorvane-backup: No versions of server \"nobody\" are recorded here"},
        {"versions --server web --app db --as-of tomorrow", 1,
         "zorvane-backup: Cannot read the date \"tomorrow\": use YYYY-MM-DD or YYYY-MM-DD HH:MM"},
        {"restore --version-id 999 --to /tmp", 1,
         "zorvane-backup: Version 999 is not recorded here"},
    };
    for (const Case& c : cases) {
        const ShellRun run = run_shell(tool(c.words));
        EXPECT_EQ(run.status, c.status) << c.words << "\n" << run.output;
        // Later lines are left out of the comparison; when there is no newline, substr takes the
        // whole output.
        EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.first_line) << c.words;
    }
    const ShellRun help = run_shell(tool("restore --help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--as-of"), std::string::npos);
}

TEST_F(ScriptCommands, TestArchivesSummarisesAndFailsWhenABackupCannotBeRestored) {
    const ShellRun whole = run_shell(tool("test-archives"));
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_EQ(whole.output, "Checked 3 files: 3 intact, 0 damaged, 0 unreadable, 0 not checked\n");

    // A dump cut before its completion line.
    std::ofstream(sync_ / "web" / "db" / "dump-1.sql", std::ios::binary | std::ios::trunc)
        << "-- MySQL dump 1\n";
    // The run before found this file intact, so this one has to read it again to notice the
    // change.
    const ShellRun damaged = run_shell(tool("test-archives"));
    EXPECT_EQ(damaged.status, 4) << damaged.output;
    EXPECT_NE(
        damaged.output.find("damaged\t" + (sync_ / "web" / "db" / "dump-1.sql").string() + "\n"),
        std::string::npos)
        << damaged.output;
    EXPECT_NE(damaged.output.find("Checked 3 files: 2 intact, 1 damaged, 0 unreadable"),
              std::string::npos)
        << damaged.output;
}

}  // namespace
}  // namespace zv::testing

// Latency of the inline commands through the dispatcher on a local.db of
// 1,000,000 synced files: median and worst of many calls each. The inline
// commands run while the window waits for them, so each should stay under 16 ms.
//
// Usage: commands_bench [FILES] [CALLS]   (defaults 1000000 and 200)
// Builds its database in a fresh temporary folder (XDG_DATA_HOME points there)
// and removes it at the end.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/executor.h"
#include "local_db_fill.h"
#include "platform/folder_opener.h"
#include "platform/known_folders.h"
#include "store/local_db.h"
#include "store/store_paths.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// Inline commands never post; anything posted runs at once.
class InlineExecutor final : public zv::Executor {
  public:
    // Runs the task on the caller's thread before returning. measure checks for an answer as soon
    // as handle returns, so work posted to another thread would be counted as not served.
    void post(std::function<void()> task) override { task(); }
};

class NoFolderOpener final : public zv::FolderOpener {
  public:
    std::expected<void, std::string> open(const std::string& /*path*/) const override { return {}; }
};

// Times are in milliseconds. A non-empty failure means the command did not get through all its
// calls, and the three figures are then still zero.
struct Measured {
    double median_ms = 0;
    double p95_ms = 0;
    double worst_ms = 0;
    std::string failure;
};

// Times handle from just before the call until it returns, which includes respond encoding the
// answer. The first failed call ends the measurement. calls must be at least 1, as main ensures:
// with no samples the lookups at the end would read past an empty vector.
Measured measure(zv::Dispatcher& dispatcher, const char* name, const nlohmann::json& args,
                 int calls) {
    std::vector<double> samples;
    Measured result;
    for (int i = 0; i < calls + 3; ++i) {
        // Fresh for each call and captured by reference, so an answer counts only if respond runs
        // before handle returns. If respond is not called at all, this stays false and the call is
        // a failure.
        bool ok = false;
        const auto start = Clock::now();
        const bool served = dispatcher.handle(zv::CommandCall{
            .name = name,
            .args = args,
            .bytes_payload = false,
            .respond =
                [&](zv::CommandAnswer answer) {
                    ok = answer.has_value();
                    if (ok) {
                        // Encoding is part of what the window waits for.
                        static_cast<void>(answer->dump());
                    } else {
                        result.failure = answer.error();
                    }
                },
        });
        const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start);
        if (!served || !ok) {
            // An error text delivered through respond is kept. The generic text covers the other
            // two cases: handle declined the command, or it accepted it without answering in time.
            if (result.failure.empty()) {
                result.failure = "not served";
            }
            return result;
        }
        // The loop makes calls + 3 calls, so dropping the first three leaves exactly the requested
        // number of samples.
        if (i >= 3) {  // the first calls warm the page cache
            samples.push_back(elapsed.count());
        }
    }
    std::sort(samples.begin(), samples.end());
    // Indexes into the ascending samples. With 200 of them the median is entry 100, the upper of
    // the two middle ones, and the 95th percentile is entry 190, with nine slower samples above
    // it. With a single sample all three figures are that sample.
    result.median_ms = samples[samples.size() / 2];
    result.p95_ms = samples[samples.size() * 95 / 100];
    result.worst_ms = samples.back();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const long long files = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
    if (files < 0 || calls < 1) {
        std::fprintf(stderr, "usage: commands_bench [FILES] [CALLS]\n");
        return 2;
    }

    std::string root =
        (std::filesystem::temp_directory_path() / "zv-commands-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in root's own buffer, so from here on root holds
    // the real folder name.
    if (mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // NOLINTBEGIN(concurrency-mt-unsafe): no other thread runs yet.
    setenv("HOME", root.c_str(), 1);
    // Has to be set before the first zv::db_path() call below, because the fill writes a million
    // rows to wherever that path points.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // NOLINTEND(concurrency-mt-unsafe)

    int status = 0;
    {
        const auto fill_start = Clock::now();
        {
            // The inner block closes the filling connection before the file size is read and
            // before any command is timed.
            auto db = zv::LocalDb::open(zv::db_path());
            if (!db) {
                std::fprintf(stderr, "%s\n", db.error().c_str());
                return 1;
            }
            const auto filled = zv::bench::fill_local_db(*db, files);
            if (!filled) {
                std::fprintf(stderr, "fill failed: %s\n", filled.error().c_str());
                return 1;
            }
        }
        const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
        std::printf("local.db with %lld synced files and 200 runs, filled in %.1f s (%.0f MB)\n",
                    files, fill_s,
                    static_cast<double>(std::filesystem::file_size(zv::db_path())) / 1e6);

        // The executor, opener and coordinator are declared before the dispatcher that uses them,
        // so they are destroyed after it. The enclosing block ends all four before the temporary
        // folder is removed.
        InlineExecutor executor;
        const NoFolderOpener opener;
        zv::SyncCoordinator sync(zv::system_sync_environment());
        zv::Dispatcher dispatcher(zv::CommandServices{.folders = zv::system_known_folders(),
                                                      .sync = sync,
                                                      .folder_opener = opener,
                                                      .executor = executor,
                                                      .http = {}});
        // label is what gets printed and name is what the dispatcher receives. They differ because
        // get_synced_files appears twice, with and without a server filter.
        struct Row {
            const char* label;
            const char* name;
            nlohmann::json args;
        };
        const auto rows = std::to_array<Row>({
            {"get_app_config", "get_app_config", nlohmann::json::object()},
            {"get_synced_files limit 50", "get_synced_files", {{"limit", 50}, {"offset", 0}}},
            {"get_synced_files limit 50 serverId",
             "get_synced_files",
             {{"limit", 50}, {"offset", 0}, {"serverId", 7}}},
            {"get_sync_log limit 100", "get_sync_log", {{"limit", 100}}},
            {"get_sync_status", "get_sync_status", nlohmann::json::object()},
            {"get_disk_usage", "get_disk_usage", nlohmann::json::object()},
        });
        std::printf("\n%-36s %10s %10s %10s   (%d calls each, goal < 16 ms)\n", "command",
                    "median ms", "p95 ms", "worst ms", calls);
        for (const Row& row : rows) {
            const Measured m = measure(dispatcher, row.name, row.args, calls);
            // A failing command is reported and the remaining rows still run; only the exit status
            // remembers it. A worst time over 16 ms merely marks its row and leaves the status
            // alone.
            if (!m.failure.empty()) {
                std::printf("%-36s failed: %s\n", row.label, m.failure.c_str());
                status = 1;
                continue;
            }
            std::printf("%-36s %10.3f %10.3f %10.3f %s\n", row.label, m.median_ms, m.p95_ms,
                        m.worst_ms, m.worst_ms < 16.0 ? "" : "  over 16 ms");
        }
    }
    // With an error_code the removal does not throw, so a failed cleanup changes neither the
    // figures nor the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::testing {

// Gives a test its own temporary home: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
// point into a fresh folder under the system's temporary folder, and
// XDG_DOCUMENTS_DIR is unset, so the agent's data folders never touch the real
// ones. Restores the environment and removes the folder when destroyed.
//
// Changes the process environment: use from one thread, with no other test
// running in the same process at the same time (GoogleTest runs tests serially).
class ScopedDataFolders {
  public:
    ScopedDataFolders();
    ~ScopedDataFolders();
    ScopedDataFolders(const ScopedDataFolders&) = delete;
    ScopedDataFolders& operator=(const ScopedDataFolders&) = delete;

    // The temporary root; home(), data_home() and config_home() lie below it.
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    [[nodiscard]] std::filesystem::path data_home() const { return root_ / "data"; }
    [[nodiscard]] std::filesystem::path config_home() const { return root_ / "config"; }

    // Where the agent's database lies under these folders.
    [[nodiscard]] std::filesystem::path db_file() const {
        return data_home() / "ZorvaneBackupManager" / "local.db";
    }

    // Sets (or, with nullopt, unsets) one more variable, restored on destruction.
    void set_env(const std::string& name, const std::optional<std::string>& value);

  private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zv::testing

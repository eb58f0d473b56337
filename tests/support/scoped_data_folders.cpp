#include "support/scoped_data_folders.h"

#include <cstdlib>
#include <ranges>
#include <stdexcept>
#include <system_error>

namespace zv::testing {

ScopedDataFolders::ScopedDataFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    root_ = pattern;
    std::filesystem::create_directories(home());
    set_env("HOME", home().string());
    set_env("XDG_DATA_HOME", data_home().string());
    set_env("XDG_CONFIG_HOME", config_home().string());
    set_env("XDG_DOCUMENTS_DIR", std::nullopt);
}

// NOLINTBEGIN(concurrency-mt-unsafe): tests change the environment from their own
// thread while their servers, which never read it, run beside them.
ScopedDataFolders::~ScopedDataFolders() {
    // Restore in reverse order so a variable set twice gets its first saved value back.
    for (const auto& [name, value] : std::views::reverse(saved_)) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void ScopedDataFolders::set_env(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace zv::testing

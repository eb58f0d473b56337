#pragma once

#include <optional>
#include <string>

namespace zv {

// The user's standard folders, asked of the operating system on every call
// (nothing is cached, so a changed environment is seen at once).
//
// A folder that "cannot be determined" is std::nullopt; callers apply their
// own fallbacks. Implementations are stateless and safe to use from any thread.
class KnownFolders {
  public:
    virtual ~KnownFolders() = default;

    // Per-user folder for application data kept on this machine.
    // Linux: $XDG_DATA_HOME when set and absolute, else {home}/.local/share.
    [[nodiscard]] virtual std::optional<std::string> local_app_data() const = 0;

    // The user's documents folder.
    // Linux: XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (or
    // {home}/.config/user-dirs.dirs), else {home}/Documents.
    [[nodiscard]] virtual std::optional<std::string> documents() const = 0;

    // The user's profile (home) folder. Linux: $HOME, else the password database entry.
    [[nodiscard]] virtual std::optional<std::string> profile() const = 0;

    // The root of the file system, used when no user folder can be named ("/" on Linux).
    [[nodiscard]] virtual std::string filesystem_root() const = 0;
};

// The folders of the machine this process runs on. The returned object lives
// for the whole process and holds no state.
[[nodiscard]] const KnownFolders& system_known_folders();

}  // namespace zv

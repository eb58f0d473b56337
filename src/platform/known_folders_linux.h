#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/known_folders.h"

namespace zv {

// The XDG view of the user's folders on Linux.
//
// home = $HOME when it is an absolute path, else the account's home folder;
// local app data = $XDG_DATA_HOME when absolute, else {home}/.local/share;
// documents = XDG_DOCUMENTS_DIR from {config}/user-dirs.dirs (config =
// $XDG_CONFIG_HOME when absolute, else {home}/.config), where only absolute
// values and values relative to "$HOME" count, else {home}/Documents.
// Reads the environment and files on every call; holds no mutable state, so it
// is safe to use from any thread (as long as nobody changes the environment).
class LinuxKnownFolders final : public KnownFolders {
  public:
    // Where the account's home folder comes from when $HOME does not name one;
    // nullopt when it cannot be found.
    using AccountHome = std::function<std::optional<std::string>()>;

    // `account_home` defaults to the password database entry of the effective user.
    explicit LinuxKnownFolders(AccountHome account_home = password_database_home);

    [[nodiscard]] std::optional<std::string> local_app_data() const override;
    [[nodiscard]] std::optional<std::string> documents() const override;
    [[nodiscard]] std::optional<std::string> profile() const override;
    [[nodiscard]] std::string filesystem_root() const override;

    // The home folder of the effective user from the password database
    // (getpwuid_r), or nullopt when there is no entry or it names no absolute path.
    [[nodiscard]] static std::optional<std::string> password_database_home();

  private:
    AccountHome account_home_;
};

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file: the last
// line that sets it to an absolute path, or to "$HOME" or "$HOME/...", the latter
// expanded with `home` (such a line does not count when `home` is nullopt).
// Backslash escapes the next character, as the file's writer quotes them.
// nullopt when no line counts.
[[nodiscard]] std::optional<std::string> parse_user_dirs_documents(
    std::string_view file_text, const std::optional<std::string>& home);

}  // namespace zv

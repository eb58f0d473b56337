/*
 * Works out the user's folders afresh on each call. The home folder comes from the environment or
 * else from the account lookup given to the constructor, and the data and documents folders are
 * built on it when no XDG setting names them. For documents, the settings file is read whole and
 * parsed line by line; if it is absent or has no line that counts, the default under home is used.
 * Without a home there is no such default, and the answer is nullopt.
 */
#include "platform/known_folders_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/join_path.h"

namespace zv {
namespace {

// The XDG base-directory rules ignore a relative value: it would make the
// folder depend on the process's current folder.
std::optional<std::string> absolute_env(const char* name) {
    // Only read: nothing in the agent changes its environment while running.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    // An empty value is refused too, as its first character is the terminator.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::string(value);
}

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// The quoted value of one "XDG_DOCUMENTS_DIR=..." line, unescaped, or nullopt
// when the line is about another key or is malformed.
std::optional<std::string> documents_line_value(std::string_view line) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    line = trim_left(line);
    if (!line.starts_with(key)) {
        return std::nullopt;
    }
    // What follows the key must be "=", blanks aside, so a longer key such as
    // XDG_DOCUMENTS_DIR_OLD fails the next test.
    line = trim_left(line.substr(key.size()));
    if (!line.starts_with('=')) {
        return std::nullopt;
    }
    line = trim_left(line.substr(1));
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    std::string value;
    // The value "a\"b" in the file gives a"b: the backslash is skipped and the quote after it is
    // taken as text. The first unescaped quote ends the value, and the rest of the line is
    // ignored.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            return value;
        }
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        value.push_back(line[i]);
    }
    return std::nullopt;  // no closing quote
}

// An empty file gives an empty text, not nullopt, because only a failed open is checked.
std::optional<std::string> read_file(const std::string& path) {
    const std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

}  // namespace

std::optional<std::string> parse_user_dirs_documents(std::string_view file_text,
                                                     const std::optional<std::string>& home) {
    constexpr std::string_view home_var = "$HOME";
    std::optional<std::string> found;
    while (!file_text.empty()) {
        const std::size_t end = file_text.find('\n');
        const std::string_view line = file_text.substr(0, end);
        // The last line may lack a newline. Without the npos test, end + 1 would wrap to 0 and the
        // same line would be parsed forever.
        file_text = end == std::string_view::npos ? std::string_view{} : file_text.substr(end + 1);

        const std::optional<std::string> value = documents_line_value(line);
        if (!value) {
            continue;
        }
        // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs". The character after "$HOME" is
        // checked so that "$HOMEX/Docs" is not taken for it. A later line that does not count
        // leaves an earlier result in place.
        if (value->starts_with('/')) {
            found = *value;
        } else if (value->starts_with(home_var) &&
                   (value->size() == home_var.size() || (*value)[home_var.size()] == '/')) {
            if (home) {
                found = *home + value->substr(home_var.size());
            }
        }
    }
    // "$HOME/" names the home folder itself; keep the path free of a trailing
    // separator so joining onto it gives clean paths.
    while (found && found->size() > 1 && found->back() == '/') {
        // The size test above lets "/" itself stand.
        found->pop_back();
    }
    return found;
}

LinuxKnownFolders::LinuxKnownFolders(AccountHome account_home)
    : account_home_(std::move(account_home)) {}

std::optional<std::string> LinuxKnownFolders::profile() const {
    if (auto home = absolute_env("HOME")) {
        return home;
    }
    // Calling an empty std::function would throw, so an absent lookup counts as no home.
    return account_home_ ? account_home_() : std::nullopt;
}

std::optional<std::string> LinuxKnownFolders::local_app_data() const {
    if (auto data_home = absolute_env("XDG_DATA_HOME")) {
        return data_home;
    }
    const std::optional<std::string> home = profile();
    if (!home) {
        return std::nullopt;
    }
    return join_path(join_path(*home, ".local"), "share");
}

std::optional<std::string> LinuxKnownFolders::documents() const {
    // Needed even when XDG_CONFIG_HOME is set, to expand "$HOME" in the file. Without a home, an
    // absolute entry found through XDG_CONFIG_HOME still counts.
    const std::optional<std::string> home = profile();
    std::optional<std::string> config_home = absolute_env("XDG_CONFIG_HOME");
    if (!config_home && home) {
        config_home = join_path(*home, ".config");
    }
    if (config_home) {
        if (const auto text = read_file(join_path(*config_home, "user-dirs.dirs"))) {
            if (auto documents = parse_user_dirs_documents(*text, home)) {
                return documents;
            }
        }
    }
    if (!home) {
        return std::nullopt;
    }
    return join_path(*home, "Documents");
}

std::string LinuxKnownFolders::filesystem_root() const {
    return "/";
}

std::optional<std::string> LinuxKnownFolders::password_database_home() {
    // Only a hint, and -1 when the system names no size; 16384 bytes is then the start.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384U);
    passwd entry{};
    passwd* result = nullptr;
    int error = 0;
    // ERANGE means the buffer was too small. It doubles until it reaches 1048576 bytes, six steps
    // from 16384; if that is still too small, the error remains and gives nullopt.
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result)) ==
               ERANGE &&
           buffer.size() < (1U << 20U)) {
        buffer.resize(buffer.size() * 2);
    }
    // A user without an entry gives error 0 and a null result, so both are tested.
    if (error != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
        return std::nullopt;
    }
    // pw_dir points into the local buffer, so the text must be copied out before returning.
    return std::string(result->pw_dir);
}

const KnownFolders& system_known_folders() {
    // Stateless, so one shared constant instance is safe from any thread.
    static const LinuxKnownFolders folders;
    return folders;
}

}  // namespace zv

/*
 * Turns three text commands into calls of JSON commands through a function the caller passes in,
 * and prints the answers as plain lines with an exit code. run_script_command picks the handler,
 * which checks its words before making the first call, so a bad command line calls nothing.
 * Results go to `out` and errors to `err`, so a script can read one without the other. Nothing is
 * kept between runs: each handler builds its arguments, calls, prints and returns.
 */
#include "script_commands.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace zv {
namespace {

// Holds no "usage:" heading, because the places that print it here add their own.
constexpr std::string_view usage_text =
    "  versions --server NAME --app NAME [--as-of \"YYYY-MM-DD[ HH:MM]\"]\n"
    "      Lists the versions of one application of a server, newest first (from the\n"
    "      newest at or before --as-of on): version id, created_at, size, state and\n"
    "      local path, separated by tabs.\n"
    "  restore (--version-id N | --server NAME --app NAME --as-of DATE) --to FOLDER\n"
    "          [--overwrite]\n"
    "      Copies the version into FOLDER, checked against its SHA-256, and prints the\n"
    "      copy's path alone on the last line.\n"
    "  test-archives\n"
    "      Checks that every recorded file can be restored; prints a summary line.\n"
    "  Exit status: 0 done, 1 failed, 2 bad command line, 3 no version at or before\n"
    "  the date, 4 some backups cannot be restored.\n";

// A field of a line, its separators escaped.
std::string field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            // The backslash is doubled too, so that a path such as C:\temp, printed as C:\\temp,
            // cannot be mistaken for one holding an escaped tab.
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Gives a string without its JSON quotes and null as an empty text, so the line keeps its number
// of columns; other types come out as their JSON text.
std::string text_of(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
}

// Names are stored with their leading dashes. The transparent std::less<> lets value_of search by
// string_view without building a string.
struct Options {
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> flags;
};

// Reads "--name VALUE" pairs (and the flags named in `flags`); every other word is refused.
std::expected<Options, std::string> read_options(std::span<const std::string> words,
                                                 const std::set<std::string, std::less<>>& known,
                                                 const std::set<std::string, std::less<>>& flags) {
    Options options;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (flags.contains(word)) {
            options.flags.insert(word);
            continue;
        }
        if (!known.contains(word)) {
            return std::unexpected("unknown option " + word);
        }
        // The next word is taken as the value whatever it looks like: "--app --to" gives --app the
        // value "--to".
        if (i + 1 >= words.size()) {
            return std::unexpected(word + " needs a value");
        }
        // emplace keeps an existing entry, so without this test a second value would be dropped
        // silently.
        if (options.values.contains(word)) {
            return std::unexpected(word + " is given twice");
        }
        // `word` is a reference bound before the increment, so it still names the option while ++i
        // moves on to the value; the loop's own ++i then steps past it.
        options.values.emplace(word, words[++i]);
    }
    return options;
}

// An absent option gives nullopt, while one given as "" gives an empty string; callers that care
// must test both.
std::optional<std::string> value_of(const Options& options, std::string_view name) {
    const auto found = options.values.find(name);
    if (found == options.values.end()) {
        return std::nullopt;
    }
    return found->second;
}

int usage_error(std::ostream& err, std::string_view text) {
    err << "zorvane-backup: " << text << "\n"
        << "usage:\n"
        << usage_text;
    return exit_usage;
}

int failed(std::ostream& err, std::string_view text) {
    err << "zorvane-backup: " << text << '\n';
    return exit_failed;
}

int list_versions(std::span<const std::string> words, const CommandCaller& call, std::ostream& out,
                  std::ostream& err) {
    const auto options = read_options(words, {"--server", "--app", "--as-of"}, {});
    if (!options) {
        return usage_error(err, options.error());
    }
    const auto server = value_of(*options, "--server");
    const auto app = value_of(*options, "--app");
    if (!server || !app) {
        return usage_error(err, "versions needs --server and --app");
    }
    // The limit is the size of one page, not of the whole list: the loop below asks again until
    // `next` is null.
    nlohmann::json args{{"serverName", *server}, {"appName", *app}, {"limit", 1000}};
    if (const auto as_of = value_of(*options, "--as-of")) {
        args["asOf"] = *as_of;
    }
    for (;;) {
        const CommandAnswer page = call("get_versions", args);
        if (!page) {
            return failed(err, page.error());
        }
        // `page` is const, and operator[] on a const JSON object needs the key to exist, so
        // contains has to come first.
        if (page->contains("asOfFound") && !(*page)["asOfFound"].get<bool>()) {
            err << "zorvane-backup: no version of " << *app << " on " << *server << " is as old as "
                << args["asOf"].get<std::string>() << '\n';
            return exit_nothing_found;
        }
        // Lines are printed page by page, so when a later call fails the earlier lines are already
        // out and only the exit code shows that the list is incomplete.
        for (const auto& version : (*page)["versions"]) {
            out << version["version_id"].get<std::int64_t>() << '\t'
                << field(text_of(version["created_at"])) << '\t'
                << version["size"].get<std::int64_t>() << '\t'
                << version["state"].get<std::string>() << '\t'
                << field(version["local_path"].get<std::string>()) << '\n';
        }
        if ((*page)["next"].is_null()) {
            return exit_done;
        }
        // The date only sets where the first page starts. Later pages start from the position in
        // `next`, while server, application and limit stay as they were.
        args.erase("asOf");
        args["afterSeconds"] = (*page)["next"]["afterSeconds"];
        args["afterId"] = (*page)["next"]["afterId"];
    }
}

// Finds the version id, either from --version-id or by looking up the date, then makes the same
// save call for both.
int restore_version(std::span<const std::string> words, const CommandCaller& call,
                    std::ostream& out, std::ostream& err) {
    const auto options = read_options(
        words, {"--version-id", "--server", "--app", "--as-of", "--to"}, {"--overwrite"});
    if (!options) {
        return usage_error(err, options.error());
    }
    const auto folder = value_of(*options, "--to");
    if (!folder || folder->empty()) {
        return usage_error(err, "restore needs --to FOLDER");
    }
    std::int64_t version_id = 0;
    if (const auto id = value_of(*options, "--version-id")) {
        // --version-id and --to make exactly two values; --overwrite is a flag and is not counted.
        // Adding --app makes three, which is refused.
        if (options->values.size() != 2) {
            return usage_error(err, "give --version-id, or --server, --app and --as-of, not both");
        }
        std::size_t used = 0;
        try {
            version_id = std::stoll(*id, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // stoll stops at the first character it cannot use: "12x" sets `used` to 2 against a size
        // of 3. When it throws, `used` is 0, which would match an empty text, hence the separate
        // empty test.
        if (used != id->size() || id->empty()) {
            return usage_error(err, "--version-id needs a number, not " + *id);
        }
    } else {
        const auto server = value_of(*options, "--server");
        const auto app = value_of(*options, "--app");
        const auto as_of = value_of(*options, "--as-of");
        if (!server || !app || !as_of) {
            return usage_error(err, "restore needs --version-id, or --server, --app and --as-of");
        }
        // Versions come newest first from the date on, so one entry is enough.
        const CommandAnswer found =
            call("get_versions",
                 nlohmann::json{
                     {"serverName", *server}, {"appName", *app}, {"asOf", *as_of}, {"limit", 1}});
        if (!found) {
            return failed(err, found.error());
        }
        // Must come before versions[0] is read, as there may be no entry to index.
        if (!(*found)["asOfFound"].get<bool>()) {
            err << "zorvane-backup: no version of " << *app << " on " << *server << " is as old as "
                << *as_of << '\n';
            return exit_nothing_found;
        }
        version_id = (*found)["versions"][0]["version_id"].get<std::int64_t>();
    }
    const CommandAnswer saved = call(
        "save_version_copy", nlohmann::json{{"versionId", version_id},
                                            {"toFolder", *folder},
                                            {"overwrite", options->flags.contains("--overwrite")}});
    if (!saved) {
        return failed(err, saved.error());
    }
    // The path is escaped like other fields, so C:\b is printed as C:\\b and a script has to undo
    // that.
    out << field((*saved)["path"].get<std::string>()) << '\n';
    return exit_done;
}

int test_archives(std::span<const std::string> words, const CommandCaller& call, std::ostream& out,
                  std::ostream& err) {
    if (!words.empty()) {
        return usage_error(err, "test-archives takes no options");
    }
    const CommandAnswer checked = call("check_restorable", nlohmann::json::object());
    if (!checked) {
        return failed(err, checked.error());
    }
    const auto& answer = *checked;
    // The group name is both the key in the answer and the label in the first column.
    for (const char* group : {"damaged", "unreadable"}) {
        for (const auto& path : answer[group]["files"]) {
            out << group << '\t' << field(path.get<std::string>()) << '\n';
        }
    }
    // Taken from the answer's counts rather than from the lines printed, so the summary and exit
    // code do not depend on how many paths were listed.
    const auto damaged = answer["damaged"]["count"].get<std::int64_t>();
    const auto unreadable = answer["unreadable"]["count"].get<std::int64_t>();
    out << "Checked " << answer["checked"].get<std::int64_t>()
        << " files: " << answer["intact"].get<std::int64_t>() << " intact, " << damaged
        << " damaged, " << unreadable << " unreadable, "
        << answer["not_checked"].get<std::int64_t>() << " not checked\n";
    // Files not checked do not affect the exit code: 0 damaged, 0 unreadable and 3 not checked
    // gives exit_done.
    return damaged + unreadable > 0 ? exit_not_restorable : exit_done;
}

}  // namespace

bool is_script_command(std::string_view name) {
    return name == "versions" || name == "restore" || name == "test-archives";
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view script_commands_usage() {
    return usage_text;
}

int run_script_command(std::string_view name, std::span<const std::string> words,
                       const CommandCaller& call, std::ostream& out, std::ostream& err) {
    // Help counts only as the sole word; beside others it goes to the handler like any word.
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        out << "usage:\n" << usage_text;
        return exit_done;
    }
    if (name == "versions") {
        return list_versions(words, call, out, err);
    }
    if (name == "restore") {
        return restore_version(words, call, out, err);
    }
    // Any other name ends up here, so callers need to ask is_script_command first. A command added
    // there needs its own branch above.
    return test_archives(words, call, out, err);
}

}  // namespace zv

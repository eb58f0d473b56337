/*
 * Turns the argument list into a CommandLine, one option at a time, and gives the usage text.
 * parse_command_line splits each argument into option and value, and apply_option picks the parser
 * for that option and stores the result in the configuration or the data set shape. The parsers
 * return either a value or a message that names the option, and the first failure ends the parse,
 * so a half-filled CommandLine never reaches the caller. Checks that involve two options wait
 * until all arguments are read.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "text_file.h"

namespace zv::devserver {
namespace {

// The names that --fail and --stall accept. The message in parse_endpoint and the usage text spell
// out the same list by hand, so a new name has to be added in all three places.
const std::set<std::string>& endpoint_names() {
    static const std::set<std::string> names = {"auth/login", "auth/logout", "stats",
                                                "servers",    "backups",     "download"};
    return names;
}

using Result = std::expected<void, std::string>;

// Reads digits into 64 bits first and then compares with the limit of T, so a value too large for
// the target is refused instead of cut: 70000 fails for a 16-bit T. Empty text, a sign, spaces and
// trailing characters fail too. T must be an integer type no wider than 64 bits.
template <typename T>
std::expected<T, std::string> parse_number(const std::string& option, const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > std::numeric_limits<T>::max()) {
        return std::unexpected(option + ": not a number: " + text);
    }
    return static_cast<T>(value);
}

// "today" (UTC) or a date "YYYY-MM-DD" from 2000 on.
std::expected<std::chrono::sys_days, std::string> parse_day(const std::string& option,
                                                            const std::string& text) {
    using namespace std::chrono;
    if (text == "today") {
        // Rounds the current time down to the start of its UTC day.
        return floor<days>(system_clock::now());
    }
    // Built once because each way to fail below gives this same message, with the full text
    // instead of the piece that failed.
    const auto bad = std::unexpected(option + ": expected today or YYYY-MM-DD: " + text);
    // The fixed length and dash positions make the substr calls below valid and force leading
    // zeros: 2024-5-1 is refused.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return bad;
    }
    const auto y = parse_number<std::uint32_t>(option, text.substr(0, 4));
    const auto m = parse_number<std::uint32_t>(option, text.substr(5, 2));
    const auto d = parse_number<std::uint32_t>(option, text.substr(8, 2));
    if (!y || !m || !d || *y < 2000) {
        return bad;
    }
    // The three numbers can each be readable and still name no day, such as 2023-02-29; ok()
    // catches that before the conversion to a day count.
    const year_month_day date{year{static_cast<int>(*y)}, month{*m}, day{*d}};
    if (!date.ok()) {
        return bad;
    }
    return sys_days{date};
}

// Byte counts take an optional binary suffix: 64K, 16M, 1G.
std::expected<std::uint64_t, std::string> parse_size(const std::string& option,
                                                     const std::string& text) {
    std::uint64_t factor = 1;
    // A copy, so that the suffix can be cut off while the error message still shows the text as
    // given.
    std::string digits = text;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
                factor = 1ULL << 10;
                break;
            case 'M':
                factor = 1ULL << 20;
                break;
            case 'G':
                factor = 1ULL << 30;
                break;
            default:
                break;
        }
        // A factor other than 1 means that a suffix was found. Any other last character stays in
        // digits, where parse_number refuses it unless it is a digit, so a lower-case "64k" fails,
        // and so does a bare "K", which leaves no digits.
        if (factor != 1) {
            digits.pop_back();
        }
    }
    auto value = parse_number<std::uint64_t>(option, digits);
    // Dividing the limit instead of multiplying the value detects overflow before it happens.
    // "64K" gives 64 * 1024 = 65536, while for G the largest accepted count is 17179869183, as one
    // more would reach 2^64.
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / factor) {
        return std::unexpected(option + ": not a size: " + text);
    }
    return *value * factor;
}

// Returns the name unchanged when it is known; option only serves the message, as two options
// share this check.
std::expected<std::string, std::string> parse_endpoint(const std::string& option,
                                                       const std::string& text) {
    if (endpoint_names().count(text) == 0) {
        return std::unexpected(option + ": unknown endpoint " + text +
                               " (auth/login, auth/logout, stats, servers, backups, download)");
    }
    return text;
}

// ENDPOINT:STATUS:BODY; the body is everything after the second colon. A body
// that is not JSON is served as text/html, the usual shape of a proxy's error page.
std::expected<Faults::CannedAnswer, std::string> parse_fail(const std::string& text) {
    const auto first = text.find(':');
    // Without a first colon, second is npos as well, so the one test below covers both missing
    // colons.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) {
        return std::unexpected("--fail: expected ENDPOINT:STATUS:BODY");
    }
    Faults::CannedAnswer canned;
    auto endpoint = parse_endpoint("--fail", text.substr(0, first));
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    canned.endpoint = *endpoint;
    // The status lies strictly between the colons. For "stats:503:busy: retry" they are at 5 and
    // 9, so the length is 9 - 5 - 1 = 3, and the body keeps its own colon.
    auto status = parse_number<int>("--fail", text.substr(first + 1, second - first - 1));
    if (!status || *status < 100 || *status > 599) {
        return std::unexpected("--fail: status must be 100 to 599");
    }
    canned.status = *status;
    canned.body = text.substr(second + 1);
    // accept only checks the syntax and does not throw. An empty body is not JSON, so it is
    // labelled text/html too.
    if (!nlohmann::json::accept(canned.body)) {
        canned.content_type = "text/html";
    }
    return canned;
}

// A JSON object with any of: host, port, username, password, token_lifetime_seconds.
Result apply_settings(const std::string& path, Config& config) {
    const auto text = read_text_file(path);
    if (!text) {
        return std::unexpected("--settings: cannot read " + path);
    }
    // Both parse and value can throw: the first on malformed text, the second when the top level
    // is not an object or a member has a type that does not convert. Members stored before the
    // throw do no harm, as the error makes parse_command_line drop the whole result.
    try {
        const nlohmann::json j = nlohmann::json::parse(*text);
        // The current value is passed as the default, so a member absent from the file keeps what
        // an earlier option, or the built-in default, had set.
        config.host = j.value("host", config.host);
        config.port = j.value("port", config.port);
        config.username = j.value("username", config.username);
        config.password = j.value("password", config.password);
        config.token_lifetime_seconds =
            j.value("token_lifetime_seconds", config.token_lifetime_seconds);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("--settings: invalid " + path + ": " + e.what());
    }
    return {};
}

// Moves a parsed value into out, or passes the message on and leaves out as it was. T is deduced
// from both arguments, so the number type named at a call must be exactly the type of the variable
// it fills, or the call does not compile.
template <typename T>
Result assign(std::expected<T, std::string> parsed, T& out) {
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    out = std::move(*parsed);
    return {};
}

// Applies one option that takes a value. A branch that can fail returns its message; the others
// fall through to the empty success at the end. Options without a value are handled in
// parse_command_line and are unknown here, so "--ignore-range=1" is refused.
Result apply_option(const std::string& option, const std::string& value, CommandLine& cl) {
    Config& c = cl.config;
    DataSetShape& s = cl.shape;
    if (option == "--host") {
        c.host = value;
    } else if (option == "--port") {
        std::uint16_t port = 0;
        // The 16-bit type sets the accepted range to 0 to 65535; anything above is reported as not
        // a number.
        if (auto r = assign(parse_number<std::uint16_t>(option, value), port); !r) {
            return r;
        }
        c.port = port;
    } else if (option == "--user") {
        c.username = value;
    } else if (option == "--password") {
        c.password = value;
    } else if (option == "--token-lifetime") {
        return assign(parse_number<std::uint32_t>(option, value), c.token_lifetime_seconds);
    } else if (option == "--settings") {
        return apply_settings(value, c);
    } else if (option == "--seed") {
        return assign(parse_number<std::uint64_t>(option, value), s.seed);
    } else if (option == "--servers") {
        return assign(parse_number<std::uint32_t>(option, value), s.servers);
    } else if (option == "--apps") {
        return assign(parse_number<std::uint32_t>(option, value), s.apps_per_server);
    } else if (option == "--days") {
        return assign(parse_number<std::uint32_t>(option, value), s.days);
    } else if (option == "--until") {
        auto last = parse_day(option, value);
        if (!last) {
            return std::unexpected(last.error());
        }
        s.last_day = *last;
    } else if (option == "--versions-per-day") {
        return assign(parse_number<std::uint32_t>(option, value), s.versions_per_day);
    } else if (option == "--min-size") {
        return assign(parse_size(option, value), s.min_file_size);
    } else if (option == "--max-size") {
        return assign(parse_size(option, value), s.max_file_size);
    } else if (option == "--data-dir") {
        cl.data_dir = value;
    } else if (option == "--write-data-dir") {
        cl.write_data_dir = value;
    } else if (option == "--fail") {
        auto canned = parse_fail(value);
        if (!canned) {
            return std::unexpected(canned.error());
        }
        // Appended, not replaced, so each --fail adds an answer in the order given.
        c.faults.canned.push_back(std::move(*canned));
    } else if (option == "--drop-after") {
        std::uint64_t bytes = 0;
        if (auto r = assign(parse_size(option, value), bytes); !r) {
            return r;
        }
        c.faults.drop_download_after_bytes = bytes;
    } else if (option == "--stall") {
        const auto colon = value.find(':');
        // Without a colon, substr(0, npos) is the whole value, and stall_seconds keeps what it
        // held before.
        auto endpoint = parse_endpoint(option, value.substr(0, colon));
        if (!endpoint) {
            return std::unexpected(endpoint.error());
        }
        c.faults.stall_endpoint = *endpoint;
        if (colon != std::string::npos) {
            return assign(parse_number<std::uint32_t>(option, value.substr(colon + 1)),
                          c.faults.stall_seconds);
        }
    } else if (option == "--rate") {
        std::uint64_t bytes = 0;
        if (auto r = assign(parse_size(option, value), bytes); !r) {
            return r;
        }
        // Zero is checked on the local variable, before anything is stored in the faults.
        if (bytes == 0) {
            return std::unexpected("--rate: must be at least 1 byte a second");
        }
        c.faults.download_bytes_per_second = bytes;
    } else if (option == "--latency-ms") {
        return assign(parse_number<std::uint32_t>(option, value), c.latency_ms);
    } else if (option == "--wrong-hash") {
        // A comma-separated list of version ids.
        for (std::size_t start = 0; start <= value.size();) {
            const auto comma = std::min(value.find(',', start), value.size());
            auto id = parse_number<std::uint64_t>(option, value.substr(start, comma - start));
            if (!id) {
                return std::unexpected(id.error());
            }
            // Ids from repeated options add up in the same collection.
            c.faults.wrong_hash_versions.insert(*id);
            start = comma + 1;
        }
    } else if (option == "--stall-after-bytes") {
        return assign(parse_size(option, value), c.faults.stall_after_bytes);
    } else {
        return std::unexpected("unknown option " + option);
    }
    return {};
}

}  // namespace

// Walks the arguments by index because an option may consume the one after it. The options without
// a value are matched first, since the code below would otherwise take the next argument as
// theirs.
std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a bad argument later in the list still makes the
            // result an error.
            cl.help = true;
            continue;
        }
        if (arg == "--duplicate-members") {
            cl.config.faults.duplicate_members = true;
            continue;
        }
        if (arg == "--ignore-range") {
            cl.config.faults.ignore_range = true;
            continue;
        }
        // Both "--option value" and "--option=value".
        std::string option = arg;
        std::string value;
        // Splits at the first equals sign, so the value may contain more of them: "--user=a=b"
        // gives the value "a=b". An empty value, as in "--user=", is passed on as it is.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (arg.starts_with("--") && i + 1 < args.size()) {
            // The increment makes the loop skip the value. The next argument is taken whatever it
            // looks like, even when it starts with two dashes.
            value = args[++i];
        } else if (arg.starts_with("--")) {
            return std::unexpected(arg + ": missing value");
        } else {
            return std::unexpected("unexpected argument " + arg);
        }
        if (auto applied = apply_option(option, value, cl); !applied) {
            return std::unexpected(applied.error());
        }
    }
    // The days counted back from --until stay in years written with four digits.
    constexpr std::uint32_t days_from_year_1000_to_2000 = 365'242;
    // parse_day accepts no day before 2000, so this limit, 1000 years of 365 days plus 242 leap
    // days, keeps the first day in year 1000 or later. The check has to follow the loop, as --days
    // and --until can come in either order.
    if (cl.shape.last_day && cl.shape.days > days_from_year_1000_to_2000) {
        return std::unexpected("--days: too many days before --until");
    }
    // Compared only now because one option alone may pass the other's default for a moment:
    // "--min-size 1M --max-size 2M" is valid as a pair.
    if (cl.shape.min_file_size > cl.shape.max_file_size) {
        return std::unexpected("--min-size: larger than --max-size");
    }
    return cl;
}

// The defaults shown are plain text, not read from the structures that hold them, so a changed
// default or a new option needs an edit here too.
std::string usage_text() {
    return R"(Usage: zorvane-devserver [OPTION]...
A stand-in for the central backup server's desktop API, for tests, the demo and
benchmarks. Prints "listening on http://HOST:PORT" once it accepts connections,
then serves until SIGINT or SIGTERM.

Server:
  --host HOST               address to bind (default 127.0.0.1)
  --port PORT               port to bind; 0 lets the system choose (default 0)
  --user NAME               user name accepted by sign-in (default demo)
  --password TEXT           password accepted by sign-in (default demo-password)
  --token-lifetime SECONDS  lifetime of issued tokens (default 86400)
  --settings FILE           JSON object with any of host, port, username, password,
                            token_lifetime_seconds (later options win)
Data set (generated from a seed unless --data-dir is given):
  --seed N                  (default 1)
  --servers N               monitored servers (default 3)
  --apps N                  applications per server, at most 8 (default 2)
  --days N                  days of backups, from 2024-05-01 (default 3)
  --until DAY               the days of backups end on DAY instead: today (UTC)
                            or YYYY-MM-DD, so that backups are recent
  --versions-per-day N      versions per application and day (default 2)
  --min-size BYTES          smallest file; suffix K, M or G allowed (default 1K)
  --max-size BYTES          largest file (default 64K)
  --data-dir DIR            serve DIR/data.json instead of a generated set
  --write-data-dir DIR      also write the data set to DIR/data.json
Faults:
  --fail ENDPOINT:STATUS:BODY  answer ENDPOINT with STATUS and BODY (served as
                            text/html when BODY is not JSON); repeatable
  --drop-after BYTES        downloads close the connection after BYTES of the body
  --stall ENDPOINT[:SECONDS]  send nothing for SECONDS (default 3600)
  --stall-after-bytes BYTES downloads stall after BYTES of the body (default 0)
  --duplicate-members       answers write their "data" member twice
  --rate BYTES_PER_SECOND   downloads send at most this many bytes a second
                            (suffix K, M or G allowed)
  --latency-ms N            answer every request N milliseconds late, as a
                            distant server would (default 0)
  --wrong-hash ID[,ID...]   list these versions with a wrong file_hash (a
                            well-formed SHA-256 that is not their content's);
                            repeatable
  --ignore-range            downloads ignore "Range" and send everything (200)
ENDPOINT is one of auth/login, auth/logout, stats, servers, backups, download.
  --help                    this text
)";
}

}  // namespace zv::devserver

#include "restore/sqlite_file_check.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zv {
namespace {

constexpr std::size_t header_bytes = 100;

std::uint32_t big_endian(const std::array<char, header_bytes>& header, std::size_t at,
                         std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value = (value << 8U) | static_cast<unsigned char>(header[at + i]);
    }
    return value;
}

// The bytes the header says the database holds, when it says it: the page
// count at offset 28 is valid only while the "version valid for" number (92)
// equals the change counter (24), as SQLite itself reads it.
std::optional<std::uint64_t> bytes_in_header(const std::array<char, header_bytes>& header) {
    std::uint64_t page_size = big_endian(header, 16, 2);
    if (page_size == 1) {
        page_size = 65536;
    }
    const std::uint32_t pages = big_endian(header, 28, 4);
    if (pages == 0 || big_endian(header, 92, 4) != big_endian(header, 24, 4)) {
        return std::nullopt;
    }
    return page_size * pages;
}

// A file name in a URI: '%', '?' and '#' would end or change it.
std::string uri_of(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            constexpr std::string_view hex = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            uri.push_back('%');
            uri.push_back(hex[byte >> 4U]);
            uri.push_back(hex[byte & 0x0FU]);
        } else {
            uri.push_back(c);
        }
    }
    return uri + "?mode=ro&immutable=1";
}

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Asked every few thousand steps of SQLite's machine: non-zero interrupts it.
int stop_asked(void* stop) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

RestorableVerdict check_sqlite_file(const ReadableFile& file, const std::stop_token& stop) {
    std::array<char, header_bytes> header{};
    const auto got = file.read_at(0, header);
    if (!got || *got < header.size()) {
        return damaged_verdict("SQLite database ends early");
    }
    if (const auto bytes = bytes_in_header(header); bytes && *bytes > file.size()) {
        return damaged_verdict("SQLite database ends early");
    }
    sqlite3* opened = nullptr;
    const int open_result = sqlite3_open_v2(
        uri_of(file.path_without_links()).c_str(), &opened,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        nullptr);
    const std::unique_ptr<sqlite3, ConnectionCloser> db(opened);
    if (open_result != SQLITE_OK) {
        return damaged_verdict("SQLite database cannot be opened");
    }
    constexpr int steps_between_asks = 10000;
    sqlite3_progress_handler(db.get(), steps_between_asks, stop_asked,
                             const_cast<std::stop_token*>(&stop));
    sqlite3_stmt* prepared = nullptr;
    // One fault is enough to say so; the rest would only cost time.
    const int prepare_result =
        sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check(1)", -1, &prepared, nullptr);
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> check(prepared);
    if (prepare_result != SQLITE_OK) {
        return damaged_verdict("SQLite database fails its integrity check");
    }
    if (sqlite3_step(check.get()) != SQLITE_ROW) {
        return damaged_verdict("SQLite database fails its integrity check");
    }
    const unsigned char* answer = sqlite3_column_text(check.get(), 0);
    if (answer == nullptr || std::string_view(reinterpret_cast<const char*>(answer)) != "ok") {
        return damaged_verdict("SQLite database fails its integrity check");
    }
    return intact_verdict();
}

}  // namespace zv

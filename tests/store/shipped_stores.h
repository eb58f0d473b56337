#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::testing {

// A shape in which a release made before schema versions left local.db. Those
// releases ran their schema at every open and added what a file lacked, so a
// store holds the parts of the release that made it and of each release that
// opened it since. Built from the literal SQL those releases ran.
struct ShippedShape {
    std::string_view name;
    std::vector<std::string_view> made;        // run on the empty file, in order
    std::vector<std::string_view> after_rows;  // run once the rows are in (a later open)
    bool origin = false;                       // rows are written with their origin
    bool failure_lines = false;                // sync_log_failures
    bool failure_files = false;                // sync_log_failure_files
    int files = 40;                            // synced files it holds
};

// Every shape: each release's new store, and the upgrades that left traces of
// their own (a table rebuilt for its origin, the first search index's
// triggers kept, an index still being filled).
[[nodiscard]] std::span<const ShippedShape> shipped_shapes();

// The first release's store: the most a migration has to do.
[[nodiscard]] const ShippedShape& first_release_shape();

// The server its rows' origin comes from, as a release configured it (with a
// trailing "/", which an origin drops), and the origin that gives.
inline constexpr std::string_view shipped_server_url = "https://backup.example/";
inline constexpr std::string_view shipped_origin = "https://backup.example";

// Makes a store of `shape` at `path` (in WAL mode, as every release left it)
// holding `files` synced files with ids with gaps and a sequence above the
// highest id (rows were deleted), three runs (one unfinished) with ids with
// gaps, their failure lines and files where the shape has those tables, and
// the configuration. Rows of a store with origins belong to two servers.
// Fails the test on any SQL failure.
void make_shipped_store(const std::filesystem::path& path, const ShippedShape& shape, int files);
inline void make_shipped_store(const std::filesystem::path& path, const ShippedShape& shape) {
    make_shipped_store(path, shape, shape.files);
}

}  // namespace zv::testing

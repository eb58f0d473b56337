#pragma once

#include <cstdint>
#include <string_view>

namespace zv {

// The search index of synced_files: a trigram full-text index over file_name,
// server_name and app_name, so that finding a piece of text anywhere in those
// names looks up the rows that hold its trigrams instead of reading a million
// rows. The index stores no text of its own (it reads synced_files for that)
// and keeps no positions (detail=none), which keeps it small; triggers keep it
// in step with every insert, delete and change of a name, also the delete that
// INSERT OR REPLACE makes (recursive_triggers is on for every connection).
//
// Made by LocalDb::open, in one transaction, whenever the file lacks the table
// or one of its triggers. A store of up to search_index_at_once_rows files has
// the index built from its rows there and then; a larger one (building it
// takes about a minute and a half at a million files) gets it empty, with
// its rows marked as still to be added (synced_search_fill: ids next_id to
// last_id), which fill_search_index_step adds in steps while the program
// runs. The triggers leave rows of that range alone (the fill adds them as
// they are then), so every row is in the index exactly once; searches do not
// use the index until synced_search_fill is empty.
inline constexpr std::int64_t search_index_at_once_rows = 10000;

inline constexpr std::string_view synced_search_present =
    "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('synced_search', "
    "'synced_search_after_insert', 'synced_search_after_delete', "
    "'synced_search_after_update')";
inline constexpr std::int64_t synced_search_object_count = 4;

inline constexpr std::string_view synced_search_batch = R"sql(
DROP TRIGGER IF EXISTS synced_search_after_insert;
DROP TRIGGER IF EXISTS synced_search_after_delete;
DROP TRIGGER IF EXISTS synced_search_after_update;
DROP TABLE IF EXISTS synced_search;
CREATE VIRTUAL TABLE synced_search USING fts5(
    file_name, server_name, app_name,
    content = 'synced_files', content_rowid = 'id',
    tokenize = 'trigram', detail = 'none');
DELETE FROM synced_search_fill;
INSERT INTO synced_search_fill (id, next_id, last_id)
    SELECT 1, MIN(id), MAX(id) FROM synced_files HAVING COUNT(*) > 0;
INSERT INTO synced_search (rowid, file_name, server_name, app_name)
    SELECT id, file_name, server_name, app_name FROM synced_files
    WHERE (SELECT file_count FROM synced_totals WHERE id = 1) <= 10000;
DELETE FROM synced_search_fill
    WHERE (SELECT file_count FROM synced_totals WHERE id = 1) <= 10000;
CREATE TRIGGER synced_search_after_insert AFTER INSERT ON synced_files
WHEN NOT EXISTS (SELECT 1 FROM synced_search_fill WHERE new.id BETWEEN next_id AND last_id)
BEGIN
    INSERT INTO synced_search (rowid, file_name, server_name, app_name)
        VALUES (new.id, new.file_name, new.server_name, new.app_name);
END;
CREATE TRIGGER synced_search_after_delete AFTER DELETE ON synced_files
WHEN NOT EXISTS (SELECT 1 FROM synced_search_fill WHERE old.id BETWEEN next_id AND last_id)
BEGIN
    INSERT INTO synced_search (synced_search, rowid, file_name, server_name, app_name)
        VALUES ('delete', old.id, old.file_name, old.server_name, old.app_name);
END;
CREATE TRIGGER synced_search_after_update AFTER UPDATE OF file_name, server_name, app_name
    ON synced_files
WHEN NOT EXISTS (SELECT 1 FROM synced_search_fill WHERE old.id BETWEEN next_id AND last_id)
BEGIN
    INSERT INTO synced_search (synced_search, rowid, file_name, server_name, app_name)
        VALUES ('delete', old.id, old.file_name, old.server_name, old.app_name);
    INSERT INTO synced_search (rowid, file_name, server_name, app_name)
        VALUES (new.id, new.file_name, new.server_name, new.app_name);
END;
)sql";
static_assert(synced_search_batch.find("<= 10000") != std::string_view::npos &&
                  search_index_at_once_rows == 10000,
              "the batch builds at once up to search_index_at_once_rows files");

}  // namespace zv

#pragma once

// What each record held before the changes of its latest second, and whether the cloud settled
// that second (ChangeBases): kept across restarts, one row per record. Shared by the schema of a
// new database and the step that adds it to an older one.
namespace ChangeBaseSql {

inline constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS change_base (table_name TEXT NOT NULL, uuid TEXT NOT NULL, time INTEGER NOT NULL, before TEXT NOT NULL, settled_at INTEGER, PRIMARY KEY (table_name, uuid)) WITHOUT ROWID)sql",
};

inline constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS change_base)sql",
};

} // namespace ChangeBaseSql

#pragma once

// Which of the records' latest versions this terminal made itself (ChangeBases::Latest), and
// since when the bases are kept at all: a record's second from before then has no note, and a
// tie of it is not this terminal's to settle. Shared by the schema of a new database and the
// step that adds them to an older one.
namespace OwnChangeSql {

inline constexpr const char *kUp[] = {
    R"sql(ALTER TABLE change_base ADD COLUMN own_at INTEGER)sql",
    R"sql(CREATE TABLE IF NOT EXISTS change_base_since (id INTEGER PRIMARY KEY CHECK (id = 1), since INTEGER NOT NULL))sql",
    R"sql(INSERT OR IGNORE INTO change_base_since (id, since) VALUES (1, CAST(strftime('%s', 'now') AS INTEGER)))sql",
};

inline constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS change_base_since)sql",
    R"sql(ALTER TABLE change_base DROP COLUMN own_at)sql",
};

} // namespace OwnChangeSql

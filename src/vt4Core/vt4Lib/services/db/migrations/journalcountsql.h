#pragma once

// The unsent rows of both journal tables, kept in `journal_unsent` by triggers in the same
// transaction as the rows themselves: reading the count costs the same however long the
// journal is, and it can never drift from the rows. Shared by the schema of a new database and
// the step that adds it to an older one; the count starts from the rows already there.
namespace JournalCountSql {

inline constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS journal_unsent (id INTEGER PRIMARY KEY CHECK (id = 1), count INTEGER NOT NULL))sql",
    R"sql(INSERT OR REPLACE INTO journal_unsent (id, count) VALUES (1, (SELECT count(*) FROM sync WHERE is_sync = 0) + (SELECT count(*) FROM http_sync WHERE is_sync = 0)))sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS sync_unsent_insert AFTER INSERT ON sync WHEN NEW.is_sync = 0 BEGIN UPDATE journal_unsent SET count = count + 1 WHERE id = 1; END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS sync_unsent_delete AFTER DELETE ON sync WHEN OLD.is_sync = 0 BEGIN UPDATE journal_unsent SET count = count - 1 WHERE id = 1; END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS sync_unsent_update AFTER UPDATE OF is_sync ON sync WHEN (OLD.is_sync = 0) IS NOT (NEW.is_sync = 0) BEGIN UPDATE journal_unsent SET count = count + (NEW.is_sync = 0) - (OLD.is_sync = 0) WHERE id = 1; END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS http_sync_unsent_insert AFTER INSERT ON http_sync WHEN NEW.is_sync = 0 BEGIN UPDATE journal_unsent SET count = count + 1 WHERE id = 1; END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS http_sync_unsent_delete AFTER DELETE ON http_sync WHEN OLD.is_sync = 0 BEGIN UPDATE journal_unsent SET count = count - 1 WHERE id = 1; END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS http_sync_unsent_update AFTER UPDATE OF is_sync ON http_sync WHEN (OLD.is_sync = 0) IS NOT (NEW.is_sync = 0) BEGIN UPDATE journal_unsent SET count = count + (NEW.is_sync = 0) - (OLD.is_sync = 0) WHERE id = 1; END)sql",
};

inline constexpr const char *kDown[] = {
    R"sql(DROP TRIGGER IF EXISTS sync_unsent_insert)sql",
    R"sql(DROP TRIGGER IF EXISTS sync_unsent_delete)sql",
    R"sql(DROP TRIGGER IF EXISTS sync_unsent_update)sql",
    R"sql(DROP TRIGGER IF EXISTS http_sync_unsent_insert)sql",
    R"sql(DROP TRIGGER IF EXISTS http_sync_unsent_delete)sql",
    R"sql(DROP TRIGGER IF EXISTS http_sync_unsent_update)sql",
    R"sql(DROP TABLE IF EXISTS journal_unsent)sql",
};

// The unsent rows of both tables, counted from the rows.
inline constexpr const char *kUnsentRows =
    "SELECT (SELECT count(*) FROM sync WHERE is_sync = 0) + (SELECT count(*) FROM http_sync WHERE is_sync = 0)";

// The six triggers above, by name.
inline constexpr const char *kTriggers[] = {
    "sync_unsent_insert",      "sync_unsent_delete",      "sync_unsent_update",
    "http_sync_unsent_insert", "http_sync_unsent_delete", "http_sync_unsent_update",
};

// The unsent rows of each journal table alone, in id order: whether any is left (asked before a
// quit or a removal) and the next batch to send are read without walking the sent rows, and
// the count is taken from the rows in one pass over them. Ids only grow, so a new row's entry
// goes at the end.
inline constexpr const char *kUnsentIndexUp[] = {
    R"sql(CREATE INDEX IF NOT EXISTS sync_unsent ON sync (id) WHERE is_sync = 0)sql",
    R"sql(CREATE INDEX IF NOT EXISTS http_sync_unsent ON http_sync (id) WHERE is_sync = 0)sql",
};

inline constexpr const char *kUnsentIndexDown[] = {
    R"sql(DROP INDEX IF EXISTS sync_unsent)sql",
    R"sql(DROP INDEX IF EXISTS http_sync_unsent)sql",
};

} // namespace JournalCountSql

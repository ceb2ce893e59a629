#pragma once

// The order of each record's latest version within its second, and the waiters' rows taken in
// that second (ChangeBases): one place's quick changes keep the clock's second and follow one
// another beside it. Shared by the schema of a new database and the step that adds them to an
// older one; an entry an older version wrote is the first of its second.
namespace ChangeOrderSql {

inline constexpr const char *kUp[] = {
    R"sql(ALTER TABLE change_base ADD COLUMN seq INTEGER NOT NULL DEFAULT 0)sql",
    R"sql(ALTER TABLE change_base ADD COLUMN own_rows TEXT)sql",
};

inline constexpr const char *kDown[] = {
    R"sql(ALTER TABLE change_base DROP COLUMN own_rows)sql",
    R"sql(ALTER TABLE change_base DROP COLUMN seq)sql",
};

} // namespace ChangeOrderSql

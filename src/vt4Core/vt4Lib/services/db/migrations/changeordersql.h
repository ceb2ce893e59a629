#pragma once

// What each record's latest second holds (ChangeBases): every change of it seen, the version the
// record holds, the ones that tie with it and lost, this terminal's own latest and the waiters'
// rows taken; and this database's place among the point's, which names its changes (kept with
// the notes' other setting, since when they are kept). Shared by
// the schema of a new database and the step that adds them to an older one; an entry an older
// version wrote knows its second's base only.
namespace ChangeOrderSql {

inline constexpr const char *kUp[] = {
    R"sql(ALTER TABLE change_base ADD COLUMN versions TEXT)sql",
    R"sql(ALTER TABLE change_base_since ADD COLUMN place TEXT)sql",
    R"sql(UPDATE change_base_since SET place = lower(hex(randomblob(8))) WHERE place IS NULL)sql",
};

inline constexpr const char *kDown[] = {
    R"sql(ALTER TABLE change_base_since DROP COLUMN place)sql",
    R"sql(ALTER TABLE change_base DROP COLUMN versions)sql",
};

} // namespace ChangeOrderSql

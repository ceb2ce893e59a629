#pragma once

#include <QString>

// The data folder and the SQLite files in it hold PIN codes, tokens and the broker password:
// only the user the program runs as may read them.
namespace PrivateFiles {

// Makes `folder` (and missing parents) and leaves it 0700. False when it cannot be made.
bool makeFolder(const QString &folder);

// Readies a SQLite file before it is opened: its folder exists (made 0700 when new, tightened
// when it is the program's data folder), the file exists and is 0600, and its -wal, -shm and
// -journal files are 0600 when present. SQLite gives the files it creates later the mode of
// the database file.
void prepareDatabaseFile(const QString &path);

} // namespace PrivateFiles

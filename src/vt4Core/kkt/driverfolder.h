#pragma once

#include <QString>

namespace Kkt {

// The folder that register driver libraries are loaded from, for the whole process. Only an
// absolute path is taken: a library found relative to wherever the program was started
// could be anyone's. Never set from a register row, which peers and the cloud can write.
// Defaults to the program's own folder.
QString driverFolder();
// False (and logged) for an empty or relative path; the folder stays as it was.
bool setDriverFolder(const QString &folder);

// The library at `path` (absolute) as the one file to load, every link resolved, when nobody
// but its owner can change it: the library and its folder are owned by this program's user
// or root and are writable by no one else. Otherwise empty: `refused` (when given) tells a
// library that is there but refused, which is logged critical, from one that is missing.
QString trustedLibraryPath(const QString &path, bool *refused = nullptr);

// Loads exactly the file trustedLibraryPath() allows: no other name, suffix or subfolder is
// tried. The library stays loaded for the life of the process. Null when it is refused,
// missing or cannot be loaded; `error` (when given) tells why.
void *loadDriverLibrary(const QString &path, QString *error = nullptr, bool *refused = nullptr);
// The address of an export of a loaded driver library, or null.
void *driverSymbol(void *library, const char *name);

} // namespace Kkt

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

} // namespace Kkt

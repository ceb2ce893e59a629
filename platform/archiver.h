#pragma once

#include <QString>

namespace Platform {

// Packs one file into a zip archive with "zip -j -q <archive> <file>", started with an
// argument list (never through a shell, so no name is ever taken for a command). Returns
// the archiver's exit code: 0 means the archive is ready. Returns -1 when the archiver
// cannot be started, crashes, or runs past timeoutMs (it is then killed and a partial
// archive removed). Blocks the calling thread: run it off the main thread.
int zipFile(const QString &archive, const QString &file, int timeoutMs = 30000,
            const QString &program = QStringLiteral("zip"));

} // namespace Platform

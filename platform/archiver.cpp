/*
 * Runs an external zip program on one file and waits for it, reducing every outcome without an
 * exit code to -1.
 */
#include "archiver.h"

#include <QFile>
#include <QProcess>

namespace Platform {

int zipFile(const QString &archive, const QString &file, int timeoutMs, const QString &program)
{
    // Taken before the start: after a timeout, only an archive that was not there before may go.
    const bool existed = QFile::exists(archive);
    QProcess zip;
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start(program, {QStringLiteral("-j"), QStringLiteral("-q"), archive, file});
    if (!zip.waitForStarted())
        return -1;
    if (!zip.waitForFinished(timeoutMs)) {
        zip.kill();
        zip.waitForFinished();
        if (!existed)
            QFile::remove(archive);
        return -1;
    }
    if (zip.exitStatus() != QProcess::NormalExit)
        return -1;
    return zip.exitCode();
}

} // namespace Platform

#include "updatetestsupport.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifndef VT_TEST_PROGRAM_BIN
#error "VT_TEST_PROGRAM_BIN must name the stand-in program"
#endif
#ifndef VT_UPDATE_RUNNER_BIN
#error "VT_UPDATE_RUNNER_BIN must name the installer runner"
#endif

namespace UpdateTest {

QString sevenZip()
{
    return QStringLiteral("/usr/bin/7za");
}

QString runnerPath()
{
    return buildPath(VT_UPDATE_RUNNER_BIN);
}

// Entries, and a relative archive path, resolve against the folder because it is the process's
// working directory. A failed start, a run over 60 seconds, a crash or a nonzero exit code all
// give false.
bool makeArchive(const QString &archive, const QString &folder, const QStringList &entries, const QStringList &switches)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(sevenZip(), QStringList{QStringLiteral("a"), QStringLiteral("-bd")} + switches
                                  + QStringList{archive} + entries);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString snapshot(const QString &folder)
{
    QStringList lines;
    // Hidden and System are needed to list dot files and broken links too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(folder).relativeFilePath(path);
        if (name == QLatin1String("starts.log") || name == QLatin1String("hold"))
            continue;
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be listed as a folder.
        if (info.isSymLink())
            lines << name + QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            lines << name + QLatin1Char('/');
        else
            lines << name + QLatin1Char(' ') + sha1Of(path);
    }
    // QDirIterator promises no order, so sorting makes equal folders give equal strings.
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

// The steps stop at the first failure, which isValid() then reports. QFile::copy() carries the
// permissions over, so the copy stays executable.
ProgramFolder::ProgramFolder(const QByteArray &version)
{
    // starts.log exists from the start, so a program folder made read-only still records.
    m_valid = m_dir.isValid() && QFile::copy(buildPath(VT_TEST_PROGRAM_BIN), executable())
        && writeFile(filePath(QStringLiteral("version.txt")), version + '\n')
        && writeFile(filePath(QStringLiteral("starts.log")), QByteArray());
}

void ProgramFolder::hold(bool held)
{
    if (held)
        writeFile(filePath(QStringLiteral("hold")), QByteArray());
    else
        QFile::remove(filePath(QStringLiteral("hold")));
}

QList<QStringList> ProgramFolder::starts() const
{
    QList<QStringList> starts;
    const QList<QByteArray> lines = readFile(filePath(QStringLiteral("starts.log"))).split('\n');
    for (const QByteArray &line : lines) {
        // The newline ending the last record leaves an empty piece after the split. A line "old",
        // tab, "-x" becomes {"old", "-x"}.
        if (!line.isEmpty())
            starts << QString::fromUtf8(line).split(QLatin1Char('\t'));
    }
    return starts;
}

} // namespace UpdateTest

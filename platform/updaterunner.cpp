#include "updaterunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#ifndef VT_7ZA
#define VT_7ZA "/usr/bin/7za"
#endif

namespace Platform::UpdateRunner {

namespace {

constexpr int kPollMs = 500;
constexpr int kSevenZipTimeoutMs = 30 * 60 * 1000;

void report(const QString &line)
{
    std::fprintf(stderr, "[UPDATE-RUNNER] %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Alive and not a zombie waiting for its parent.
bool isRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z')
            return false;
    }
    return true;
}

bool waitForExit(qint64 pid, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (isRunning(pid)) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

bool isSafeArchiveName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+\\.7z$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

bool isDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    return pattern.match(text).hasMatch();
}

QString sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Present even as a dangling symbolic link.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

struct SevenZip
{
    int exitCode = -1;
    QByteArray output;
};

SevenZip sevenZip(const QString &program, const QStringList &arguments)
{
    SevenZip result;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return result;
    if (!process.waitForFinished(kSevenZipTimeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    result.output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// Every entry of the listing must be a relative path that stays where it is unpacked. A line
// that is not "key = value" may be the rest of a name holding a line feed: refused as well.
QString checkListing(const QByteArray &listing)
{
    const QStringList lines = QString::fromUtf8(listing).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!line.contains(QLatin1String(" = ")))
            return QStringLiteral("unexpected listing line");
        if (!line.startsWith(QLatin1String("Path = ")))
            continue;
        const QString path = line.mid(7);
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
            return QStringLiteral("absolute path ") + path;
        const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
        if (parts.contains(QLatin1String("..")))
            return QStringLiteral("path leading outside ") + path;
    }
    return QString();
}

// Symbolic links may point only inside the unpacked tree, which becomes the program folder.
QString checkTree(const QString &root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (!info.isSymLink())
            continue;
        QByteArray target(4096, '\0');
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return QStringLiteral("unreadable link ") + path;
        target.truncate(length);
        const QString text = QFile::decodeName(target);
        const QString resolved = QDir::cleanPath(QDir::isAbsolutePath(text) ? text : info.absolutePath() + QLatin1Char('/') + text);
        if (!isInside(resolved, root) && !isInside(resolved, canonicalRoot))
            return QStringLiteral("link leading outside ") + path;
        if (info.exists() && !isInside(info.canonicalFilePath(), canonicalRoot))
            return QStringLiteral("link leading outside ") + path;
    }
    return QString();
}

QStringList topLevel(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Renames that can be undone in reverse order.
class Journal
{
public:
    bool move(const QString &from, const QString &to)
    {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return false;
        m_moves.append({from, to});
        return true;
    }
    // True when everything is back where it was.
    bool undo()
    {
        bool complete = true;
        for (auto it = m_moves.crbegin(); it != m_moves.crend(); ++it) {
            if (::rename(QFile::encodeName(it->second).constData(), QFile::encodeName(it->first).constData()) != 0) {
                report(QStringLiteral("op=rollback status=error path=") + it->first);
                complete = false;
            }
        }
        m_moves.clear();
        return complete;
    }

private:
    QList<QPair<QString, QString>> m_moves;
};

void writeOutcome(const Request &request, const QString &error)
{
    QJsonObject outcome{{QStringLiteral("status"), error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error")}};
    if (!error.isEmpty())
        outcome.insert(QStringLiteral("message"), error);
    QSaveFile file(QFileInfo(request.archiveFolder).absolutePath() + QLatin1Char('/') + QLatin1String(OutcomeFile));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(outcome).toJson()) < 0 || !file.commit())
        report(QStringLiteral("op=outcome status=error"));
}

bool restart(const Request &request)
{
    const bool started = QProcess::startDetached(request.executable, request.arguments,
                                                 QFileInfo(request.executable).absolutePath());
    report(QStringLiteral("op=restart status=") + (started ? QStringLiteral("ok") : QStringLiteral("error")));
    return started;
}

} // namespace

bool parse(const QStringList &arguments, Request *request, QString *error)
{
    Request parsed;
    parsed.sevenZip = QStringLiteral(VT_7ZA);
    qsizetype i = 0;
    const auto number = [&](int *value) {
        bool ok = false;
        *value = i + 1 < arguments.size() ? arguments.at(i + 1).toInt(&ok) : 0;
        i += 2;
        return ok && *value >= 0;
    };
    while (i < arguments.size() && arguments.at(i).startsWith(QLatin1String("--")) && arguments.at(i) != QLatin1String("--")) {
        const QString option = arguments.at(i);
        bool ok = false;
        if (option == QLatin1String("--wait-ms"))
            ok = number(&parsed.waitMs);
        else if (option == QLatin1String("--exit-wait-ms"))
            ok = number(&parsed.exitWaitMs);
        if (!ok) {
            *error = QStringLiteral("bad option ") + option;
            return false;
        }
    }
    if (arguments.size() - i < 3) {
        *error = QStringLiteral("the executable, the archive folder and the process id are required");
        return false;
    }
    parsed.executable = arguments.at(i++);
    parsed.archiveFolder = arguments.at(i++);
    bool ok = false;
    parsed.pid = arguments.at(i++).toLongLong(&ok);
    if (!QDir::isAbsolutePath(parsed.executable) || !QDir::isAbsolutePath(parsed.archiveFolder) || !ok) {
        *error = QStringLiteral("absolute paths and a process id are required");
        return false;
    }
    while (i < arguments.size() && arguments.at(i) != QLatin1String("--")) {
        if (i + 1 >= arguments.size() || arguments.at(i + 1) == QLatin1String("--")) {
            *error = QStringLiteral("every archive needs its digest");
            return false;
        }
        parsed.archives.append({arguments.at(i), arguments.at(i + 1)});
        i += 2;
    }
    if (i >= arguments.size()) {
        *error = QStringLiteral("\"--\" must end the archive list");
        return false;
    }
    parsed.arguments = arguments.mid(i + 1);
    *request = parsed;
    return true;
}

QString install(const Request &request)
{
    if (request.archives.isEmpty())
        return QStringLiteral("no archive to install");
    QSet<QString> named;
    for (const auto &archive : request.archives) {
        if (!isSafeArchiveName(archive.first))
            return QStringLiteral("refused archive name ") + archive.first;
        if (!isDigest(archive.second))
            return QStringLiteral("bad digest for ") + archive.first;
        named.insert(archive.first);
    }
    const QDir folder(request.archiveFolder);
    if (!folder.exists())
        return QStringLiteral("the archive folder is missing");
    const QStringList present = folder.entryList({QStringLiteral("*.7z")},
                                                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : present) {
        if (!named.contains(entry))
            return QStringLiteral("the archive folder holds an archive that was not verified: ") + entry;
    }

    // Creating the staging folder is also the proof that the program folder can be written.
    const QString programDir = QFileInfo(request.executable).absolutePath();
    QTemporaryDir staging(programDir + QStringLiteral("/.update-XXXXXX"));
    if (!staging.isValid())
        return QStringLiteral("the program folder cannot be written");
    const QString stagingName = QFileInfo(staging.path()).fileName();

    QStringList roots;
    for (qsizetype i = 0; i < request.archives.size(); ++i) {
        const QString name = request.archives.at(i).first;
        const QString copy = staging.path() + QStringLiteral("/archives/") + name;
        const QString root = staging.path() + QStringLiteral("/unpacked/%1").arg(i);
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QDir().mkpath(root))
            return QStringLiteral("the program folder cannot be written");
        // The archive folder is the user's: the copy is what gets checked and unpacked.
        if (!QFile::copy(folder.filePath(name), copy))
            return QStringLiteral("cannot read the archive ") + name;
        if (sha1Of(copy) != request.archives.at(i).second.toLower())
            return QStringLiteral("the archive changed after it was verified: ") + name;

        const SevenZip listing = sevenZip(request.sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"),
                                                              QStringLiteral("-ba"), copy});
        if (listing.exitCode != 0)
            return QStringLiteral("7za cannot read the archive %1 (exit code %2)").arg(name).arg(listing.exitCode);
        const QString listingError = checkListing(listing.output);
        if (!listingError.isEmpty())
            return QStringLiteral("the archive %1 is refused: %2").arg(name, listingError);
        const SevenZip unpack = sevenZip(request.sevenZip, {QStringLiteral("x"), QStringLiteral("-y"),
                                                             QStringLiteral("-bd"), QStringLiteral("-o") + root, copy});
        if (unpack.exitCode != 0)
            return QStringLiteral("7za cannot unpack the archive %1 (exit code %2)").arg(name).arg(unpack.exitCode);
        const QString treeError = checkTree(root);
        if (!treeError.isEmpty())
            return QStringLiteral("the archive %1 is refused: %2").arg(name, treeError);
        if (topLevel(root).contains(stagingName) || name.chopped(3) == stagingName)
            return QStringLiteral("the archive %1 is refused: it names the staging folder").arg(name);
        roots << root;
    }

    Journal journal;
    QString failure;
    for (qsizetype i = 0; i < roots.size() && failure.isEmpty(); ++i) {
        const QString name = request.archives.at(i).first;
        const QString stem = name.chopped(3);
        const QString aside = staging.path() + QStringLiteral("/aside/%1").arg(i);
        const QStringList brought = topLevel(roots.at(i));
        QStringList replaced = brought;
        if (!replaced.contains(stem))
            replaced << stem;
        if (!QDir().mkpath(aside)) {
            failure = QStringLiteral("the program folder cannot be written");
            break;
        }
        for (const QString &entry : std::as_const(replaced)) {
            const QString target = programDir + QLatin1Char('/') + entry;
            if (entryExists(target) && !journal.move(target, aside + QLatin1Char('/') + entry)) {
                failure = QStringLiteral("cannot move aside ") + entry;
                break;
            }
        }
        for (qsizetype j = 0; j < brought.size() && failure.isEmpty(); ++j) {
            const QString &entry = brought.at(j);
            if (!journal.move(roots.at(i) + QLatin1Char('/') + entry, programDir + QLatin1Char('/') + entry))
                failure = QStringLiteral("cannot put in place ") + entry;
        }
    }
    if (!failure.isEmpty()) {
        // Whatever could not be put back stays in the staging folder rather than being lost.
        if (!journal.undo()) {
            staging.setAutoRemove(false);
            failure += QStringLiteral("; old files are left in ") + staging.path();
        }
        return failure;
    }
    return QString();
}

int run(const Request &request)
{
    report(QStringLiteral("op=wait pid=%1").arg(request.pid));
    if (!waitForExit(request.pid, request.waitMs)) {
        report(QStringLiteral("op=wait status=timeout"));
        // Starting the old program again makes sense only once this one has gone.
        const bool ended = waitForExit(request.pid, request.exitWaitMs);
        writeOutcome(request, QStringLiteral("the program did not end; nothing was installed"));
        if (ended)
            restart(request);
        return 1;
    }
    const QString error = install(request);
    report(error.isEmpty() ? QStringLiteral("op=install status=ok") : QStringLiteral("op=install status=error msg=") + error);
    writeOutcome(request, error);
    restart(request);
    return error.isEmpty() ? 0 : 1;
}

} // namespace Platform::UpdateRunner

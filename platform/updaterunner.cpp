#include "updaterunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits.h>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VT_7ZA
#define VT_7ZA "/usr/bin/7za"
#endif

namespace Platform::UpdateRunner {

namespace {

constexpr int kPollMs = 500;
constexpr int kLockWaitMs = 30000;
constexpr int kSevenZipTimeoutMs = 30 * 60 * 1000;
constexpr qint64 kOutcomeReadBytes = 1 << 20;

// Names the installer keeps for itself in the program folder: the journal, its temporary
// twin and the staging folders (".update-" and six letters or digits, as mkdtemp makes them).
constexpr char kReservedPrefix[] = ".update-";
constexpr char kJournal[] = ".update-journal.json";
constexpr char kJournalTemp[] = ".update-journal.json.tmp";
constexpr char kStagingTemplate[] = ".update-XXXXXX";

void report(const QString &line)
{
    std::fprintf(stderr, "[UPDATE-RUNNER] %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Fault injection for the crash tests (see the header).
void changed()
{
    static const int limit = qEnvironmentVariableIntValue("VT_UPDATE_KILL_AFTER");
    static int count = 0;
    if (limit > 0 && ++count >= limit)
        ::raise(SIGKILL);
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Present even as a dangling symbolic link.
bool entryExists(const QString &path, struct stat *info = nullptr)
{
    struct stat own;
    return ::lstat(encoded(path).constData(), info ? info : &own) == 0;
}

bool isDirectory(const QString &path)
{
    struct stat info;
    return entryExists(path, &info) && S_ISDIR(info.st_mode);
}

bool sameEntry(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return entryExists(a, &first) && entryExists(b, &second) && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// A plain file that can be run.
bool isProgramFile(const QString &path)
{
    struct stat info;
    return entryExists(path, &info) && S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

bool renamePath(const QString &from, const QString &to)
{
    return ::rename(encoded(from).constData(), encoded(to).constData()) == 0;
}

// A rename that never replaces what is already there.
bool renameNew(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, encoded(from).constData(), AT_FDCWD, encoded(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (entryExists(to)) {
        errno = EEXIST;
        return false;
    }
    return renamePath(from, to);
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar ch : text) {
        if (ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool isReservedName(const QString &name)
{
    return name.startsWith(QLatin1String(kReservedPrefix));
}

bool isStagingName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.update-[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

void syncPath(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The contents and the names of every file and folder below root reach the disk.
void syncTree(const QString &root)
{
    syncPath(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (entryExists(path, &info) && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            syncPath(path);
    }
}

// The program folder, held by whoever changes it. Recovery skips a held folder: its installer
// is alive. Never inherited by 7za or the restarted program.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder)
        : m_fd(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool tryLock() { return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }
    bool lock(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!tryLock()) {
            if (m_fd < 0 || errno != EWOULDBLOCK || timer.elapsed() >= timeoutMs)
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    void syncFolder() const { ::fsync(m_fd); }

private:
    int m_fd = -1;
};

bool isRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A zombie waiting for its parent has ended.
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

bool leadsOutside(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return path.split(separators).contains(QLatin1String(".."));
}

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The unpacked tree must be what the listing showed: plain files and folders only, each a
// listed name or a folder above one, none with a control character.
QString checkTree(const QString &root, const QStringList &listed)
{
    QSet<QString> allowed;
    for (const QString &path : listed) {
        QString name = withoutTrailingSlashes(path);
        while (!name.isEmpty() && !allowed.contains(name)) {
            allowed.insert(name);
            name = name.section(QLatin1Char('/'), 0, -2);
        }
    }
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = base.relativeFilePath(path);
        struct stat info;
        if (!entryExists(path, &info))
            return QStringLiteral("unreadable entry ") + name;
        if (hasControlCharacter(name))
            return QStringLiteral("control character in the name ") + QString::fromLatin1(name.toUtf8().toPercentEncoding("/ "));
        if (S_ISLNK(info.st_mode))
            return QStringLiteral("link ") + name;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return QStringLiteral("special file ") + name;
        if (!allowed.contains(name))
            return QStringLiteral("entry missing from the listing ") + name;
    }
    return QString();
}

QStringList topLevel(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// One top-level entry of the program folder that an installation replaces: its old self (if
// any) goes to aside/<name> in the staging folder, its new self (if any) comes from `source`.
struct Step
{
    QString name;
    // Relative to the staging folder, "unpacked/<archive>/<name>"; empty when the entry goes.
    QString source;
    bool old = false;
};

struct Journal
{
    QString staging;
    QList<Step> steps;
};

QByteArray toJson(const Journal &journal)
{
    QJsonArray steps;
    for (const Step &step : journal.steps) {
        QJsonObject object{{QStringLiteral("name"), step.name}, {QStringLiteral("old"), step.old}};
        if (!step.source.isEmpty())
            object.insert(QStringLiteral("source"), step.source);
        steps.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("staging"), journal.staging}, {QStringLiteral("steps"), steps}})
        .toJson(QJsonDocument::Compact);
}

// The journal is acted on only when every path it names stays where it belongs.
bool fromJson(const QByteArray &text, Journal *journal)
{
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(text, &error).object();
    if (error.error != QJsonParseError::NoError)
        return false;
    journal->staging = root.value(QStringLiteral("staging")).toString();
    if (!isStagingName(journal->staging))
        return false;
    static const QRegularExpression source(QStringLiteral("^unpacked/[0-9]+/(.+)$"));
    const QJsonArray steps = root.value(QStringLiteral("steps")).toArray();
    for (const QJsonValue &value : steps) {
        const QJsonObject object = value.toObject();
        Step step;
        step.name = object.value(QStringLiteral("name")).toString();
        step.source = object.value(QStringLiteral("source")).toString();
        step.old = object.value(QStringLiteral("old")).toBool();
        if (step.name.isEmpty() || step.name == QLatin1String(".") || step.name == QLatin1String("..")
            || step.name.contains(QLatin1Char('/')) || hasControlCharacter(step.name) || isReservedName(step.name))
            return false;
        if (!step.source.isEmpty() && source.match(step.source).captured(1) != step.name)
            return false;
        journal->steps << step;
    }
    return true;
}

// The renames of one installation between a program folder and its staging folder. Each step
// can be undone from whatever state a crash left it in, and undoing it again changes nothing.
class Installation
{
public:
    Installation(QString programDir, const QString &staging)
        : m_programDir(std::move(programDir)), m_staging(m_programDir + QLatin1Char('/') + staging)
    {
    }

    QString target(const Step &step) const { return m_programDir + QLatin1Char('/') + step.name; }
    QString source(const Step &step) const { return m_staging + QLatin1Char('/') + step.source; }
    QString aside(const Step &step) const { return m_staging + QStringLiteral("/aside/") + step.name; }

    bool apply(const Step &step, QString *error) const
    {
        const QString target = this->target(step);
        if (step.old) {
            // A file is replaced by one rename over it, its old self kept by a second link:
            // the name is never missing. A folder moves aside first.
            const bool swap = !step.source.isEmpty() && !isDirectory(target) && !isDirectory(source(step));
            if (swap && ::link(encoded(target).constData(), encoded(aside(step)).constData()) == 0) {
                changed();
            } else if (renamePath(target, aside(step))) {
                changed();
            } else {
                *error = QStringLiteral("cannot move aside %1: %2").arg(step.name, errorText());
                return false;
            }
            if (step.source.isEmpty())
                return true;
            if (!renamePath(source(step), target)) {
                *error = QStringLiteral("cannot put in place %1: %2").arg(step.name, errorText());
                return false;
            }
            changed();
            return true;
        }
        if (!renameNew(source(step), target)) {
            *error = QStringLiteral("cannot put in place %1: %2").arg(step.name, errorText());
            return false;
        }
        changed();
        return true;
    }

    bool undo(const Step &step, bool *targetChanged, QString *error) const
    {
        const QString target = this->target(step);
        const QString aside = this->aside(step);
        const QString source = step.source.isEmpty() ? QString() : this->source(step);
        const bool present = entryExists(target);
        const bool staged = !source.isEmpty() && entryExists(source);
        if (entryExists(aside)) {
            // Only the second link of a file was made: the old file is still in place.
            if (present && sameEntry(target, aside))
                return true;
            if (present) {
                // Whatever stands there must be the new entry, moved in.
                if (source.isEmpty() || staged) {
                    *error = QStringLiteral("unexpected entry ") + target;
                    return false;
                }
                // A file goes back by one rename over the new one; a folder needs its place.
                if (isDirectory(target) || isDirectory(aside)) {
                    if (!renamePath(target, source))
                        return failed(step, error);
                    changed();
                }
            }
            if (!renamePath(aside, target))
                return failed(step, error);
            changed();
            *targetChanged = true;
            return true;
        }
        // The old entry is in place, or there was none and the new one may have come in.
        if (!step.old && !source.isEmpty() && !staged && present) {
            if (!renamePath(target, source))
                return failed(step, error);
            changed();
            *targetChanged = true;
        }
        return true;
    }

private:
    static bool failed(const Step &step, QString *error)
    {
        *error = QStringLiteral("cannot put back %1: %2").arg(step.name, errorText());
        return false;
    }

    QString m_programDir;
    QString m_staging;
};

QString journalPath(const QString &programDir)
{
    return programDir + QLatin1Char('/') + QLatin1String(kJournal);
}

// Written whole to a temporary file, synced, renamed over the journal and the folder synced:
// the journal is on disk, complete, before any rename it describes.
bool writeJournal(const QString &programDir, const FolderLock &lock, const Journal &journal)
{
    const QByteArray text = toJson(journal);
    const QByteArray temp = encoded(programDir + QLatin1Char('/') + QLatin1String(kJournalTemp));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool synced = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.constData(), encoded(journalPath(programDir)).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    lock.syncFolder();
    changed();
    return true;
}

// What the journal describes is settled (done or undone): the renames reach the disk, in every
// folder they touched, before the journal goes.
bool dropJournal(const QString &programDir, const FolderLock &lock, const Journal &journal)
{
    const QString staging = programDir + QLatin1Char('/') + journal.staging;
    QSet<QString> folders{staging + QStringLiteral("/aside")};
    for (const Step &step : journal.steps) {
        if (!step.source.isEmpty())
            folders.insert(QFileInfo(staging + QLatin1Char('/') + step.source).path());
    }
    for (const QString &folder : std::as_const(folders))
        syncPath(folder);
    lock.syncFolder();
    if (::unlink(encoded(journalPath(programDir)).constData()) != 0)
        return false;
    lock.syncFolder();
    changed();
    return true;
}

void removeStaging(const QString &path)
{
    if (!QDir(path).removeRecursively())
        report(QStringLiteral("op=cleanup status=error path=") + path);
    changed();
}

bool undoAll(const QString &programDir, const Journal &journal, const QString &executableName,
             bool *executableChanged, QString *error)
{
    const Installation installation(programDir, journal.staging);
    for (auto it = journal.steps.crbegin(); it != journal.steps.crend(); ++it) {
        bool touched = false;
        if (!installation.undo(*it, &touched, error))
            return false;
        if (touched && it->name == executableName && executableChanged)
            *executableChanged = true;
    }
    return true;
}

// Under the folder's lock: puts back what a journal left, then removes staging folders.
bool recoverLocked(const QString &programDir, const FolderLock &lock, const QString &executableName,
                   bool *executableChanged, QString *error)
{
    ::unlink(encoded(programDir + QLatin1Char('/') + QLatin1String(kJournalTemp)).constData());
    QFile file(journalPath(programDir));
    if (file.exists()) {
        Journal journal;
        if (!file.open(QIODevice::ReadOnly) || !fromJson(file.readAll(), &journal)) {
            *error = QStringLiteral("unreadable installation journal ") + file.fileName();
            return false;
        }
        file.close();
        report(QStringLiteral("op=recover folder=") + programDir);
        if (!undoAll(programDir, journal, executableName, executableChanged, error))
            return false;
        if (!dropJournal(programDir, lock, journal)) {
            *error = QStringLiteral("cannot remove the installation journal: ") + errorText();
            return false;
        }
        report(QStringLiteral("op=recover status=ok"));
    }
    const QStringList entries = topLevel(programDir);
    for (const QString &name : entries) {
        const QString path = programDir + QLatin1Char('/') + name;
        if (isStagingName(name) && isDirectory(path))
            removeStaging(path);
    }
    return true;
}

// `placed`, with an unfinished installation: what the program folder holds once the update is
// wholly in place (see readOutcome()).
void writeOutcome(const Request &request, const QString &error, const std::optional<QJsonArray> &placed = std::nullopt)
{
    QJsonObject outcome{{QStringLiteral("status"), error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error")}};
    if (!error.isEmpty())
        outcome.insert(QStringLiteral("message"), error);
    if (placed)
        outcome.insert(QStringLiteral("placed"), *placed);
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

// The number of entries in the summary line that ends 7za's table listing.
qsizetype tableCount(const QByteArray &table)
{
    const QList<QByteArray> lines = table.trimmed().split('\n');
    static const QRegularExpression summary(QStringLiteral("(?:^|\\s)(\\d+) files(?:, (\\d+) folders)?$"));
    const QRegularExpressionMatch match = summary.match(QString::fromUtf8(lines.constLast().trimmed()));
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toLongLong() + match.captured(2).toLongLong();
}

QString describeType(QChar type)
{
    return type == QLatin1Char('l') ? QStringLiteral("symbolic link ") : QStringLiteral("special file ");
}

} // namespace

// Every entry of the details is a block of "key = value" lines that starts with its path and
// has the same keys as every other. A name holding a line feed adds lines to its block, which
// then no longer reads as the others do, or whole blocks, which the count in the table's
// summary (no name can change it) gives away.
QString checkListing(const QByteArray &details, const QByteArray &table, QStringList *paths)
{
    QList<QList<QPair<QString, QString>>> blocks;
    QList<QPair<QString, QString>> block;
    const QList<QByteArray> lines = details.split('\n');
    static const QRegularExpression key(QStringLiteral("^[A-Za-z][A-Za-z0-9 ]*$"));
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty()) {
            if (!block.isEmpty())
                blocks << block;
            block.clear();
            continue;
        }
        if (hasControlCharacter(line))
            return QStringLiteral("control character in the listing line ") + QString::fromLatin1(raw.toPercentEncoding(" =/"));
        const qsizetype separator = line.indexOf(QLatin1String(" = "));
        const QString name = separator > 0 ? line.left(separator) : QString();
        if (!key.match(name).hasMatch())
            return QStringLiteral("unexpected listing line ") + line;
        block.append({name, line.mid(separator + 3)});
    }
    if (!block.isEmpty())
        blocks << block;

    QStringList keys;
    QStringList found;
    for (const auto &entry : std::as_const(blocks)) {
        QStringList own;
        QMap<QString, QString> fields;
        for (const auto &field : entry) {
            own << field.first;
            fields.insert(field.first, field.second);
            // A value naming a place above may be the hidden rest of a name.
            if (leadsOutside(field.second))
                return QStringLiteral("path leading outside ") + field.second;
        }
        if (fields.size() != own.size() || own.constFirst() != QLatin1String("Path"))
            return QStringLiteral("unexpected listing entry ") + entry.constFirst().second;
        if (keys.isEmpty())
            keys = own;
        else if (own != keys)
            return QStringLiteral("unexpected listing entry ") + entry.constFirst().second;

        const QString path = fields.value(QStringLiteral("Path"));
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
            return QStringLiteral("absolute path ") + path;
        for (const QString &link : {QStringLiteral("Symbolic Link"), QStringLiteral("Hard Link"), QStringLiteral("Link")}) {
            if (!fields.value(link).isEmpty())
                return link.toLower() + QLatin1Char(' ') + path;
        }
        // The file type of a Unix mode: in "Mode", or after the Windows letters of "Attributes".
        static const QRegularExpression mode(QStringLiteral("(?:^|\\s)([^\\s])[-rwxsStT]{9}$"));
        for (const QString &field : {QStringLiteral("Mode"), QStringLiteral("Attributes")}) {
            const QRegularExpressionMatch match = mode.match(fields.value(field));
            if (!match.hasMatch())
                continue;
            const QChar type = match.captured(1).at(0);
            if (type != QLatin1Char('-') && type != QLatin1Char('d'))
                return describeType(type) + path;
        }
        found << path;
    }
    if (tableCount(table) != found.size())
        return QStringLiteral("the listing does not match the archive's count of entries");
    if (paths)
        *paths = found;
    return QString();
}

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

bool recover(const QString &programDir, const QString &executableName, bool *executableChanged, QString *error)
{
    FolderLock lock(programDir);
    if (!lock.tryLock())
        return true;
    QString reason;
    if (recoverLocked(programDir, lock, executableName, executableChanged, &reason))
        return true;
    report(QStringLiteral("op=recover status=error msg=") + reason);
    if (error)
        *error = reason;
    return false;
}

void recoverAtStart(char **argv)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || !argv)
        return;
    const QString executable = QFile::decodeName(QByteArray(path, length));
    const QFileInfo info(executable);
    bool executableChanged = false;
    recover(info.absolutePath(), info.fileName(), &executableChanged);
    if (executableChanged) {
        report(QStringLiteral("op=recover msg=\"restarting the program put back\""));
        ::execv(encoded(executable).constData(), argv);
        report(QStringLiteral("op=recover status=error msg=\"cannot restart: %1\"").arg(errorText()));
        std::_Exit(1);
    }
}

namespace {

// Each entry of the program folder the installation changes: {"name", "inode"} for one it put
// in place, {"name"} alone for one it took away. An inode names the entry itself, not its name:
// undoing the installation puts other entries (the old ones, alive all along) under these names.
QJsonArray placedEntries(const QString &programDir, const Journal &journal)
{
    QJsonArray placed;
    for (const Step &step : journal.steps) {
        QJsonObject entry{{QStringLiteral("name"), step.name}};
        struct stat info;
        if (!step.source.isEmpty() && entryExists(programDir + QLatin1Char('/') + step.name, &info))
            entry.insert(QStringLiteral("inode"), QString::number(quint64(info.st_ino)));
        placed.append(entry);
    }
    return placed;
}

// install(), telling `complete` what the program folder holds right before the installation
// is settled for good (its journal dropped).
QString installWith(const Request &request, const std::function<void(const QJsonArray &)> &complete)
{
    if (request.archives.isEmpty())
        return QStringLiteral("no archive to install");
    QSet<QString> named;
    for (const auto &archive : request.archives) {
        if (!isSafeArchiveName(archive.first))
            return QStringLiteral("refused archive name ") + archive.first;
        if (!isDigest(archive.second))
            return QStringLiteral("bad digest for ") + archive.first;
        if (isReservedName(archive.first.chopped(3)))
            return QStringLiteral("the archive %1 is refused: the installer keeps that name for itself").arg(archive.first);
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

    const QString programDir = QFileInfo(request.executable).absolutePath();
    const QString executableName = QFileInfo(request.executable).fileName();
    FolderLock lock(programDir);
    if (!lock.lock(kLockWaitMs))
        return QStringLiteral("another installation holds the program folder");
    QString reason;
    if (!recoverLocked(programDir, lock, executableName, nullptr, &reason))
        return QStringLiteral("an earlier installation could not be undone: ") + reason;

    // Creating the staging folder is also the proof that the program folder can be written.
    QByteArray stagingTemplate = encoded(programDir + QLatin1Char('/') + QLatin1String(kStagingTemplate));
    if (!::mkdtemp(stagingTemplate.data()))
        return QStringLiteral("the program folder cannot be written");
    changed();
    const QString staging = QFile::decodeName(stagingTemplate);
    const QString stagingName = QFileInfo(staging).fileName();
    bool keepStaging = false;
    const auto cleanup = qScopeGuard([&] {
        if (!keepStaging)
            removeStaging(staging);
    });

    QStringList roots;
    for (qsizetype i = 0; i < request.archives.size(); ++i) {
        const QString name = request.archives.at(i).first;
        const QString copy = staging + QStringLiteral("/archives/") + name;
        const QString root = staging + QStringLiteral("/unpacked/%1").arg(i);
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QDir().mkpath(root))
            return QStringLiteral("the program folder cannot be written");
        // The archive folder is the user's: the copy is what gets checked and unpacked.
        if (!QFile::copy(folder.filePath(name), copy))
            return QStringLiteral("cannot read the archive ") + name;
        if (sha1Of(copy) != request.archives.at(i).second.toLower())
            return QStringLiteral("the archive changed after it was verified: ") + name;

        const SevenZip details = sevenZip(request.sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"),
                                                              QStringLiteral("-ba"), copy});
        const SevenZip table = sevenZip(request.sevenZip, {QStringLiteral("l"), copy});
        if (details.exitCode != 0 || table.exitCode != 0)
            return QStringLiteral("7za cannot read the archive %1 (exit code %2)")
                .arg(name)
                .arg(details.exitCode != 0 ? details.exitCode : table.exitCode);
        QStringList listed;
        const QString listingError = checkListing(details.output, table.output, &listed);
        if (!listingError.isEmpty())
            return QStringLiteral("the archive %1 is refused: %2").arg(name, listingError);
        const SevenZip unpack = sevenZip(request.sevenZip, {QStringLiteral("x"), QStringLiteral("-y"),
                                                             QStringLiteral("-bd"), QStringLiteral("-o") + root, copy});
        if (unpack.exitCode != 0)
            return QStringLiteral("7za cannot unpack the archive %1 (exit code %2)").arg(name).arg(unpack.exitCode);
        changed();
        const QString treeError = checkTree(root, listed);
        if (!treeError.isEmpty())
            return QStringLiteral("the archive %1 is refused: %2").arg(name, treeError);
        const QStringList brought = topLevel(root);
        for (const QString &entry : brought) {
            if (isReservedName(entry))
                return QStringLiteral("the archive %1 is refused: the installer keeps the name %2 for itself").arg(name, entry);
        }
        roots << root;
    }

    // Every name an archive replaces ends as the last such archive leaves it: brought by it or gone.
    QStringList order;
    QMap<QString, qsizetype> from;
    for (qsizetype i = 0; i < roots.size(); ++i) {
        const QStringList brought = topLevel(roots.at(i));
        QStringList replaced = brought;
        const QString stem = request.archives.at(i).first.chopped(3);
        if (!replaced.contains(stem))
            replaced << stem;
        for (const QString &entry : std::as_const(replaced)) {
            if (!from.contains(entry))
                order << entry;
            from.insert(entry, brought.contains(entry) ? i : -1);
        }
    }
    Journal journal;
    journal.staging = stagingName;
    std::optional<Step> executableStep;
    for (const QString &entry : std::as_const(order)) {
        Step step;
        step.name = entry;
        step.old = entryExists(programDir + QLatin1Char('/') + entry);
        if (from.value(entry) >= 0)
            step.source = QStringLiteral("unpacked/%1/").arg(from.value(entry)) + entry;
        if (!step.old && step.source.isEmpty())
            continue;
        // The executable changes last, when everything it needs is in place.
        if (entry == executableName)
            executableStep = step;
        else
            journal.steps << step;
    }
    if (executableStep) {
        if (executableStep->source.isEmpty())
            return QStringLiteral("the update would remove the program ") + executableName;
        if (!isProgramFile(staging + QLatin1Char('/') + executableStep->source))
            return QStringLiteral("the update's program %1 is not an executable file").arg(executableName);
        journal.steps << *executableStep;
    }
    if (!QDir().mkpath(staging + QStringLiteral("/aside")))
        return QStringLiteral("the program folder cannot be written");

    // The unpacked files reach the disk before any of them takes an old one's place.
    for (const QString &root : std::as_const(roots))
        syncTree(root);
    if (!writeJournal(programDir, lock, journal))
        return QStringLiteral("cannot write the installation journal: ") + errorText();
    const Installation installation(programDir, stagingName);
    QString failure;
    for (const Step &step : std::as_const(journal.steps)) {
        if (!installation.apply(step, &failure))
            break;
    }
    if (failure.isEmpty() && !isProgramFile(request.executable))
        failure = QStringLiteral("the program %1 is not an executable file after the installation").arg(executableName);
    if (failure.isEmpty()) {
        complete(placedEntries(programDir, journal));
        if (!dropJournal(programDir, lock, journal)) {
            keepStaging = true;
            return QStringLiteral("cannot remove the installation journal: ") + errorText();
        }
        return QString();
    }
    // Whatever could not be put back stays in the staging folder rather than being lost, and
    // the journal with it: the next start tries again.
    QString undoError;
    const bool undone = undoAll(programDir, journal, executableName, nullptr, &undoError);
    if (undone && !dropJournal(programDir, lock, journal))
        undoError = QStringLiteral("cannot remove the installation journal");
    if (!undoError.isEmpty()) {
        keepStaging = true;
        return failure + QStringLiteral("; %1; old files are left in %2").arg(undoError, staging);
    }
    return failure;
}

} // namespace

QString install(const Request &request)
{
    return installWith(request, [](const QJsonArray &) {});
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
    // Replaced below; stays if the runner is killed on the way.
    const QString unfinished = QStringLiteral("the installation did not finish");
    writeOutcome(request, unfinished);
    const QString error = installWith(request, [&](const QJsonArray &placed) { writeOutcome(request, unfinished, placed); });
    report(error.isEmpty() ? QStringLiteral("op=install status=ok") : QStringLiteral("op=install status=error msg=") + error);
    writeOutcome(request, error);
    restart(request);
    return error.isEmpty() ? 0 : 1;
}

Outcome readOutcome(const QString &workFolder, const QString &programDir)
{
    Outcome outcome;
    QFile file(workFolder + QLatin1Char('/') + QLatin1String(OutcomeFile));
    if (!file.open(QIODevice::ReadOnly))
        return outcome;
    outcome.present = true;
    const QJsonObject object = QJsonDocument::fromJson(file.read(kOutcomeReadBytes)).object();
    outcome.installed = object.value(QStringLiteral("status")).toString() == QLatin1String("ok");
    outcome.message = object.value(QStringLiteral("message")).toString();
    if (outcome.installed || !object.value(QStringLiteral("placed")).isArray())
        return outcome;

    // The runner ended between settling the installation and its report: installed only if
    // every entry it changed is as it left it. An installation undone since then put the old
    // entries back under these names.
    const QJsonArray placed = object.value(QStringLiteral("placed")).toArray();
    for (const QJsonValue &value : placed) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
            return outcome;
        const QJsonValue inode = value.toObject().value(QStringLiteral("inode"));
        struct stat info;
        const bool present = entryExists(programDir + QLatin1Char('/') + name, &info);
        if (inode.isUndefined() ? present : !present || inode.toString() != QString::number(quint64(info.st_ino)))
            return outcome;
    }
    outcome.installed = true;
    outcome.fromProgramFolder = true;
    outcome.message.clear();
    return outcome;
}

} // namespace Platform::UpdateRunner

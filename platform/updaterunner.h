#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The installer runner: a program of its own beside the executable, started detached by the
// self-updater once the user agreed to restart. It waits for the program to end, puts the
// verified archives in place and starts the program again with its own arguments.
//
//   vt-update-runner [--wait-ms N] [--exit-wait-ms N]
//                    <executable> <archive folder> <pid> {<archive> <sha1>}... -- <program arguments>...
//
// Nothing is installed unless every "*.7z" of the archive folder is named with a digest that
// its bytes still match. Each archive is listed and unpacked by 7za into a staging folder
// inside the program folder; links, special files, names with control characters or leading
// outside, and a listing that does not add up are refused. The program folder's entry named
// by the archive's stem and every entry the archive brings are then replaced by renames, the
// old ones kept in the staging folder until everything is in place, and put back on any
// failure, including an update whose program executable would be missing or not executable.
//
// The renames are written to a journal in the program folder (synced) before the first one.
// A file, the executable above all, is replaced by one rename over it, so it is never missing.
// Whoever comes next into the program folder (the runner, or the program's start through
// recoverAtStart()) puts back an installation that was cut short and removes staging folders
// left behind. While an installer works in the folder it holds a lock on it.
//
// The outcome goes to OutcomeFile in the archive folder's parent (the updater's work folder),
// as {"status": "ok"} or {"status": "error", "message": ...}; it reads "did not finish"
// until the installation ends. Right before the installation is settled for good, that
// unfinished outcome also lists under "placed" the entries the program folder then holds, so
// that readOutcome() knows an installation whose runner ended before its report.
//
// For crash tests, VT_UPDATE_KILL_AFTER=N in the environment makes the process kill itself
// right after its Nth change of the program folder.
namespace Platform::UpdateRunner {

inline constexpr char ProgramName[] = "vt-update-runner";
inline constexpr char OutcomeFile[] = "install-outcome.json";

struct Request
{
    QString executable;
    QString archiveFolder;
    qint64 pid = 0;
    // (archive file name, SHA-1 in hexadecimal), in installation order.
    QList<QPair<QString, QString>> archives;
    QStringList arguments;
    // How long to wait for the program to end before giving up the installation, and then how
    // long more before restarting it is pointless (it is still the running program).
    int waitMs = 120000;
    int exitWaitMs = 60000;
    QString sevenZip;
};

// Reads the command line after the program name; false with a reason for a malformed one.
bool parse(const QStringList &arguments, Request *request, QString *error);

// Waits, installs, writes the outcome and restarts the program. Returns the exit code:
// 0 installed, 1 not installed.
int run(const Request &request);

// Installs into the program folder of request.executable; an empty text on success, else the
// reason, with the program folder as it was.
QString install(const Request &request);

struct Outcome
{
    // An outcome file was there.
    bool present = false;
    bool installed = false;
    // Why not, when not installed.
    QString message;
    // Installed, known from the program folder: the runner ended before its report.
    bool fromProgramFolder = false;
};

// The outcome of the last installation into `programDir`, from OutcomeFile in `workFolder`.
Outcome readOutcome(const QString &workFolder, const QString &programDir);

// Puts back an installation into `programDir` that was cut short and removes the staging
// folders left there; does nothing while an installer holds the folder. False with the reason
// when the folder could not be put back (the journal stays for the next try). Sets
// *executableChanged when the file named `executableName` was put back.
bool recover(const QString &programDir, const QString &executableName = QString(),
             bool *executableChanged = nullptr, QString *error = nullptr);

// The program's first step, before anything opens files in its folder: recover() for the
// folder of the running executable. When that put an older executable back, the process
// replaces itself with it, with the same arguments.
void recoverAtStart(char **argv);

// Checks 7za's listings of one archive: `details` from "l -slt -ba", `table` from "l". An
// empty text when every entry is a plain file or folder whose relative name stays inside and
// holds no control character, and the entries of the details match the table's count; else
// the reason. The names go to *paths.
QString checkListing(const QByteArray &details, const QByteArray &table, QStringList *paths = nullptr);

} // namespace Platform::UpdateRunner

#pragma once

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
// its bytes still match. Each archive is unpacked by 7za into a staging folder inside the
// program folder; the program folder's entry named by the archive's stem and every entry the
// archive brings are then replaced by renames, the old ones kept aside until all archives are
// in place and put back on any failure. The outcome goes to OutcomeFile in the archive
// folder's parent (the updater's work folder), as {"status": "ok"} or {"status": "error",
// "message": ...}.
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

} // namespace Platform::UpdateRunner

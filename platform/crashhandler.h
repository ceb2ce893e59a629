#pragma once

#include <QString>

namespace Platform {

// Writes a crash report when the process dies of SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT:
// "crash-hhmm-ddMMyyyy.dmp" (local time), mode 0600, in the given folder, holding the signal,
// the fault address, the thread, the time, the program version, the backtrace addresses and
// the memory map. The handler then restores the default action and raises the signal again,
// so the process still ends as it would have.
//
// Everything the handler needs is prepared by install(); at crash time it only makes
// async-signal-safe calls. The local time uses the UTC offset taken at install.
class CrashHandler
{
public:
    // Creates the folder and installs the handler; false when the folder cannot be made.
    static bool install(const QString &directory, const QString &version);
    static bool isInstalled();
    static QString directory();

    // Full dump: also let the system write a core file (core size limit raised to its hard
    // limit); otherwise no core file, since it would hold the process's secrets.
    static void setFullDump(bool on);
    static bool isFullDump();

    // The "crashes" folder of the per-user application data folder.
    static QString defaultDirectory();
};

} // namespace Platform

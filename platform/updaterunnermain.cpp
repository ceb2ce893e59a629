// The installer runner (see updaterunner.h).
#include "updaterunner.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Its own session: a signal meant for the program's terminal or group does not end it.
    ::setsid();
    QCoreApplication app(argc, argv);
    Platform::UpdateRunner::Request request;
    QString error;
    if (!Platform::UpdateRunner::parse(QCoreApplication::arguments().mid(1), &request, &error)) {
        std::fprintf(stderr, "%s: %s\nusage: %s [--wait-ms N] [--exit-wait-ms N] <executable> <archive folder> <pid> "
                             "{<archive> <sha1>}... -- <program arguments>...\n",
                     Platform::UpdateRunner::ProgramName, qPrintable(error), Platform::UpdateRunner::ProgramName);
        return 2;
    }
    return Platform::UpdateRunner::run(request);
}

/*
 * Tells whether this process holds the instance lock; check() creates the directory for the lock
 * file first and waits at most 100 milliseconds.
 */
#include "singleapplication.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

SingleApplication::~SingleApplication()
{
    delete lockFile;
}

bool SingleApplication::check()
{
    if (lockFile && lockFile->isLocked())
        return true;

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dir);

    delete lockFile;
    lockFile = new QLockFile(dir + QStringLiteral("/file.lock"));
    return lockFile->tryLock(100);
}

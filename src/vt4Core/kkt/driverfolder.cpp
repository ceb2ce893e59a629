/*
 * Finds the folder for driver libraries and loads a library only after checking who can change it.
 * loadDriverLibrary() passes the path through trustedLibraryPath(), which resolves links and
 * checks owner and mode, and only the resolved path reaches the loader. The folder setting is
 * shared by the whole process behind a mutex.
 */
#include "driverfolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <utility>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kkt {

namespace {

QMutex folderLock;
QString folderValue; // empty: the program's folder

// Empty when another local user could not replace or change what is at `path`.
QString untrustedBecause(const QString &path, bool folder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("not found");
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return folder ? QStringLiteral("not a folder") : QStringLiteral("not a file");
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return QStringLiteral("owned by user %1").arg(info.st_uid);
    // Mode 0775 has the group write bit and is refused, while 0755 passes. The mask 07777 drops
    // the file type bits from the logged mode.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by others (mode %1)").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

} // namespace

QString driverFolder()
{
    QMutexLocker locker(&folderLock);
    return folderValue.isEmpty() ? QCoreApplication::applicationDirPath() : folderValue;
}

bool setDriverFolder(const QString &folder)
{
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        qWarning().noquote() << QStringLiteral("[KKT] op=driver-folder status=refused msg=not an absolute path: %1")
                                    .arg(folder);
        return false;
    }
    QMutexLocker locker(&folderLock);
    // Whether the folder exists is not checked here.
    folderValue = QDir::cleanPath(folder);
    return true;
}

QString trustedLibraryPath(const QString &path, bool *refused)
{
    if (refused)
        *refused = false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A relative path or a missing file ends here with refused still false, so loadDriverLibrary()
    // reports "not found".
    if (QDir::isRelativePath(path) || canonical.isEmpty())
        return QString();
    // The folder it is named in, then the folder it really is in and the file itself.
    const QString named = QFileInfo(path).absolutePath();
    const QString real = QFileInfo(canonical).absolutePath();
    // For /opt/a/x.so linking to /usr/lib/x.so.1, this checks /opt/a, /usr/lib and then
    // /usr/lib/x.so.1. The first failure ends the loop.
    for (const auto &[target, folder] : {std::pair{named, true}, std::pair{real, true}, std::pair{canonical, false}}) {
        const QString why = untrustedBecause(target, folder);
        if (why.isEmpty())
            continue;
        if (refused)
            *refused = true;
        qCritical().noquote() << QStringLiteral("[KKT] op=load-library status=refused file=%1 checked=%2 reason=%3")
                                     .arg(path, target, why);
        return QString();
    }
    return canonical;
}

void *loadDriverLibrary(const QString &path, QString *error, bool *refused)
{
    bool untrusted = false;
    const QString file = trustedLibraryPath(path, &untrusted);
    if (refused)
        *refused = untrusted;
    if (file.isEmpty()) {
        if (error)
            *error = untrusted ? QStringLiteral("refused") : QStringLiteral("not found");
        return nullptr;
    }
    // A path with a slash: the loader takes that file and searches nothing.
    void *library = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error)
        *error = QString::fromLocal8Bit(::dlerror());
    return library;
}

void *driverSymbol(void *library, const char *name)
{
    // On glibc a null handle is RTLD_DEFAULT, which would search the whole process instead of one
    // library.
    return library ? ::dlsym(library, name) : nullptr;
}

} // namespace Kkt

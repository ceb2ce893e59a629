#include "driverfolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMutex>

namespace Kkt {

namespace {

QMutex folderLock;
QString folderValue; // empty: the program's folder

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
    folderValue = QDir::cleanPath(folder);
    return true;
}

} // namespace Kkt

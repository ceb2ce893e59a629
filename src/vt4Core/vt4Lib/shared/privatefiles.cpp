#include "shared/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace PrivateFiles {

namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

bool isDataFolder(const QString &folder)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return !data.isEmpty() && QFileInfo(folder).absoluteFilePath() == QFileInfo(data).absoluteFilePath();
}

} // namespace

bool makeFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, kOwnerFolder);
}

void prepareDatabaseFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // A folder of someone else's (a test's temporary folder, a path given on purpose) keeps its mode.
    if (!QFileInfo::exists(folder) || isDataFolder(folder))
        makeFolder(folder);
    QFile file(path);
    if (!file.exists()) {
        // Made here with the owner's rights only, so it is never readable by others, not even
        // for the moment between SQLite creating it and a later chmod.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile))
            file.close();
    }
    for (const QString &name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
                                 path + QStringLiteral("-journal")}) {
        if (QFileInfo(name).isFile())
            QFile::setPermissions(name, kOwnerFile);
    }
}

} // namespace PrivateFiles

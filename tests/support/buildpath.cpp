/*
 * Joins relative paths to a build root that is looked up once per process.
 */
#include "buildpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString buildPath(const char *relative)
{
    const QString path = QString::fromUtf8(relative);
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    static const QString root = [] {
        QDir dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir();
        // With no CMakeCache.txt above, the climb ends where cdUp() fails, at the filesystem root.
        while (!dir.exists(QStringLiteral("CMakeCache.txt")) && dir.cdUp()) {
        }
        return dir.absolutePath();
    }();
    return QDir::cleanPath(root + QLatin1Char('/') + path);
}

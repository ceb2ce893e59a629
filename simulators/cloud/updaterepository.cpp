/*
 * Maps a request path to a file below a folder and returns its whole content, or a File with found
 * still false.
 */
#include "updaterepository.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace UpdateRepository {

File read(const QString &folder, const QString &requestPath)
{
    File file;
    if (folder.isEmpty() || !requestPath.startsWith(QLatin1String(Prefix)))
        return file;
    // sizeof counts the closing zero, hence the minus one: 9 characters are cut.
    const QString decoded = QUrl::fromPercentEncoding(requestPath.mid(int(sizeof Prefix) - 1).toUtf8());
    const QStringList segments = decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Checked after decoding, so an encoded "%2e%2e" is refused as well.
    if (segments.isEmpty() || segments.contains(QLatin1String(".")) || segments.contains(QLatin1String("..")))
        return file;
    const QString path = folder + QLatin1Char('/') + segments.join(QLatin1Char('/'));
    QFile source(path);
    if (!QFileInfo(path).isFile() || !source.open(QIODevice::ReadOnly))
        return file;
    file.found = true;
    file.body = source.readAll();
    return file;
}

} // namespace UpdateRepository

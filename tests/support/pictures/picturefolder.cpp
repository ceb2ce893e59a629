/*
 * Keeps pictures in a temporary folder of this run and copies finished ones into a shared folder.
 * An empty path() means that pictures are off or the temporary folder could not be made, and the
 * other methods test for it before touching a file. save() writes locally and then calls
 * publish(), which publishAll() also uses for each file.
 */
#include "picturefolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>

PictureFolder::PictureFolder(const QString &shared)
    : m_shared(shared)
    , m_own(QDir::temp().filePath(QStringLiteral("pictures-XXXXXX")))
{
    if (!m_shared.isEmpty() && !m_own.isValid())
        qWarning("No folder of this run's own for pictures: %s", qPrintable(m_own.errorString()));
}

QString PictureFolder::path() const
{
    return m_shared.isEmpty() || !m_own.isValid() ? QString() : m_own.path();
}

QString PictureFolder::filePath(const QString &fileName) const
{
    const QString own = path();
    return own.isEmpty() ? QString() : QDir(own).filePath(fileName);
}

bool PictureFolder::save(const QImage &image, const QString &fileName) const
{
    const QString own = filePath(fileName);
    // Each step runs only if the one before it succeeded, so an image that failed to save is not
    // published.
    return !own.isEmpty() && image.save(own) && publish(fileName);
}

bool PictureFolder::publish(const QString &fileName) const
{
    QFile own(filePath(fileName));
    if (path().isEmpty() || !own.open(QIODevice::ReadOnly)) {
        qWarning("Picture %s was not made", qPrintable(fileName));
        return false;
    }
    const QByteArray bytes = own.readAll();
    QDir().mkpath(m_shared);
    // QSaveFile writes beside the final name and renames over it only once all is written.
    QSaveFile shared(QDir(m_shared).filePath(fileName));
    // A short write counts as failure; without commit() the final name keeps its former content.
    if (!shared.open(QIODevice::WriteOnly) || shared.write(bytes) != bytes.size() || !shared.commit()) {
        qWarning("Cannot put picture %s into %s: %s", qPrintable(fileName), qPrintable(m_shared),
                 qPrintable(shared.errorString()));
        return false;
    }
    return true;
}

bool PictureFolder::publishAll() const
{
    if (path().isEmpty())
        return false;
    bool all = true;
    const QStringList files = QDir(path()).entryList(QDir::Files, QDir::Name);
    for (const QString &fileName : files)
        all = publish(fileName) && all;
    return all;
}

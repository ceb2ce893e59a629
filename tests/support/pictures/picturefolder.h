#pragma once

#include <QString>
#include <QTemporaryDir>

class QImage;

// Pictures a test run keeps in a folder of the build tree for people to look at. The run writes
// them, and reads them back, in a folder of its own, so runs at once never meet each other's
// files; a finished one reaches the shared folder whole (written there under a temporary name
// and renamed over its own), so a reader there never sees it half-written.
class PictureFolder
{
public:
    // shared: the build tree's folder; empty when the run keeps no pictures.
    explicit PictureFolder(const QString &shared);
    PictureFolder(const PictureFolder &) = delete;
    PictureFolder &operator=(const PictureFolder &) = delete;

    // The run's own folder, removed with the object; empty when there is no shared folder.
    QString path() const;
    QString filePath(const QString &fileName) const;
    // The image saved as fileName in the run's folder, then published.
    bool save(const QImage &image, const QString &fileName) const;
    // The run's fileName copied into the shared folder.
    bool publish(const QString &fileName) const;
    // Every file of the run's folder.
    bool publishAll() const;

private:
    QString m_shared;
    QTemporaryDir m_own;
};

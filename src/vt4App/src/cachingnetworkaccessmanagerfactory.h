#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

class QNetworkAccessManager;

// Network managers for the QML engine (images loaded by URL and the like) with a 20 MiB disk
// cache in "cache" under the working directory, or in the per-user cache folder when that
// one cannot be written. The engine may call create() from its own threads: it touches no
// shared state, and every manager gets its own cache object over the same folder.
class CachingNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    static constexpr qint64 kMaximumCacheSize = 20971520;

    QNetworkAccessManager *create(QObject *parent) override;

    // The folder the caches use, made when missing.
    static QString cacheDirectory();
};

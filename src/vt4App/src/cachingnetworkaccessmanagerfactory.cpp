/*
 * Builds network managers with a size-limited disk cache of their own, choosing the cache folder
 * anew for each manager.
 */
#include "cachingnetworkaccessmanagerfactory.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

QString CachingNetworkAccessManagerFactory::cacheDirectory()
{
    const QString local = QDir::current().absoluteFilePath(QStringLiteral("cache"));
    // mkpath() also succeeds for a folder that already exists, even a read-only one, so being
    // writable needs its own check before the per-user folder is ruled out.
    if (QDir().mkpath(local) && QFileInfo(local).isWritable())
        return local;
    const QString perUser = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(perUser);
    return perUser;
}

QNetworkAccessManager *CachingNetworkAccessManagerFactory::create(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    auto *cache = new QNetworkDiskCache(parent);
    // The folder first: lowering the size limit trims the cache, which needs its folder.
    cache->setCacheDirectory(cacheDirectory());
    cache->setMaximumCacheSize(kMaximumCacheSize);
    manager->setCache(cache);
    return manager;
}

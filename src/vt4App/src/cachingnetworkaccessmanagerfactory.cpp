#include "cachingnetworkaccessmanagerfactory.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

QString CachingNetworkAccessManagerFactory::cacheDirectory()
{
    const QString local = QDir::current().absoluteFilePath(QStringLiteral("cache"));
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
    cache->setMaximumCacheSize(kMaximumCacheSize);
    cache->setCacheDirectory(cacheDirectory());
    manager->setCache(cache);
    return manager;
}

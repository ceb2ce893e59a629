#pragma once

#include "services/iservice.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>

class AppEnv;

// Base of the three sync services (cloud, local network, waiter).
class ISyncDBService : public IService
{
    Q_OBJECT
public:
    explicit ISyncDBService(AppEnv *env, QObject *parent = nullptr) : IService(parent), env(env) {}
    ~ISyncDBService() override = default;

    virtual bool isConnect() const = 0;
    // One REST call for a caller; services without a cloud link answer an empty object at once.
    virtual QFuture<QJsonObject> httpRequestFuture(const QJsonObject &request)
    {
        Q_UNUSED(request);
        return QtFuture::makeReadyFuture(QJsonObject());
    }

Q_SIGNALS:
    void firstSyncFinished();
    void tableSyncing(QString text);
    void tableSynced(QString table);
    void syncFinished();
    void updateEnvEntity(QString table);

protected:
    AppEnv *env;
    bool syncEnabled = true;
};

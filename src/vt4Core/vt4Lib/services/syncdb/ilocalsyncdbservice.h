#pragma once

#include "services/syncdb/isyncdbservice.h"
#include "services/syncdb/localdevice.h"
#include "shared/flowresult.h"

#include <QJsonObject>
#include <QPromise>
#include <QSharedPointer>
#include <QString>

// Base of the local-network transports (the peer mesh, the MQTT transport, the waiter link).
class ILocalSyncDbService : public ISyncDBService
{
    Q_OBJECT
public:
    explicit ILocalSyncDbService(AppEnv *env, QObject *parent = nullptr) : ISyncDBService(env, parent) {}

Q_SIGNALS:
    // Another terminal asks this one to run a flow; the receiver finishes the promise.
    void runFlow(QString flowName, QJsonObject args, QSharedPointer<QPromise<FlowResult>> promise);
    void flowResult(QJsonObject obj);
    void masterChanged(bool iAmMaster);
    void connectedChanged();
    // Changes received from other terminals, to be journalled for the cloud (master only).
    void needBackSync(QJsonObject body);
    void heartbitDevice(LocalDevice device);
    void deviceDisconnected(QString uuid);
};

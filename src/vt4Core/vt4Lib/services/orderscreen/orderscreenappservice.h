#pragma once

#include "services/iservice.h"

#include <QJSValue>
#include <QJsonObject>
#include <QString>

class OrderScreenAppDevice;

// Customer-facing order screens: nothing in this edition. The slots accept their arguments
// and never call back.
class OrderScreenAppService : public IService
{
    Q_OBJECT
public:
    explicit OrderScreenAppService(QObject *parent = nullptr) : IService(parent) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}
    void add() {}
    void save(QJSValue cb) { Q_UNUSED(cb) }
    void remove(QString uuid, QJSValue cb) { Q_UNUSED(uuid) Q_UNUSED(cb) }

private Q_SLOTS:
    void onIsConnectedChanged(OrderScreenAppDevice *device) { Q_UNUSED(device) }
    void onFailedConnection(OrderScreenAppDevice *device) { Q_UNUSED(device) }
    void onSendItemsToClientApps(QJsonObject content) { Q_UNUSED(content) }
    void sendLogoToClientApps() {}
};

#pragma once

#include "services/iservice.h"

#include <QFuture>
#include <QJSValue>
#include <QString>

// Device tests and service queries: nothing in this edition. The callback is never called and
// the query is never run.
class DeviceService : public IService
{
    Q_OBJECT
public:
    explicit DeviceService(QObject *parent = nullptr) : IService(parent) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}
    void launchTest(QJSValue cb) { Q_UNUSED(cb) }
    QFuture<void> executeSqlQuery(QString query)
    {
        Q_UNUSED(query)
        return QtFuture::makeReadyFuture();
    }
};

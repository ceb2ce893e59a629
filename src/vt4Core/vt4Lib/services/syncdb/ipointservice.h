#pragma once

#include "services/iservice.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>

// The point's cloud login: logs the terminal in by its domain and keeps the online state.
class IPointService : public IService
{
    Q_OBJECT
public:
    using IService::IService;

    virtual QFuture<QJsonObject> requestToken(const QString &domain) = 0;
    virtual QFuture<QJsonObject> requestRegistration(const QString &domain) = 0;
    virtual QFuture<QJsonObject> requestSyncOff() = 0;
    virtual QFuture<QJsonObject> requestSendDb() = 0;
    virtual QFuture<QJsonObject> requestPing() = 0;
    virtual bool isLogged() const = 0;
    virtual void useHttps(bool on) = 0;
    virtual void ignoreSslErrors(bool on) = 0;

Q_SIGNALS:
    // A login ended, online or offline.
    void logged();
};

#pragma once

// Shared by the cloud client tests: the outcome of a cloud future, read on the main thread
// while its event loop runs.

#include "services/syncdb/vtapi.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QString>

#include <memory>

struct Outcome {
    bool finished = false;
    bool ok = false;
    QJsonObject value;
    // "vtapi", "network", "text", "app" or empty on success.
    QString kind;
    int errorCode = -1;
    int cloudCode = 0;
    int httpStatus = 0;
    QString message;
    QString description;
};

inline Outcome outcomeOf(QFuture<QJsonObject> future, int timeoutMs = 60000)
{
    Outcome outcome;
    outcome.finished = waitForFuture(future, timeoutMs);
    if (!outcome.finished)
        return outcome;
    try {
        outcome.value = future.result();
        outcome.ok = true;
    } catch (const VTAPIException &e) {
        outcome.kind = QStringLiteral("vtapi");
        outcome.errorCode = e.errorCode();
        outcome.cloudCode = e.code();
        outcome.httpStatus = e.httpStatus();
        outcome.message = e.message();
        outcome.description = e.description();
    } catch (const NetworkException &e) {
        outcome.kind = QStringLiteral("network");
        outcome.errorCode = e.errorCode();
        outcome.message = e.message();
    } catch (const TextException &e) {
        outcome.kind = QStringLiteral("text");
        outcome.message = e.message();
        outcome.description = e.description();
    } catch (const AppException &e) {
        outcome.kind = QStringLiteral("app");
        outcome.message = e.message();
    }
    return outcome;
}

// A client for the simulator's point: plain http to its loopback port.
inline std::unique_ptr<VTAPI> clientFor(const QString &host)
{
    auto api = std::make_unique<VTAPI>();
    api->useHttps(false);
    api->setHost(host);
    api->setVersion(QStringLiteral("1.0.0"), QStringLiteral("72"));
    api->setAppName(QStringLiteral("pk"), QStringLiteral("package"));
    return api;
}

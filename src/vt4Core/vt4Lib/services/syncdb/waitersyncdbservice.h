#pragma once

#include "services/syncdb/ilocalsyncdbservice.h"

#include <QJsonObject>
#include <QString>

class AppEnv;
class LogicService;

// The waiter link to a master terminal. In this build it opens no link: it is never connected
// (unless the configured host is "demodata") and sends nothing.
class WaiterSyncDBService : public ILocalSyncDbService
{
    Q_OBJECT
public:
    // The member of a run-flow answer (flowResult) that names the request it answers.
    static inline const QString RequestIdKey = QStringLiteral("request_id");

    WaiterSyncDBService(AppEnv *env, LogicService *logic, QObject *parent = nullptr);

    bool isConnect() const override;
    // Asks the master terminal to run a flow; returns the request's id, which its answer
    // (flowResult) carries under RequestIdKey. Empty when nothing was sent.
    virtual QString runFlow(const QString &name, const QJsonObject &args);

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    LogicService *m_logic;
};

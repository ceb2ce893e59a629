#pragma once

#include "services/syncdb/ilocalsyncdbservice.h"
#include "services/syncdb/websocket/websocketclient.h"

#include <QJsonObject>
#include <QString>

#include <memory>

class AppEnv;
class LogicService;

// The waiter edition's sync: one WebSocketClient to the terminal named by "waiter-config",
// built by run() only when the short application name is "wt". With host "demodata" no link
// is made and the first sync finishes on its own. Every established connection asks the
// terminal for its tables (the catch-up of unsynced rows follows each answer). Main thread.
class WaiterSyncDBService : public ILocalSyncDbService
{
    Q_OBJECT
public:
    // The member of a run-flow answer (flowResult) that names the request it answers.
    static inline const QString RequestIdKey = QStringLiteral("request_id");

    WaiterSyncDBService(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    ~WaiterSyncDBService() override;

    bool isConnect() const override;
    // Asks the terminal to run a flow; returns the request's id, which its answer (flowResult,
    // the whole response) carries under RequestIdKey. Empty when nothing was sent.
    virtual QString runFlow(const QString &name, const QJsonObject &args);
    // Asks the terminal for its tables; nothing without a client.
    void initDb();

    // How the client runs (timers, caps); the defaults are the production values. Set before run().
    void setClientOptions(const WebSocketClient::Options &options) { m_clientOptions = options; }
    WebSocketClient *client() const { return m_client.get(); }

public Q_SLOTS:
    void run() override;
    void stop() override;

private:
    void onClientConnectedChanged();

    LogicService *m_logic;
    std::unique_ptr<WebSocketClient> m_client;
    bool m_connectedOnce = false;
    WebSocketClient::Options m_clientOptions;
};

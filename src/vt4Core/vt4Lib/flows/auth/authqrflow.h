#pragma once

#include "flows/iflow.h"

class IPointService;

// "auth_qr": binds the terminal, as a waiter client, to the terminal that serves it.
//
// Server mode: the arguments ("host_ip", "port", "user_id", "ip_hosts") become the
// environment's waiter configuration once a usable server address is found among them; the
// link is stored in the `config` row "waiter-config" while no user is bound yet; the terminal
// uuid is locked and the point service reports the terminal logged in. No usable address
// answers ["Не удалось подключиться к серверу.", "Проверте настройки сети!"] and changes
// nothing.
//
// "host_ip" "demodata" (blanks around it ignored) is the demonstration mode: eleven fixed
// rows (a user, a hall with two tables, a menu, two payment types and an open general shift)
// go into an empty point.db in one transaction, then the terminal binds to the demonstration
// user with no server at all. A database that holds staff or shifts of its own is refused
// and left as it was.
//
// The body runs on the global pool; environment writes reach the main thread queued.
class AuthQRFlow : public IFlow
{
public:
    AuthQRFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // The demonstration rows, on this thread's connection, in one write-locked transaction;
    // announces the shift, order, hall and table lists after the commit. Throws TextException
    // for a database that is not empty, DBException when a statement fails (nothing written).
    void insertDemoData();

    // The demonstration user's PIN: the setting "demo/pin", four digits by default.
    static QString demoPin();

private:
    QList<QJSValue> body();

    IPointService *m_pointService;
};

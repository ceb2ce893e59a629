#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class AppEnv;
class Sync;

// Builds the requests and responses the terminals and waiter clients exchange. Every request
// gets a fresh id; "from" is the sender identity "<short name>-<uuid>" read at each build.
class WebSocketTaskBuilder
{
public:
    explicit WebSocketTaskBuilder(AppEnv *env);

    QJsonObject initTask();
    QJsonObject initDB(QJsonObject request) const;
    QJsonObject runFlowTask(const QString &flowName, const QJsonObject &args);
    QJsonObject runFlow(QJsonObject request, const QString &flowName, const QJsonObject &args) const;
    QJsonObject heartBeatTask();
    QJsonObject syncTask(const QJsonObject &data);
    // The "sync" request of a batch of journal rows: their bodies grouped by table name, each
    // with its row's "updated_by". `uuids` gets the rows' own uuids in row order, the keys by
    // which the batch is marked sent once it is acknowledged.
    QJsonObject syncTask(const QList<Sync> &rows, QList<QString> *uuids);
    // The mark of a "sync" request that sends rows again to catch up: a receiver takes them
    // only where newer than its record. Terminals that do not know the key ignore it.
    static QString catchUpKey();
    static void markCatchUp(QJsonObject *request);
    static bool isCatchUp(const QJsonObject &request);
    // The key of a "sync" answer that says whether its sender journalled the rows for the
    // cloud (a bool; older terminals leave it out).
    static QString journalledKey();
    // Bytes the mark adds to a request's compact text.
    static qint64 catchUpMarkBytes();
    // Bytes a journal row takes in the compact text of a "sync" request, at least: its body as
    // syncTask() writes it and one separator.
    static qint64 rowBytes(const Sync &row);
    // ok: "status" "ok" and the payload when it has keys; otherwise "status" "error" and both
    // error texts (possibly empty), never a payload.
    QJsonObject getResponse(const QString &cmd, const QString &to, const QString &requestId, const QJsonObject &payload,
                            bool ok, const QString &errorDescription, const QString &errorMessage) const;

    // The 37 tables a waiter asks its terminal for.
    const QList<QString> &tables() const { return m_tables; }

private:
    QJsonObject envelope() const;

    AppEnv *m_env;
    QList<QString> m_tables;
};

/*
 * Builds journal rows and kitchen-times records, drives a terminal's exchange or flow until its
 * future finishes, and reads the outcome back from the database and the log. startCloud has to
 * come first, since beginCase and terminal both dereference the simulator it creates; beginCase
 * and endCase then bracket each case. The SQL helpers go through Qt's default connection, not
 * through a terminal's AppEnv. The captured log is one process-wide list, emptied at the start of
 * each case.
 */
#pragma once

// What the tests of the cloud database sync share: the cloud simulator on loopback, a real
// point.db per test, and terminals that exchange with the cloud.

#include "../../repos/journalfixture.h"
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "appservices.h"
#include "entities/order.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemstatus.h"
#include "entities/receiptitemstatusat.h"
#include "flows/flowfactory.h"
#include "repos/entityrepo.h"
#include "shared/flowresult.h"
#include "models/syncmodel.h"
#include "repos/envrepo.h"
#include "services/env/configs/syncconfig.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <memory>
#include <optional>

namespace BackSyncFixture {

// Guards g_log, so that a message logged off the test thread can't collide with a test reading the
// lines.
inline QMutex g_logLock;
inline QStringList g_log;

// Has the signature Logger::writeToDb expects. The level goes in front of the text, so "sync
// failed" at level 3 is kept as "3 sync failed" and a test can match on either part.
inline void captureLog(const QString &message, const char *, const char *, int, int level)
{
    QMutexLocker locker(&g_logLock);
    g_log.append(QString::number(level) + QLatin1Char(' ') + message);
}

inline QStringList logLines(const QString &contains)
{
    QMutexLocker locker(&g_logLock);
    QStringList lines;
    for (const QString &line : g_log) {
        if (line.contains(contains))
            lines.append(line);
    }
    return lines;
}

inline QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// First column of the first row. A failed statement and an empty result both give an invalid
// QVariant.
inline QVariant scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// The default condition "1" holds for every row. Since an invalid QVariant converts to 0, a
// misspelt table or column also counts as 0: an expected zero proves little by itself.
inline int count(const QString &table, const QString &where = QStringLiteral("1"))
{
    return scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, where)).toInt();
}

inline Sync journalRow(const QString &uuid, const QString &table, const QJsonObject &body)
{
    Sync s;
    s.uuid = uuid;
    // The entity's uuid comes from the body; without a string there, the row's own uuid stands in.
    // Row "s1" with body uuid "o1" points at "o1", with an empty body at "s1".
    s.entity_uuid = body.value(QStringLiteral("uuid")).toString(uuid);
    s.name = table;
    s.body = body;
    s.updated_by = 4;
    s.updated_at = 1700000000;
    return s;
}

// A kitchen-times record as a terminal of an earlier version made it at the line's start.
inline QJsonObject startedRecord(const QString &uuid, const QString &line, qint64 at)
{
    // Created, updated and preparing times are all the same, and ready_at 0 means not ready yet.
    // Stored unchanged, record "u" made at 1700000000 reads back from kitchenRecordsOf as
    // "u|1700000000|0".
    return {{"uuid", uuid}, {"receipt_item_uuid", line}, {"preparing_at", at}, {"ready_at", 0}, {"created_by", 2},
            {"created_at", at}, {"updated_at", at}, {"deleted_at", QJsonValue::Null}};
}

// "uuid|preparing_at|ready_at" of each kitchen-times record of the line, in the main database.
inline QStringList kitchenRecordsOf(const QString &line)
{
    QStringList records;
    QSqlQuery q(QSqlDatabase::database());
    // Sorting by uuid gives a fixed order, so a test can compare the whole list.
    q.prepare("SELECT uuid, preparing_at, ready_at FROM receipt_item_status_at WHERE receipt_item_uuid = ? ORDER BY uuid");
    q.addBindValue(line);
    q.exec();
    while (q.next())
        records << QStringLiteral("%1|%2|%3").arg(q.value(0).toString()).arg(q.value(1).toLongLong()).arg(q.value(2).toLongLong());
    return records;
}

inline const QString kTerminalA = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
inline const QString kTerminalB = QStringLiteral("00000000-0000-4000-8000-0000000000bb");

} // namespace BackSyncFixture

using namespace BackSyncFixture;

class BackSyncTest : public QObject
{
protected:
    // The service holds plain pointers to api and env. Members are destroyed in reverse order, so
    // service must stay declared last.
    struct Terminal {
        AppEnv env;
        std::unique_ptr<VTAPI> api;
        std::unique_ptr<BackSyncDBService> service;
        Terminal(const QString &host, const QString &uuid, bool online = true)
        {
            api = clientFor(host);
            env.terminalUuid.set(uuid);
            env.isOnline.set(online);
            service = std::make_unique<BackSyncDBService>(api.get(), &env);
        }
        bool login(const QString &uuid)
        {
            // The token request has a bound of its own, which a starved simulator may pass: only
            // an answer ends the tries.
            for (int tries = 0; tries < 3; ++tries) {
                const Outcome outcome = outcomeOf(api->requestToken(QStringLiteral("demo"), uuid));
                // A refusal is an answer too and returns false at once; only a "network" outcome
                // is tried again, three times at most.
                if (outcome.ok || outcome.kind != QLatin1String("network"))
                    return outcome.ok;
            }
            return false;
        }
        // QVERIFY returns only from this helper: a failed insert is recorded, but the calling test
        // runs on.
        void journal(const QList<Sync> &rows) { QVERIFY(waitForFuture(env.syncModel->insert(rows))); }
        void journalHttp(const QList<Sync> &rows) { QVERIFY(waitForFuture(env.syncModel->insertHttpSyncs(rows))); }
        bool exchange(bool force = true) { return waitForFuture(service->terminalSync(force), 20000); }
        bool replay(bool force = true) { return waitForFuture(service->httpSync(force), 20000); }
        void setConfig(int periodMs, int rows, bool enabled = true)
        {
            // Starts from a fresh SyncConfig, so fields not set here go back to their defaults.
            SyncConfig config;
            config.http_sync_ms = periodMs;
            config.rows_to_sent = rows;
            config.enabled = enabled;
            env.syncConfig.set(config);
        }
        // The last exchange came after everything the cloud holds now reached it, and the period
        // starts there with no margin: no later exchange is handed any of that.
        void pastWhatTheCloudHolds()
        {
            setConfig(0, 100);
            env.lastUpdate.set(QDateTime::currentSecsSinceEpoch());
        }
        // Runs a flow of this terminal to its end.
        FlowResult runFlow(const QString &name, const QJsonObject &args)
        {
            LogicService logic(&env);
            AppServices services;
            services.logicService = &logic;
            // Declared after logic and services, so the flow is destroyed before the objects it
            // was given.
            std::unique_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
            const QFuture<QList<QJSValue>> done = flow->run();
            if (!waitForFuture(done, 20000))
                return FlowResult::failure(QStringLiteral("timed out"));
            // Delivers events still queued while the flow and its services are alive.
            QCoreApplication::sendPostedEvents();
            return done.result();
        }
    };

    // Null when the login fails, so the caller has to check before use.
    std::unique_ptr<Terminal> terminal(const QString &uuid = kTerminalA)
    {
        auto t = std::make_unique<Terminal>(m_cloud->host(), uuid);
        if (!t->login(uuid))
            return nullptr;
        return t;
    }
    void rawSyncReply(const QJsonObject &reply, int times = -1)
    {
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "raw"}, {"status", 200},
                           {"body", json(reply)}, {"times", times}});
    }
    static QStringList sentUuids(const QString &table)
    {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database());
        // Ordered by id, not uuid, so the list follows the order of the rows in the table.
        q.exec(QStringLiteral("SELECT uuid FROM %1 WHERE is_sync = 1 ORDER BY id").arg(table));
        while (q.next())
            out.append(q.value(0).toString());
        return out;
    }

    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<TempDatabase> m_db;

    void startCloud()
    {
        // Points QStandardPaths at test locations, away from the user's real data.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion("1.0.0");
        QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
        m_cloud = std::make_unique<CloudSimulatorProcess>();
        QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
        Logger::writeToDb = captureLog;
    }
    void beginCase()
    {
        m_cloud->reset();
        // The new database is built before the assignment drops an old one, so endCase must have
        // emptied m_db if two are never to coexist.
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(JournalFixture::applySchema(*m_db));
        // Cleared last, so lines logged while the schema is applied don't show up in the case's
        // log.
        QMutexLocker locker(&g_logLock);
        g_log.clear();
    }
    void endCase()
    {
        AsyncHttpReply::setTimeoutOverride(0);
        // Pending replies are failed while the database still exists; m_db goes only after that.
        AsyncHttpReply::failPending();
        m_db.reset();
    }
};

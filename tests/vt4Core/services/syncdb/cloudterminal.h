#pragma once

// One terminal of a point in tests of several terminals and the cloud simulator: its own
// point.db, made the main database while it acts, and its cloud exchange.

#include "../../repos/journalfixture.h"
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "appservices.h"
#include "cloudtestsupport.h"
#include "entities/order.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/env/configs/syncconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QVariant>


#include <functional>
#include <memory>

// The first value of the first row of `sql` on the main database, invalid when there is none.
inline QVariant mainScalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

struct CloudTerminal
{
    // A batch's writes and their journal rows: many copies at once under the sanitizers on two
    // busy cores share one disk, and each commit waits for it.
    static constexpr int kBatchWaitMs = 120000;

    TempDatabase db;
    AppEnv env;
    std::unique_ptr<VTAPI> api;
    std::unique_ptr<BackSyncDBService> service;
    qint64 sentTo = 0; // the journal rows up to this id went to the other terminals

    // Signed in to the demonstration point; each exchange asks again for what changed in the
    // period before the last one.
    bool start(const QString &host, const QString &uuid)
    {
        return JournalFixture::applySchema(db) && signIn(host, uuid);
    }
    // A new cloud client and exchange of this terminal's database, signed in.
    bool signIn(const QString &host, const QString &uuid)
    {
        service.reset();
        api = clientFor(host);
        env.terminalUuid.set(uuid);
        env.isOnline.set(true);
        service = std::make_unique<BackSyncDBService>(api.get(), &env);
        configure(30000);
        for (int tries = 0; tries < 3; ++tries) {
            const Outcome outcome = outcomeOf(api->requestToken(QStringLiteral("demo"), uuid));
            if (outcome.ok || outcome.kind != QLatin1String("network"))
                return outcome.ok;
        }
        return false;
    }
    // `old` closed and started again: this terminal is made from a copy of its point.db under
    // another file name, so that nothing the test process keeps of the old file reaches it, as
    // a new process knows nothing but the database; its last exchange time is the one kept.
    bool startAgainFrom(CloudTerminal &old, const QString &host, const QString &uuid)
    {
        old.db.use();
        {
            QSqlQuery copy(QSqlDatabase::database());
            copy.prepare(QStringLiteral("VACUUM INTO ?"));
            copy.addBindValue(db.path());
            if (!copy.exec()) {
                qWarning("the database was not copied: %s", qPrintable(copy.lastError().text()));
                return false;
            }
        }
        db.use();
        env.lastUpdate.set(old.env.lastUpdate.get());
        return signIn(host, uuid);
    }
    // Each exchange asks again for the `marginMs` before the last one.
    void configure(int marginMs)
    {
        SyncConfig config;
        config.http_sync_ms = marginMs;
        config.rows_to_sent = 100;
        config.enabled = true;
        env.syncConfig.set(config);
    }
    bool exchange(int timeoutMs = 60000)
    {
        db.use();
        return waitForFuture(service->terminalSync(true), timeoutMs);
    }
    // Another terminal's rows, as they reach this one over the local network; `onward` takes
    // the rows a master journals for the cloud.
    bool receive(const QJsonObject &batch, EntitiesUpdater::Journal journal = EntitiesUpdater::Journal::Received,
                 QJsonObject *onward = nullptr, EntitiesUpdater::Arrival arrival = EntitiesUpdater::Arrival::Live)
    {
        db.use();
        LogicService logic(&env);
        EntitiesUpdater updater(&env, &logic);
        QFuture<QJsonObject> applied = updater.update(batch, arrival, journal);
        if (!waitForFuture(applied, kBatchWaitMs) || applied.resultCount() != 1)
            return false;
        if (onward)
            *onward = applied.result();
        return true;
    }
    // Rows from another terminal, as they reach this one over the local network; the master
    // journals them onward for the cloud.
    bool receive(const QJsonObject &batch, bool master, EntitiesUpdater::Journal journal = EntitiesUpdater::Journal::Received,
                 EntitiesUpdater::Arrival arrival = EntitiesUpdater::Arrival::Live)
    {
        QJsonObject onward;
        if (!receive(batch, journal, &onward, arrival))
            return false;
        if (!master)
            return true;
        const int before = unsent();
        int rows = 0;
        for (const QString &table : BackSyncDBService::backSyncTables())
            rows += int(onward.value(table).toArray().size());
        service->insertBackSync(onward);
        return QTest::qWaitFor([&] { return unsent() == before + rows; }, kBatchWaitMs);
    }
    int unsent()
    {
        db.use();
        return mainScalar("SELECT count(*) FROM sync WHERE is_sync = 0").toInt();
    }
    // The journal rows not sent to the other terminals yet, as they get them. `taken`: the
    // master took them, and they are sent (the master's own rows stay unsent for the cloud).
    QJsonObject takeBatch(bool taken = true)
    {
        db.use();
        QJsonObject batch;
        QSqlQuery q(QSqlDatabase::database());
        q.prepare("SELECT id, name, body, updated_by FROM sync WHERE id > ? ORDER BY id");
        q.addBindValue(sentTo);
        q.exec();
        while (q.next()) {
            sentTo = q.value(0).toLongLong();
            QJsonObject body = QJsonDocument::fromJson(q.value(2).toByteArray()).object();
            body.insert("updated_by", q.value(3).toInt());
            QJsonArray rows = batch.value(q.value(1).toString()).toArray();
            rows.append(body);
            batch.insert(q.value(1).toString(), rows);
        }
        if (taken) {
            QSqlQuery mark(QSqlDatabase::database());
            mark.prepare("UPDATE sync SET is_sync = 1 WHERE id <= ?");
            mark.addBindValue(sentTo);
            mark.exec();
        }
        return batch;
    }
    // This terminal's own change of the order: stored with its journal row.
    bool change(const QString &uuid, const std::function<void(Order &)> &edit)
    {
        db.use();
        Order order;
        {
            QSqlQuery q(QSqlDatabase::database());
            q.prepare("SELECT * FROM `order` WHERE uuid = ?");
            q.addBindValue(uuid);
            if (!q.exec() || !q.next())
                return false;
            order.fromRow(q);
        }
        edit(order);
        QFuture<void> stored = env.syncModel->store(order);
        if (!waitForFuture(stored, kBatchWaitMs))
            return false;
        try {
            stored.waitForFinished();
        } catch (const AppException &) {
            return false;
        }
        return true;
    }
    // A flow run on this terminal, as its operator starts it.
    FlowResult runFlow(const QString &name, const QJsonObject &args)
    {
        db.use();
        LogicService logic(&env);
        AppServices services;
        services.logicService = &logic;
        std::unique_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
        const QFuture<QList<QJSValue>> done = flow->run();
        if (!waitForFuture(done, kBatchWaitMs))
            return FlowResult::failure(QStringLiteral("timed out"));
        QCoreApplication::sendPostedEvents();
        return done.result();
    }
    // The first value `sql` reads on this terminal, as text.
    QString held(const QString &sql)
    {
        db.use();
        return mainScalar(sql).toString();
    }
};

// A terminal signed in to the simulator's demonstration point that downloaded all of it;
// null when it could not.
// The cloud the flow tables run against: the simulator keeping versions, or (VT_PLAIN_CLOUD=1 in
// the environment) as the public interface defines the cloud, keeping no field of its own.
inline std::unique_ptr<CloudSimulatorProcess> startedCloud()
{
    QStringList arguments;
    if (qEnvironmentVariableIntValue("VT_PLAIN_CLOUD") == 1)
        arguments << QStringLiteral("--plain");
    return std::make_unique<CloudSimulatorProcess>(QString(), QString(), arguments);
}

inline std::unique_ptr<CloudTerminal> startedTerminal(CloudSimulatorProcess &cloud, const QString &uuid)
{
    auto t = std::make_unique<CloudTerminal>();
    if (!t->start(cloud.host(), uuid))
        return nullptr;
    t->env.lastUpdate.set(0);
    if (!t->exchange())
        return nullptr;
    return t;
}

// The cloud's row of the demonstration point's record; empty when it holds none.
inline QJsonObject cloudRowOf(CloudSimulatorProcess &cloud, const QString &table, const QString &uuid)
{
    for (const QJsonValue &row : cloud.rows("demo", table)) {
        if (row["uuid"] == uuid)
            return row.toObject();
    }
    return {};
}

// An order's own flows setting what a waiter's row of `fields` sets: its status, comment and
// guests, and its time.
inline void setOrderFields(Order &order, const QJsonObject &fields, qint64 time)
{
    if (fields.contains(QStringLiteral("status")))
        order.set_status(fields.value(QStringLiteral("status")).toString());
    if (fields.contains(QStringLiteral("comment"))) {
        order.comment = fields.value(QStringLiteral("comment")).toString();
        order.mark("comment");
    }
    if (fields.contains(QStringLiteral("number_guests"))) {
        order.number_guests = fields.value(QStringLiteral("number_guests")).toInt();
        order.mark("number_guests");
    }
    order.updated_at = time;
}

// `fields` ("a, b, c") of the order as the terminal holds it, "|" between them, "-" for none.
inline QString orderFields(CloudTerminal &t, const QString &uuid, const QString &fields)
{
    QStringList parts;
    for (const QString &field : fields.split(QStringLiteral(", ")))
        parts.append(QStringLiteral("ifnull(%1, '-')").arg(field));
    return t.held(QStringLiteral("SELECT %1 FROM `order` WHERE uuid = '%2'").arg(parts.join(" || '|' || "), uuid));
}

// The same of the order as the cloud holds it.
inline QString cloudOrderFields(CloudSimulatorProcess &cloud, const QString &uuid, const QString &fields)
{
    const QJsonObject row = cloudRowOf(cloud, QStringLiteral("order"), uuid);
    QStringList parts;
    for (const QString &field : fields.split(QStringLiteral(", "))) {
        const QJsonValue value = row.value(field);
        parts.append(value.isNull() || value.isUndefined() ? QStringLiteral("-") : value.toVariant().toString());
    }
    return parts.join(QLatin1Char('|'));
}

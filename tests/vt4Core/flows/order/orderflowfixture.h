#pragma once

// A point database with the current schema and the real services the order flows use
// (LogicService, BusinessAccessService, MathCoreService, AppEnv with its journal model).
// Flows are made by FlowFactory::create and run to their end with the main loop running.

#include "appenv.h"
#include "appservices.h"
#include "flows/flowfactory.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/logic/logicservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

class OrderFlowFixture
{
public:
    OrderFlowFixture()
    {
        m_ok = CumulativeMigration().up(db.db())
            && db.execAll({QStringLiteral("INSERT INTO order_status (id, name, title, is_active) VALUES"
                                          " (5, 'created', 'Создан', 0), (7, 'new', 'Новый', 1), (9, 'cooking', 'Готовится', 1)")});
        services.logicService = &logic;
        services.businessAccessService = &access;
        services.mathCoreService = &math;
        User cashier;
        cashier.id = 42;
        env.user.set(cashier);
    }

    bool ok() const { return m_ok; }

    // The general shift the environment holds (open unless `closedAt`).
    void holdShift(const QString &uuid, qint64 closedAt = 0)
    {
        Shift shift;
        shift.uuid = uuid;
        shift.created_at = 1000;
        shift.closed_at = closedAt;
        env.generalShift.set(shift);
    }

    // Starts the flow, waits for its answer with the main loop running, then delivers what the
    // flow queued for the main thread.
    FlowResult run(const QString &name, const QJsonObject &args = {})
    {
        return finish(start(name, args));
    }

    struct Started
    {
        std::shared_ptr<IFlow> flow;
        QFuture<QList<QJSValue>> future;
    };
    Started start(const QString &name, const QJsonObject &args = {})
    {
        std::shared_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
        return {flow, flow->run()};
    }
    FlowResult finish(const Started &started)
    {
        if (!waitForFuture(started.future, 20000))
            return FlowResult::failure(QStringLiteral("timed out"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return started.future.result();
    }

    bool exec(const QStringList &statements) const { return db.execAll(statements); }

    QVariant value(const QString &sql) const
    {
        QSqlQuery q(db.db());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }
    int count(const QString &sql) const { return value(sql).toInt(); }
    // The first column of every row.
    QStringList strings(const QString &sql) const
    {
        QStringList out;
        QSqlQuery q(db.db());
        q.exec(sql);
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // The journal bodies of one table, in journal order.
    QList<QJsonObject> journal(const QString &table) const
    {
        QList<QJsonObject> bodies;
        QSqlQuery q(db.db());
        q.prepare(QStringLiteral("SELECT body FROM sync WHERE name = ? ORDER BY id"));
        q.addBindValue(table);
        q.exec();
        while (q.next())
            bodies << QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
        return bodies;
    }

    TempDatabase db;
    AppEnv env;
    LogicService logic{&env};
    BusinessAccessService access{&env, &logic};
    MathCoreService math{static_cast<const IMenuCatalogue *>(nullptr), &logic};
    AppServices services;

private:
    bool m_ok = false;
};

// The lines written to the log while it lives (level and text).
struct LogCapture
{
    struct Line
    {
        QString text;
        int level;
    };
    static inline QMutex mutex;
    static inline QList<Line> lines;
    LogCapture()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            QMutexLocker lock(&mutex);
            lines.append({message, level});
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
    QList<Line> taken() const
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
};

#pragma once

// Shared set-up of the shell's tests: a real point.db made by the database service in a
// temporary folder, and small helpers to change it and announce the change like a flow does.

#include "appenv.h"
#include "services/db/dbservice.h"
#include "services/env/configs/terminalconfig.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

class PointDatabase
{
public:
    PointDatabase() : m_service(DBService::DatabaseFile{m_dir.filePath(QStringLiteral("point.db"))})
    {
        m_service.setFailureReporter({});
        m_ok = m_dir.isValid() && m_service.migrate();
    }

    ~PointDatabase()
    {
        // Loads still running hold clones of this file.
        QThreadPool::globalInstance()->waitForDone();
    }

    bool ok() const { return m_ok; }
    QString path() const { return m_service.databaseFilePath(); }

    // Runs statements on the main thread's connection, in one transaction.
    bool exec(const QStringList &statements) const
    {
        QSqlDatabase db = m_service.connection();
        db.transaction();
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                qWarning("statement failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
                db.rollback();
                return false;
            }
        }
        return db.commit();
    }

private:
    QTemporaryDir m_dir;
    DBService m_service;
    bool m_ok = false;
};

// Announces tables from a pool thread, as a flow does after its write.
template <typename... Records>
void notifyFromPool(AppEnv &env)
{
    QtConcurrent::run([&env] { env.notifyTablesChanged<Records...>(); }).waitForFinished();
}

// Sets a variable from a pool thread, as a flow does.
template <typename Variable, typename Value>
void setFromPool(Variable &variable, const Value &value)
{
    QtConcurrent::run([&variable, value] { variable.set(value); }).waitForFinished();
}

// A general shift, open unless closed at a time.
inline Shift generalShift(const QString &uuid, qint64 closedAt = 0)
{
    Shift shift;
    shift.uuid = uuid;
    shift.type = Shift::GENERAL_TYPE;
    shift.created_at = 1000;
    shift.updated_at = closedAt ? closedAt : 1000;
    shift.closed_at = closedAt;
    return shift;
}

// The terminal configuration with the switches the order lists read.
inline TermianlConfig terminal(bool showUnpaid = false, QJsonArray departments = {}, bool grouped = true)
{
    TermianlConfig config;
    config.is_show_non_paid_orders = showUnpaid;
    config.departmentsId = departments;
    config.is_group_receipt_item = grouped;
    return config;
}

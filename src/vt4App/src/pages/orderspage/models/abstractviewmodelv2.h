#pragma once

#include "appenv.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/logger.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QDebug>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

// Base of the order list models: a plain list of row records T that reloads itself from the
// database whenever the environment announces a table the model watches.
//
// Threads: the model, its rows and its flags live on the main thread. A load takes what it
// needs from the environment on the main thread, runs its SQL and reads its rows in one pool
// task, and the new list is applied back on the main thread.
//
// Loads are coalesced: at most one runs at a time. A change noticed while one runs (a table
// notice, a shift change, a switch-on) causes exactly one more load after it; notices that
// arrive together start a single load. While switched off the model only notes that it is
// out of date and reloads once when switched on. A failed load is logged and ends like any
// other, so later changes still reload.
//
// A new list is applied without a reset: rows added or removed at the top, then one
// dataChanged over every row that stayed.
//
// T needs `static T fromRow(const QSqlQuery &, const typename T::Columns &)` and a
// `Columns` type built from the result's QSqlRecord (column positions looked up once).
template <typename T>
class AbstractViewModelV2 : public QAbstractListModel
{
public:
    // A flat list: only the root has children.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(rows.size());
    }

    // Follow one change: load now (coalesced), or remember it for the next switch-on.
    // May be called on any thread.
    void requestUpdate()
    {
        if (!onMainThread()) {
            QMetaObject::invokeMethod(this, [this] { requestUpdate(); }, Qt::QueuedConnection);
            return;
        }
        if (!isEnabled) {
            isDirty = true;
            return;
        }
        if (isUpdating) {
            reloadPending = true;
            return;
        }
        scheduleLoad();
    }

    // Switched off, the model notes changes and loads nothing; a load under way is still
    // applied. Switched on, it loads once if it missed a change. Main thread.
    void setEnabled(bool enabled)
    {
        isEnabled = enabled;
        if (!enabled || !isDirty)
            return;
        isDirty = false;
        if (isUpdating)
            reloadPending = true;
        else
            scheduleLoad();
    }

    bool enabled() const { return isEnabled; }
    bool dirty() const { return isDirty; }
    bool updating() const { return isUpdating; }
    // Loads that have ended (applied or failed) since construction.
    int finishedLoads() const { return loadsFinished; }

    // Makes a freshly loaded list the model's content; from another thread the list is
    // handed to the main thread first.
    void endUpdateModel(QList<T> list)
    {
        if (!onMainThread()) {
            QMetaObject::invokeMethod(
                this, [this, list = std::move(list)]() mutable { endUpdateModel(std::move(list)); },
                Qt::QueuedConnection);
            return;
        }
        const int oldCount = int(rows.size());
        const int newCount = int(list.size());
        const int d = newCount - oldCount;
        // While the structural signal is out, the rows below the block still hold what they
        // held (views and proxies read them then); the new values arrive with dataChanged.
        if (d > 0) {
            beginInsertRows(QModelIndex(), 0, d - 1);
            rows = list.first(d) + rows;
            endInsertRows();
        } else if (d < 0) {
            beginRemoveRows(QModelIndex(), 0, -d - 1);
            rows.remove(0, -d);
            endRemoveRows();
        }
        rows.swap(list);
        const int first = qMax(d, 0);
        const int last = newCount - 1;
        if (first <= last)
            Q_EMIT dataChanged(index(first, 0), index(last, 0), {});
        rowsApplied();
    }

protected:
    // `logTag` names the model in its failure line ("ORDER", "ORDER_ITEM").
    AbstractViewModelV2(const AppEnv *env, const char *logTag, QObject *parent)
        : QAbstractListModel(parent), env(env), logTag(logTag)
    {
        QObject::connect(&watcher, &QFutureWatcher<QList<T>>::finished, this, [this] { loadFinished(); });
    }

    // Starts one load on the main thread: takes its inputs from the environment and returns
    // the future rows, computed off the main thread. An invalid future means there is nothing
    // to load now; the rows stay as they are.
    virtual QFuture<QList<T>> templateUpdate() = 0;

    // Called on the main thread after a new list has been applied.
    virtual void rowsApplied() {}

    // Reloads on every announcement of one of the records' tables.
    template <typename... Records>
    void watchTables()
    {
        static const QSet<QString> watched{Records::staticTableName...};
        QObject::connect(env, &AppEnv::tablesChanged, this, [this](const TableSet &tables) {
            const QSet<QString> &small = tables.size() < watched.size() ? tables : watched;
            const QSet<QString> &large = tables.size() < watched.size() ? watched : tables;
            for (const QString &name : small) {
                if (large.contains(name)) {
                    requestUpdate();
                    return;
                }
            }
        });
    }

    // Runs one statement on a pool thread's own connection and reads every row into T;
    // `keep` may drop rows. Failures travel in the future as AppException.
    template <typename Keep>
    static QFuture<QList<T>> queryRows(QString sql, QVariantList values, Keep keep)
    {
        return QtConcurrent::run([sql = std::move(sql), values = std::move(values), keep]() {
            // Off the main thread the statement runs at once on this thread's connection.
            QSqlQuery query = AsyncSQLQuery::exec(sql, values).result();
            const typename T::Columns columns(query.record());
            QList<T> list;
            while (query.next()) {
                T row = T::fromRow(query, columns);
                if (keep(row))
                    list.append(std::move(row));
            }
            return list;
        });
    }

    static QFuture<QList<T>> queryRows(QString sql, QVariantList values)
    {
        return queryRows(std::move(sql), std::move(values), [](const T &) { return true; });
    }

    static bool onMainThread()
    {
        const QCoreApplication *app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

    QList<T> rows;
    const AppEnv *const env;

private:
    // One queued start per burst: notices already waiting in the event queue join it.
    void scheduleLoad()
    {
        if (loadScheduled)
            return;
        loadScheduled = true;
        QMetaObject::invokeMethod(this, [this] {
            loadScheduled = false;
            startLoad();
        }, Qt::QueuedConnection);
    }

    void startLoad()
    {
        if (!isEnabled) {
            isDirty = true;
            return;
        }
        if (isUpdating) {
            reloadPending = true;
            return;
        }
        QFuture<QList<T>> future = templateUpdate();
        if (!future.isValid())
            return;
        isUpdating = true;
        watcher.setFuture(future);
    }

    void loadFinished()
    {
        const QFuture<QList<T>> future = watcher.future();
        try {
            endUpdateModel(future.result());
        } catch (const AppException &e) {
            QString text;
            QDebug(&text).nospace() << "[VMODEL][" << logTag << "] op=load status=error msg=" << e.message()
                                    << " desc=" << e.description();
            LOG_WARNING(text);
        } catch (const std::exception &e) {
            LOG_WARNING(QStringLiteral("[VMODEL][%1] op=load status=error msg=%2")
                            .arg(QLatin1String(logTag), QString::fromLocal8Bit(e.what())));
        }
        isUpdating = false;
        ++loadsFinished;
        if (reloadPending) {
            reloadPending = false;
            if (isEnabled)
                scheduleLoad();
            else
                isDirty = true;
        }
    }

    const char *const logTag;
    QFutureWatcher<QList<T>> watcher;
    bool isEnabled = false;
    bool isDirty = false;
    bool isUpdating = false;
    bool reloadPending = false;
    bool loadScheduled = false;
    int loadsFinished = 0;
};

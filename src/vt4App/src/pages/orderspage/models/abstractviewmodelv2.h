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
#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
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
// A new list is applied without a reset, row by row as the rows are named by their keys: the
// rows whose key is gone are removed, rows that stayed but changed places are moved, new ones
// are inserted where the list has them, and dataChanged goes out only for rows whose values
// changed. A view keeps each delegate on its own row throughout: no row shows another row's
// values, not even between two signals.
//
// T needs `static T fromRow(const QSqlQuery &, const typename T::Columns &)` and a
// `Columns` type built from the result's QSqlRecord (column positions looked up once),
// `QString key() const` naming the row across loads, and `==` comparing its values.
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
        applyByKey(std::move(list));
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

    // The rows' keys, each made unique: a key met again gets the count of its earlier
    // occurrences appended, so that a list that repeats one never breaks the model's contract.
    static QStringList uniqueKeys(const QList<T> &list)
    {
        QStringList keys;
        keys.reserve(list.size());
        QHash<QString, int> seen;
        for (const T &row : list) {
            QString key = row.key();
            const int before = seen[key]++;
            if (before > 0)
                key += QLatin1Char('\x1f') + QString::number(before);
            keys.append(std::move(key));
        }
        return keys;
    }

    // Positions, within `order`, of one longest strictly increasing run (not necessarily
    // contiguous) of its values.
    static QList<qsizetype> longestIncreasingRun(const QList<qsizetype> &order)
    {
        QList<qsizetype> tails; // position in `order` of the last value of the best run per length
        QList<qsizetype> before(order.size(), -1);
        for (qsizetype i = 0; i < order.size(); ++i) {
            const auto at = std::lower_bound(tails.begin(), tails.end(), order.at(i),
                                             [&order](qsizetype pos, qsizetype value) { return order.at(pos) < value; });
            const qsizetype length = at - tails.begin();
            if (length > 0)
                before[i] = tails.at(length - 1);
            if (at == tails.end())
                tails.append(i);
            else
                *at = i;
        }
        QList<qsizetype> run(tails.size());
        for (qsizetype i = tails.isEmpty() ? -1 : tails.last(), k = tails.size() - 1; i >= 0; i = before.at(i), --k)
            run[k] = i;
        return run;
    }

    void applyByKey(QList<T> list)
    {
        const QStringList newKeys = uniqueKeys(list);
        QStringList keys = uniqueKeys(rows); // kept in step with `rows` as they change
        QHash<QString, qsizetype> newRow;
        newRow.reserve(newKeys.size());
        for (qsizetype i = 0; i < newKeys.size(); ++i)
            newRow.insert(newKeys.at(i), i);

        // Rows whose key is gone, from the bottom up, one signal per block.
        for (qsizetype last = keys.size() - 1; last >= 0;) {
            if (newRow.contains(keys.at(last))) {
                --last;
                continue;
            }
            qsizetype first = last;
            while (first > 0 && !newRow.contains(keys.at(first - 1)))
                --first;
            beginRemoveRows(QModelIndex(), int(first), int(last));
            rows.remove(first, last - first + 1);
            keys.remove(first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }

        // The rows left stay. Those on one longest run already in the new order keep their
        // places; each other one, taken in the new order, moves right behind the row the new
        // list puts before it (or to the top), which leaves all of them in the new order.
        const QSet<QString> kept(keys.cbegin(), keys.cend());
        {
            QList<qsizetype> order;
            order.reserve(keys.size());
            for (const QString &key : std::as_const(keys))
                order.append(newRow.value(key));
            QSet<QString> settled;
            for (qsizetype pos : longestIncreasingRun(order))
                settled.insert(keys.at(pos));
            const QString *previous = nullptr;
            for (const QString &key : newKeys) {
                if (!kept.contains(key))
                    continue;
                if (!settled.contains(key)) {
                    const qsizetype from = keys.indexOf(key);
                    const qsizetype to = previous ? keys.indexOf(*previous) + 1 : 0;
                    if (to != from && to != from + 1) {
                        beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(to));
                        const qsizetype at = to > from ? to - 1 : to;
                        rows.move(from, at);
                        keys.move(from, at);
                        endMoveRows();
                    }
                }
                previous = &key;
            }
        }

        // New rows, from the top down, one signal per block: above each block the rows are
        // already those of the new list.
        for (qsizetype first = 0; first < newKeys.size();) {
            if (kept.contains(newKeys.at(first))) {
                ++first;
                continue;
            }
            qsizetype end = first + 1;
            while (end < newKeys.size() && !kept.contains(newKeys.at(end)))
                ++end;
            beginInsertRows(QModelIndex(), int(first), int(end - 1));
            for (qsizetype i = first; i < end; ++i) {
                rows.insert(i, list.at(i));
                keys.insert(i, newKeys.at(i));
            }
            endInsertRows();
            first = end;
        }

        // Every row now holds its key's place; the new values replace the old ones, and a
        // block of rows whose values changed gets one dataChanged.
        Q_ASSERT(keys == newKeys);
        QList<bool> changed(list.size(), false);
        for (qsizetype i = 0; i < list.size(); ++i)
            changed[i] = !(rows.at(i) == list.at(i));
        rows.swap(list);
        for (qsizetype first = 0; first < changed.size();) {
            if (!changed.at(first)) {
                ++first;
                continue;
            }
            qsizetype last = first;
            while (last + 1 < changed.size() && changed.at(last + 1))
                ++last;
            Q_EMIT dataChanged(index(int(first), 0), index(int(last), 0), {});
            first = last + 1;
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

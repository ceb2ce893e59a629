#pragma once

#include "models/entitymodel.h"
#include "shared/appexception.h"
#include "shared/querylogic.h"
#include "shared/repeater.h"
#include "shared/sqltransaction.h"
#include "kktPrintingShared/futurechain.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QPromise>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <tuple>
#include <utility>

// The machinery shared by the list models below EntityModel: rows held as one immutable
// snapshot, loads that read on the query's thread and install on the model's thread, purges,
// and the one failure line.
namespace ModelFrame {

// The class and the type of a record's data member.
template <auto Member>
struct MemberOf;
template <typename C, typename M, M C::*Member>
struct MemberOf<Member>
{
    using Class = C;
    using Type = M;
};

// Key value to the row of the last record that carries it.
template <auto Key>
struct KeyIndex
{
    QHash<typename MemberOf<Key>::Type, int> rows;
};

// A load, purge or write ends by finishing one of these; a dropped one finishes cancelled.
using Done = std::shared_ptr<QPromise<void>>;
Done started();

// What an AppException does to the future: logged, then finished normally or failed; or
// failed without a line.
enum class OnFailure { Finish, Fail, FailUnlogged };

// Loads that meet a busy or locked database: attempts in all and the pause between two. Each
// attempt already waits up to the connection's busy time-out inside SQLite.
constexpr int LoadAttempts = 12;
constexpr int LoadRetryDelayMs = 250;

void logRetry(const char *tag, const char *op, int attempt);

// `attempt` with one warning line (tag, " op=<op> status=retry ... attempt=<n>") before every
// attempt after the first.
template <typename T>
std::function<QFuture<T>()> noteRetries(const char *tag, std::function<QFuture<T>()> attempt)
{
    auto count = std::make_shared<int>(0);
    return [tag, count, attempt = std::move(attempt)] {
        if (++*count > 1)
            logRetry(tag, "load", *count);
        return attempt();
    };
}

// One critical line: tag, " op=<op> status=error msg=", message, " desc=", description, the
// two texts quoted as QDebug quotes them.
QString failureText(const char *tag, const char *op, const AppException &e);
void logFailure(const char *tag, const char *op, const AppException &e);

// Runs `work` now on the owner's thread, otherwise queued to it (dropped with the owner).
void onOwnerThread(QObject *owner, std::function<void()> work);

// Chains the end of `source` onto `done`: a value goes to `onValue` (which finishes `done`
// itself), an AppException is handled as `policy` says, any other exception fails `done`
// unlogged, a cancellation cancels it. With `owner` (for a source that ends on the owner's
// thread), an end that finds the owner gone only cancels `done`.
template <typename T, typename OnValue>
void follow(QFuture<T> source, Done done, const char *tag, const char *op, OnFailure policy, OnValue onValue,
            QPointer<QObject> owner = {})
{
    const bool owned = !owner.isNull();
    attachFinished(source, [done, tag, op, policy, onValue = std::move(onValue), owned, owner](QFuture<T> finished) mutable {
        try {
            if (owned && !owner) {
                done->future().cancel();
                done->finish();
                return;
            }
            finished.waitForFinished(); // rethrows what the source failed with
            if (finished.isCanceled()) {
                done->future().cancel();
                done->finish();
                return;
            }
            if constexpr (std::is_void_v<T>)
                onValue();
            else
                onValue(finished.result());
        } catch (const AppException &e) {
            if (policy != OnFailure::FailUnlogged)
                logFailure(tag, op, e);
            if (policy != OnFailure::Finish)
                done->setException(e);
            done->finish();
        } catch (...) {
            done->setException(std::current_exception());
            done->finish();
        }
    });
}

} // namespace ModelFrame

// The rows of a list model with any key indexes beside them, in the order they were added.
// Built by one load (or copied and changed by one write) and read only once installed.
template <typename T, auto... Keys>
struct Rows
{
    using Record = T;

    QList<T> list;
    std::tuple<ModelFrame::KeyIndex<Keys>...> indexes;

    qsizetype size() const { return list.size(); }
    const T *at(qsizetype row) const { return row >= 0 && row < list.size() ? &list.at(row) : nullptr; }

    void append(T record)
    {
        [[maybe_unused]] const int row = int(list.size());
        (std::get<ModelFrame::KeyIndex<Keys>>(indexes).rows.insert(record.*Keys, row), ...);
        list.append(std::move(record));
    }

    // Rebuilds every index after rows were removed or moved.
    void reindex()
    {
        (std::get<ModelFrame::KeyIndex<Keys>>(indexes).rows.clear(), ...);
        for (int row = 0; row < list.size(); ++row)
            (std::get<ModelFrame::KeyIndex<Keys>>(indexes).rows.insert(list.at(row).*Keys, row), ...);
    }

    // The last record carrying the key, through its index.
    template <auto Key>
    const T *find(const typename ModelFrame::MemberOf<Key>::Type &key) const
    {
        const auto &rows = std::get<ModelFrame::KeyIndex<Key>>(indexes).rows;
        const auto it = rows.constFind(key);
        return it == rows.cend() ? nullptr : &list.at(*it);
    }

    // The first record, from row 0, that `test` accepts.
    template <typename Test>
    const T *first(Test test) const
    {
        for (const T &record : list) {
            if (test(record))
                return &record;
        }
        return nullptr;
    }

    template <typename Test>
    int firstRow(Test test) const
    {
        for (int row = 0; row < list.size(); ++row) {
            if (test(list.at(row)))
                return row;
        }
        return -1;
    }
};

// A list model over one table: its content is one snapshot (rows plus indexes) that readers
// on any thread take whole, and that only the model's own thread replaces, inside one reset.
// The lock guards only the pointer to the snapshot: readers hold it for one lookup and the
// model's thread for one swap, never across a reset, and no reader waits for a load.
template <typename Content>
class EntityListModel : public EntityModel
{
public:
    using Record = typename Content::Record;
    using Snapshot = std::shared_ptr<const Content>;

    // A flat list: rows have no children, so proxies and tree views stop at the top level.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(read([](const Content &rows) { return rows.size(); }));
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        return read([this, &index, role](const Content &rows) {
            const Record *record = rows.at(index.row());
            return record ? value(*record, role) : QVariant();
        });
    }

    void cancelLoads() override { m_loadsCancelled->store(true); }

    // The rows and indexes held now, as one whole; callable on any thread.
    Snapshot snapshot() const
    {
        std::shared_lock lock(m_lock);
        return m_snapshot;
    }

    // Row edits of the held content on the model's thread, each shown at once with its own
    // signals (the views see one row come, go or change, never a reset).
    class Edit
    {
    public:
        explicit Edit(EntityListModel &model) : m_model(model) {}

        // The content as it stands after the edits so far.
        const Content &rows() const { return *m_model.snapshot(); }
        int size() const { return int(rows().size()); }

        void insert(int row, Record record)
        {
            auto next = std::make_shared<Content>(*m_model.snapshot());
            next->list.insert(row, std::move(record));
            next->reindex();
            m_model.beginInsertRows(QModelIndex(), row, row);
            m_model.replace(std::move(next));
            m_model.endInsertRows();
        }
        // Emits dataChanged with the roles whose values differ; nothing when none does.
        void replace(int row, Record record)
        {
            auto next = std::make_shared<Content>(*m_model.snapshot());
            QList<int> roles;
            for (int role : m_model.valueRoles()) {
                if (m_model.value(next->list.at(row), role) != m_model.value(record, role))
                    roles.append(role);
            }
            next->list[row] = std::move(record);
            next->reindex();
            m_model.replace(std::move(next));
            if (!roles.isEmpty()) {
                const QModelIndex index = m_model.index(row, 0);
                Q_EMIT m_model.dataChanged(index, index, roles);
            }
        }
        void remove(int row)
        {
            auto next = std::make_shared<Content>(*m_model.snapshot());
            next->list.removeAt(row);
            next->reindex();
            m_model.beginRemoveRows(QModelIndex(), row, row);
            m_model.replace(std::move(next));
            m_model.endRemoveRows();
        }

    private:
        EntityListModel &m_model;
    };
    using Change = std::function<void(Edit &)>;

protected:
    EntityListModel(const char *tag, QObject *parent)
        : EntityModel(parent), m_tag(tag), m_snapshot(std::make_shared<const Content>())
    {
    }

    // Runs `use` on the current content, which stays in place while it runs; `use` must not
    // call back into the model.
    template <typename Use>
    auto read(Use use) const
    {
        std::shared_lock lock(m_lock);
        return use(*m_snapshot);
    }

    // The role's field of a record; an invalid variant for a role the model does not answer.
    virtual QVariant value(const Record &record, int role) const = 0;

    // A copy of the record the lookup finds in the current snapshot, or a default record.
    template <typename Find>
    Record copyOf(Find find) const
    {
        return read([&find](const Content &rows) {
            const Record *record = find(rows);
            return record ? *record : Record();
        });
    }

    // A copy of the record in the row; a default record outside the list.
    Record recordAt(int row) const
    {
        return copyOf([row](const Content &rows) { return rows.at(row); });
    }

    // A copy of the record that the key's index holds; a default record when it holds none.
    template <auto Key>
    Record recordByKey(const typename ModelFrame::MemberOf<Key>::Type &key) const
    {
        return copyOf([&key](const Content &rows) { return rows.template find<Key>(key); });
    }

    // A copy of the first record, from row 0, that `test` accepts; a default record otherwise.
    template <typename Test>
    Record firstWhere(Test test) const
    {
        return copyOf([&test](const Content &rows) { return rows.first(test); });
    }

    // The row of the first record that `test` accepts; -1 otherwise.
    template <typename Test>
    int rowWhere(Test test) const
    {
        return read([&test](const Content &rows) { return rows.firstRow(test); });
    }

    // The load cycle: the statement and the reading of its rows run together (on the pool
    // when called on the main thread, at once otherwise), then the new content replaces the
    // held one on the model's thread. The future finishes after that install.
    VoidFuture load(const QString &sql, ModelFrame::OnFailure onFailure = ModelFrame::OnFailure::Finish)
    {
        return load(sql, [cancelled = m_loadsCancelled](QSqlQuery &query, Content &rows) {
            while (query.next()) {
                // A quitting program does not wait for the rest of a long list.
                if (rows.size() % 64 == 0 && cancelled->load(std::memory_order_relaxed))
                    return;
                Record record;
                record.fromRow(query);
                rows.append(std::move(record));
            }
        }, onFailure);
    }

    // A busy or locked database (another connection writing a large download, say) is tried
    // again, see ModelFrame::LoadAttempts; only the last failure is logged as op=load.
    template <typename Read>
    VoidFuture load(const QString &sql, Read read,
                    ModelFrame::OnFailure onFailure = ModelFrame::OnFailure::Finish)
    {
        ModelFrame::Done done = ModelFrame::started();
        if (m_loadsCancelled->load()) {
            done->future().cancel();
            done->finish();
            return done->future();
        }
        // No content (a null snapshot) when the loads were cancelled meanwhile.
        const auto cancelled = m_loadsCancelled;
        std::function<QFuture<Snapshot>()> attempt = [sql, read, cancelled] {
            return QueryLogic::run(sql, {}, [read, cancelled](QSqlQuery &query) -> Snapshot {
                if (cancelled->load())
                    return nullptr;
                auto next = std::make_shared<Content>();
                read(query, *next);
                if (cancelled->load())
                    return nullptr;
                return next;
            });
        };
        const auto installRows = [this, done](Snapshot next) {
            if (!next) {
                done->future().cancel();
                done->finish();
                return;
            }
            ModelFrame::onOwnerThread(this, [this, next = std::move(next), done] {
                install(next);
                done->finish();
            });
        };
        // The first attempt starts now, wherever the caller is.
        const QFuture<Snapshot> first = attempt();
        // The pauses between attempts need an event loop: the model's own thread has one, and
        // the repeated load ends there. A caller on another thread takes the first outcome.
        if (QThread::currentThread() != thread()) {
            ModelFrame::follow(first, done, m_tag, "load", onFailure, installRows);
            return done->future();
        }
        auto started = std::make_shared<std::optional<QFuture<Snapshot>>>(first);
        std::function<QFuture<Snapshot>()> again = [started, attempt = std::move(attempt)] {
            if (!started->has_value())
                return attempt();
            const QFuture<Snapshot> running = **started;
            started->reset();
            return running;
        };
        const QFuture<Snapshot> rows = Repeater::repeat<Snapshot, DBBusyException>(
            this, ModelFrame::noteRetries(m_tag, std::move(again)), ModelFrame::LoadAttempts,
            ModelFrame::LoadRetryDelayMs);
        ModelFrame::follow(rows, done, m_tag, "load", onFailure, installRows, QPointer<QObject>(this));
        return done->future();
    }

    // The purge cycle: one DELETE; the held content stays as it is.
    VoidFuture purge(const QString &sql, const QVariantList &values = {})
    {
        ModelFrame::Done done = ModelFrame::started();
        QFuture<int> deleted = QueryLogic::run(sql, values, [](QSqlQuery &query) { return query.numRowsAffected(); });
        ModelFrame::follow(deleted, done, m_tag, "remove", ModelFrame::OnFailure::Finish,
                           [done](int) { done->finish(); });
        return done->future();
    }


    // A write, then the change of the held rows it stands for, once the write is durable.
    // `write` runs in SqlTransaction::runWrite: inside the caller's transaction when one is open
    // on its thread, else in one of its own (on the pool when called on the model's thread).
    // After the outermost commit the model's thread applies `change` (row by row, see Edit);
    // a write rolled back later, with the caller's work, changes nothing here.
    // The future finishes when the write has run (for a caller on another thread: at once,
    // never waiting for the model's thread); for a caller on the model's thread, once the
    // change is shown. A failed write changes nothing and fails the future (logged as op=save
    // unless `onFailure` says otherwise).
    VoidFuture writeThenChange(std::function<void()> write, Change change,
                               ModelFrame::OnFailure onFailure = ModelFrame::OnFailure::Fail)
    {
        const bool onModelThread = QThread::currentThread() == thread();
        ModelFrame::Done done = ModelFrame::started();
        QFuture<void> written = SqlTransaction::runWrite(
            [this, write = std::move(write), change = std::move(change), done, onModelThread] {
                write();
                changeAfterCommit(change, onModelThread ? done : ModelFrame::Done());
            });
        ModelFrame::follow(written, done, m_tag, "save", onFailure, [done, onModelThread] {
            if (!onModelThread)
                done->finish();
        });
        return done->future();
    }

    // Applies `change` on the model's thread once the transaction open on the calling thread
    // has committed (at once without one), then finishes `shown` when given.
    void changeAfterCommit(Change change, ModelFrame::Done shown = {})
    {
        SqlTransaction::afterCommit([this, change = std::move(change), shown] {
            ModelFrame::onOwnerThread(this, [this, change, shown] {
                Edit edit(*this);
                change(edit);
                if (shown)
                    shown->finish();
            });
        });
    }

    // The roles a row change compares to tell the views what changed: by default those of
    // roleNames().
    virtual QList<int> valueRoles() const
    {
        QList<int> roles = roleNames().keys();
        std::sort(roles.begin(), roles.end());
        return roles;
    }

    // Replaces the held content, on the model's thread, inside one reset.
    void install(Snapshot next)
    {
        beginResetModel();
        replace(std::move(next));
        endResetModel();
    }

    // Replaces the held content without notifications; for a caller on the model's thread
    // that wraps its own.
    void replace(Snapshot next)
    {
        {
            std::unique_lock lock(m_lock);
            m_snapshot.swap(next);
        }
        // `next` now holds the old content, released here outside the lock.
    }

private:
    const char *m_tag;
    // Shared with the loads under way on the pool.
    const std::shared_ptr<std::atomic<bool>> m_loadsCancelled = std::make_shared<std::atomic<bool>>(false);
    mutable std::shared_mutex m_lock;
    Snapshot m_snapshot;
};

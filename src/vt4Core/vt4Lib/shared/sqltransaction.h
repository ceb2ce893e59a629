#pragma once

#include <QFuture>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// A transaction scope on one connection: the caller's transaction if one is open there,
// otherwise one of its own. It runs as an SQLite SAVEPOINT, so scopes nest:
// - outside any transaction, the scope begins one and commit() commits it;
// - inside one (an outer SqlTransaction, or a plain BEGIN), commit() folds this scope's work
//   into the outer transaction, which keeps the final say;
// - a scope left without commit() (an exception, an early return) undoes exactly its own work
//   and leaves the outer transaction usable.
// Scopes must nest strictly (RAII on the stack). Use it on the thread that owns the connection.
// Inside a scope, do not call QSqlDatabase::transaction(): SQLite refuses a nested BEGIN.
//
// Write-locked scopes (Mode::Immediate): an outermost scope in this mode begins with
// BEGIN IMMEDIATE, so it holds SQLite's write lock from its first statement. A second writer
// then waits at its own begin (for the connection's busy timeout) instead of failing when it
// tries to turn a read lock into a write lock half-way. Nested inside another scope the mode
// changes nothing: the outer transaction already decided how it locks.
//
// After-commit actions: afterCommit() keeps an action with the innermost scope open on the
// connection in this thread. An inner scope that commits hands its actions to the scope
// around it; a scope that rolls back drops its own actions (and with them those of the inner
// scopes it had taken over); the outermost scope runs them, in the order they were added, on
// this thread, once its commit has succeeded. Without an open scope the action runs at once.
// Use them for whatever others may only see once the data is durable: table announcements,
// environment writes, journal counts and `inserted`. An action that throws is logged and the
// remaining ones still run. A plain BEGIN around the scopes is not seen: the outermost
// SqlTransaction counts as the commit.
//
// Notices: afterCommitNotice() is an after-commit action that gathers names (of changed
// tables) per key: every notice of one key given inside one transaction is delivered once,
// with all their names, in the place of the first of them among the actions. A NoticeBatch
// stretches that over several transactions of its thread.
class SqlTransaction
{
public:
    enum class Mode { Deferred, Immediate };
    using Names = QSet<QString>;
    using Deliver = std::function<void(const Names &names)>;

    // Opens the scope on this thread's main-database connection (ThreadStorage).
    explicit SqlTransaction(Mode mode = Mode::Deferred);
    // Opens the scope on the given connection. Throws DBException when it cannot (a write lock
    // that stays busy past the busy timeout included).
    explicit SqlTransaction(const QSqlDatabase &db, Mode mode = Mode::Deferred);
    ~SqlTransaction();

    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;

    // Keeps the scope's work. Throws DBException when the database refuses (for the outermost
    // scope: the commit failed); the scope's work is rolled back before the throw, and its
    // after-commit actions are dropped.
    void commit();
    // Undoes the scope's work now and drops its after-commit actions; never throws. Also done
    // by the destructor.
    void rollback();

    bool isOpen() const { return m_open; }
    // True when no other SqlTransaction is open on this connection in this thread.
    bool isOutermost() const { return m_outermost; }

    // Keeps `action` until the outermost scope open on this thread's main-database connection
    // commits, or runs it now when no scope is open there.
    static void afterCommit(std::function<void()> action);
    // The same for the scopes open on `db` in this thread.
    static void afterCommit(const QSqlDatabase &db, std::function<void()> action);

    // Keeps `names` for `deliver` until the outermost scope open on this thread's main-database
    // connection commits, merged with the names of every other notice of the same `key` in
    // that transaction; a scope that rolls back drops the names it gathered. Without an open
    // scope they are delivered now (or held by the NoticeBatch open on this thread).
    static void afterCommitNotice(const void *key, const Names &names, Deliver deliver);

    // While one lives, the notices its thread delivers (after commits, or at once) are held and
    // merged per key; it delivers them when it ends, however the scope is left. Batches nest:
    // an inner one hands its notices to the outer one.
    class NoticeBatch
    {
    public:
        NoticeBatch();
        ~NoticeBatch();
        NoticeBatch(const NoticeBatch &) = delete;
        NoticeBatch &operator=(const NoticeBatch &) = delete;

    private:
        friend class SqlTransaction;
        struct Held;
        std::unique_ptr<Held> m_held;
        NoticeBatch *m_outer = nullptr;
    };

    // The write frame shared by the writers: runs `work` inside a write-locked scope on this
    // thread's connection (so, inside the caller's transaction when one is open there) and
    // returns a finished future, failed with whatever `work` or the commit threw (the scope's
    // work undone). Called on the main thread it runs as one pool task instead, in a
    // transaction of that task's own, and returns the task's future.
    static QFuture<void> runWrite(std::function<void()> work);

    // Runs work inside a scope on this thread's connection: commits when it returns,
    // rolls back and rethrows when it throws. Returns what work returns.
    template <typename Work>
    static auto run(Work &&work) -> decltype(work())
    {
        SqlTransaction transaction;
        if constexpr (std::is_void_v<decltype(work())>) {
            std::forward<Work>(work)();
            transaction.commit();
        } else {
            auto result = std::forward<Work>(work)();
            transaction.commit();
            return result;
        }
    }

private:
    // An after-commit action, or a notice (with a key) whose names later notices join.
    struct Action
    {
        std::function<void()> run;
        const void *key = nullptr;
        std::shared_ptr<Names> names;
        Deliver deliver;
    };

    bool execute(const char *sql, QString *error = nullptr);
    void leave();
    void keep(Action action);
    static SqlTransaction *innermostOnThisThread();
    static void runActions(const QList<Action> &actions);
    static void deliverNotice(const void *key, const Names &names, const Deliver &deliver);

    QSqlDatabase m_db;
    bool m_open = false;
    bool m_outermost = false;
    // This scope began the transaction with BEGIN IMMEDIATE (no savepoint of its own).
    bool m_ownsBegin = false;
    QList<Action> m_afterCommit;
};

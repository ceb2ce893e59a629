#pragma once

#include <QSqlDatabase>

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
class SqlTransaction
{
public:
    // Opens the scope on this thread's main-database connection (ThreadStorage).
    SqlTransaction();
    // Opens the scope on the given connection. Throws DBException when it cannot.
    explicit SqlTransaction(const QSqlDatabase &db);
    ~SqlTransaction();

    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;

    // Keeps the scope's work. Throws DBException when the database refuses (for the outermost
    // scope: the commit failed); the scope's work is rolled back before the throw.
    void commit();
    // Undoes the scope's work now; never throws. Also done by the destructor.
    void rollback();

    bool isOpen() const { return m_open; }
    // True when no other SqlTransaction is open on this connection in this thread.
    bool isOutermost() const { return m_outermost; }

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
    bool execute(const char *sql, QString *error = nullptr);
    void leave();

    QSqlDatabase m_db;
    bool m_open = false;
    bool m_outermost = false;
};

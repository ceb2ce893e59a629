#pragma once

#include "buildpath.h"

#include <QFuture>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QTest>

// A fresh SQLite file registered as the main database (default connection on the main
// thread, clones on the pool) for the lifetime of the object.
class TempDatabase
{
public:
    explicit TempDatabase(const QString &fileName = QStringLiteral("point.db"));
    ~TempDatabase();

    QString path() const { return m_path; }
    // Makes this file the main database again (after another TempDatabase took its place);
    // call it while no pool task uses the database.
    void use() const;
    QSqlDatabase db() const;
    // Runs statements on the main-thread connection; fails the test on error.
    bool execAll(const QStringList &statements) const;
    // The first column of the first row `sql` selects on the main-thread connection; invalid when
    // the query fails or selects no row.
    QVariant scalar(const QString &sql) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Spins the event loop until the future is finished (or the timeout passes). The bound is
// generous: a busy machine under the sanitizers may take seconds for what takes milliseconds alone.
template <typename T>
bool waitForFuture(const QFuture<T> &future, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, timeoutMs);
}

// A loopback TCP port nobody listens on at the moment of asking.
quint16 freeTcpPort();
// A UDP port for discovery, free when returned and held for this test process as
// reservedTcpPort() holds its ports: a socket of another process bound to port 0 cannot take it
// before the beacon binds it.
quint16 freeUdpPort();
// A TCP port for a server that a test lets go and binds again: taken from below the kernel's
// ephemeral range (which port 0 and outgoing connections draw from) and held by this test
// process until it ends through a lock file, so no other test, running at once, can get it
// in between. Free on loopback and on every address when returned.
quint16 reservedTcpPort();

// Holds every thread of the global pool, so that work started meanwhile waits in its queue,
// until release() or the end of the object (also when a check fails first); either waits
// until the pool is idle again.
class PoolHold
{
public:
    PoolHold();
    ~PoolHold();
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    void release();

private:
    QSemaphore m_started;
    QSemaphore m_gate;
    int m_threads = 0;
};

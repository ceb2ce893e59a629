#include "testsupport.h"

#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThreadPool>
#include <QUdpSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TempDatabase::TempDatabase(const QString &fileName)
{
    m_path = m_dir.filePath(fileName);
    use();
}

void TempDatabase::use() const
{
    QSqlDatabase db = QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection))
        ? QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    SqlStatementCache::release(db);
    db.close();
    db.setHostName(QStringLiteral("vantaro"));
    db.setDatabaseName(m_path);
    ThreadStorage::instance()->setDatabase(db);
    db.open();
}

TempDatabase::~TempDatabase()
{
    // Let pool tasks that still hold a clone of this file finish before it goes away.
    QThreadPool::globalInstance()->waitForDone();
    SqlStatementCache::release(db());
    db().close();
}

QSqlDatabase TempDatabase::db() const
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

bool TempDatabase::execAll(const QStringList &statements) const
{
    for (const QString &sql : statements) {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            qWarning("statement failed: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

QVariant TempDatabase::scalar(const QString &sql) const
{
    QSqlQuery q(db());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

quint16 freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

namespace {

// A port below the kernel's ephemeral range held by this test process through a lock file;
// free for the protocol asked on loopback and on every address when returned.
quint16 reservedPort(bool udp)
{
    // Below 32768, where Linux's ephemeral range starts by default, and clear of the ports the
    // program and the simulators use by default. One lock a number, whatever the protocol.
    constexpr int first = 21000;
    constexpr int count = 10000;
    const QString dir = QDir::tempPath() + QStringLiteral("/vantaro-test-ports");
    QDir().mkpath(dir);
    static int next = int(QCoreApplication::applicationPid() * 7919 % count);
    for (int tried = 0; tried < count; ++tried) {
        const int port = first + next;
        next = (next + 1) % count;
        const QByteArray lock = QFile::encodeName(dir + QStringLiteral("/%1").arg(port));
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // Held until the process ends (the kernel lets the lock go then, also on a crash).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // Something outside the tests may hold it.
        bool free = true;
        for (const QHostAddress &address : {QHostAddress(QHostAddress::AnyIPv4), QHostAddress(QHostAddress::LocalHost)}) {
            if (udp) {
                QUdpSocket socket;
                free = free && socket.bind(address, quint16(port));
            } else {
                QTcpServer server;
                free = free && server.listen(address, quint16(port));
            }
        }
        if (free)
            return quint16(port);
        ::close(fd);
    }
    return 0;
}

} // namespace

quint16 freeUdpPort()
{
    return reservedPort(true);
}

quint16 reservedTcpPort()
{
    return reservedPort(false);
}

PoolHold::PoolHold() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
{
    for (int i = 0; i < m_threads; ++i)
        QThreadPool::globalInstance()->start([this] {
            m_started.release();
            m_gate.acquire();
        });
    m_started.acquire(m_threads);
}

PoolHold::~PoolHold()
{
    release();
}

void PoolHold::release()
{
    if (m_threads == 0)
        return;
    m_gate.release(m_threads);
    m_threads = 0;
    QThreadPool::globalInstance()->waitForDone();
}

#include "testsupport.h"

#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QHostAddress>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThreadPool>
#include <QUdpSocket>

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

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

/*
 * A register list that writes and reads its rows through DeviceRepo on pool threads. Stores turn
 * the device into text first and hand only that text over; update() reads records on the pool and
 * applies them back in the factory's thread.
 */
#include "repokktfactory.h"

#include "repos/devicerepo.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtConcurrent/QtConcurrentRun>

// --- RepoKktFactory ---

namespace {

// One parenthesised SQL row; the literals have to come in the order of IDevice::columns().
QString rowText(const Kkt::IDevice *device)
{
    return QLatin1Char('(') + device->literals().join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The statement runs and is read on a pool thread, on that thread's own connection.
QFuture<void> onPool(std::function<void()> work)
{
    return QtConcurrent::run(std::move(work));
}

} // namespace

QFuture<void> RepoKktFactory::storeInsert(Kkt::IDevice *device)
{
    // Built before the work is handed over, so the pool thread never touches the device, which may
    // change or be deleted meanwhile.
    const QString row = rowText(device);
    return onPool([row] {
        DeviceRepo::insertRows(QStringLiteral("kkt"), Kkt::IDevice::columns(), {row}).waitForFinished();
    });
}

QFuture<void> RepoKktFactory::storeUpdate(Kkt::IDevice *device)
{
    const QString row = rowText(device);
    const QString uuid = device->uuid;
    return onPool([row, uuid] {
        DeviceRepo::updateRow(QStringLiteral("kkt"), Kkt::IDevice::columns(), row, uuid).waitForFinished();
    });
}

QFuture<void> RepoKktFactory::storeRemove(Kkt::IDevice *device)
{
    // The row stays in the table and is rewritten from the device's current values.
    return storeUpdate(device);
}

void RepoKktFactory::insertKktIntoSync(Kkt::IDevice *device)
{
    ++syncSaves;
    // The future is dropped, so the caller learns neither when the write ends nor whether it
    // failed.
    storeUpdate(device);
}

QString RepoKktFactory::legalEntityName(int legalEntityId) const
{
    return QStringLiteral("Юрлицо %1").arg(legalEntityId);
}

QFuture<void> RepoKktFactory::update()
{
    const int terminalUser = terminalUserId();
    return QtConcurrent::run([terminalUser] {
               QSqlQuery query = DeviceRepo::asyncSelect(QStringLiteral("kkt"), terminalUser).result();
               // The records are copied out here because the query belongs to this thread's
               // connection; reload() then gets them in the factory's thread.
               QList<QSqlRecord> rows;
               while (query.next())
                   rows << query.record();
               return rows;
           })
        .then(this, [this](const QList<QSqlRecord> &rows) { reload(rows); });
}

#include "moc_repokktfactory.cpp"

/*
 * Keeps a list of printer objects in step with their database rows. When reading, the rows are
 * selected off the main thread, turned into devices by fromRow() and handed to resetDevices() as
 * one new list. When writing, store() copies a printer into a DeviceRecord and writes it, and the
 * list is touched in the continuation, after the write has succeeded. A printer can disappear
 * while its write runs, so the continuations hold a QPointer or a uuid instead of a bare pointer.
 */
#include "printfactory.h"

#include "models/syncmodel.h"
#include "repos/devicerecord.h"
#include "repos/devicerepo.h"
#include "services/printing/syncprinterdevice.h"
#include "shared/appexception.h"
#include "kktPrintingShared/futurechain.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace Printing {

namespace {

// Compares everything but the uuid, which already matched when update() looked the printer up. A
// column left out here would let a changed row keep its old object.
bool sameRow(const IPrinterDevice &a, const SyncPrinterDevice &b)
{
    return a.type == b.type && a.name == b.name && a.data == b.data && a.terminal_user_id == b.terminal_user_id
        && a.created_at == b.created_at && a.updated_at == b.updated_at && a.deleted_at == b.deleted_at;
}

} // namespace

PrintFactory::PrintFactory(SyncModel *syncModel, Kkt::IFactory *kktFactory, QObject *parent)
    : BasePrintFactory(kktFactory, parent), m_syncModel(syncModel)
{
}

QFuture<void> PrintFactory::update()
{
    // Copied here because the lambda may run on a pool thread, where reading the member would race
    // with a change of the user.
    const int userId = terminalUserId;
    auto load = [userId] {
        // Waits for the removal before selecting, so the rows it drops are not loaded again.
        DeviceRepo::asyncRemoveDeleted(SyncPrinterDevice::staticTableName).waitForFinished();
        return DeviceRepo::asyncSelect(SyncPrinterDevice::staticTableName, userId).result();
    };
    QFuture<QSqlQuery> rows;
    if (ThreadStorage::isMainThread()) {
        rows = QtConcurrent::run(QThreadPool::globalInstance(), load);
    } else {
        // The load has already run when this branch returns, so its AppException is packed into
        // the future and callers handle both branches alike.
        try {
            rows = QtFuture::makeReadyFuture(load());
        } catch (const AppException &e) {
            rows = QtFuture::makeExceptionalFuture<QSqlQuery>(e);
        }
    }
    return thenOn<QSqlQuery, void>(this, rows, [this](QSqlQuery query) {
        QList<IPrinterDevice *> next;
        while (query.next()) {
            SyncPrinterDevice stored;
            stored.fromRow(query);
            IPrinterDevice *kept = byUuid(stored.uuid);
            // An object enters the new list once: a second row with the same uuid gets an object
            // of its own through fromRow().
            if (kept && !next.contains(kept) && sameRow(*kept, stored)) {
                next.append(kept);
                continue;
            }
            if (IPrinterDevice *printer = fromRow(query))
                next.append(printer);
        }
        resetDevices(next);
    });
}

IPrinterDevice *PrintFactory::fromRow(const QSqlQuery &row)
{
    // The kind is matched exactly; rows of unknown kinds are skipped.
    const QString type = row.value(QStringLiteral("type")).toString();
    if (!kinds().contains(type))
        return nullptr;
    const QJsonDocument settings = QJsonDocument::fromJson(row.value(QStringLiteral("data")).toString().toUtf8());
    // Settings that are not a JSON object count as empty, so data "[]" on a "pos" row gives
    // {"type":"pos"}. The column's type also replaces a "type" key inside the settings.
    QJsonObject json = settings.isObject() ? settings.object() : QJsonObject();
    json.insert(QStringLiteral("type"), type);
    IPrinterDevice *printer = createDevice(json);
    if (!printer)
        return nullptr;
    printer->fromRow(row);
    makeConnections(printer);
    return printer;
}

QFuture<void> PrintFactory::store(IPrinterDevice *printer, bool update)
{
    // The record is a full copy taken before the write starts, so the write does not depend on the
    // printer staying alive.
    SyncPrinterDevice stored;
    stored.fromIPrinterDevice(*printer);
    DeviceRecord record;
    record.table = stored.tableName();
    record.columns = stored.columns();
    record.row = stored.toRow();
    record.uuid = stored.uuid;
    record.json = stored.toJson();
    record.write = update ? DeviceRecord::Write::Update : DeviceRecord::Write::Insert;
    if (m_syncModel)
        return m_syncModel->store(record);
    // Without a journal (a list on its own) the row alone is written.
    return SqlTransaction::runWrite([record] { RecordKind<DeviceRecord>::write(record); });
}

QFuture<IPrinterDevice *> PrintFactory::upsertInsert(IPrinterDevice *printer)
{
    QPointer<IPrinterDevice> guard(printer);
    return thenOn<void, IPrinterDevice *>(this, store(printer, false), [this, guard]() -> IPrinterDevice * {
        if (!guard)
            throw TextException(tr("Устройство не найдено"), QString());
        appendDevice(guard);
        return guard;
    });
}

QFuture<IPrinterDevice *> PrintFactory::upsertUpdate(IPrinterDevice *printer, int row)
{
    QPointer<IPrinterDevice> guard(printer);
    const QString uuid = printer->uuid;
    Q_UNUSED(row)
    return thenOn<void, IPrinterDevice *>(this, store(printer, false), [this, guard, uuid]() -> IPrinterDevice * {
        if (!guard)
            throw TextException(tr("Устройство не найдено"), QString());
        // Looked up again: a reload may have moved or dropped the row while the write ran
        // (no row left: the printer is appended).
        replaceDevice(indexOf(uuid), guard);
        return guard;
    });
}

void PrintFactory::updateDevice(IPrinterDevice *printer)
{
    // The uuid is enough to find the row after the write; if the printer has left the list by
    // then, no change is signalled.
    const QString uuid = printer->uuid;
    thenOn<void, void>(this, store(printer, true), [this, uuid] {
        const int row = indexOf(uuid);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
    });
}

// The row is written as an update, not deleted here. A printer object already gone by the end of
// the write leaves nothing to take, and the future still succeeds.
QFuture<void> PrintFactory::removeDevice(IPrinterDevice *printer)
{
    QPointer<IPrinterDevice> guard(printer);
    return thenOn<void, void>(this, store(printer, true), [this, guard] {
        if (guard)
            takeDevice(guard);
    });
}

} // namespace Printing

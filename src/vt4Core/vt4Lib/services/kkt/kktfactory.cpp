/*
 * Loads the terminal's registers from the database and writes their changes back. update() reads
 * on a pool thread and passes plain records to reload() on the factory's thread. The write hooks
 * all go through store(), which turns a register into one DeviceRecord for SyncModel and differs
 * between them only in the write mode. The remaining methods supply display texts about a
 * register.
 */
#include "services/kkt/kktfactory.h"
#include "kktPrintingShared/futurechain.h"

#include "entities/legalentity.h"
#include "entities/user.h"
#include "models/legalentitymodel.h"
#include "models/syncmodel.h"
#include "models/usermodel.h"
#include "repos/devicerecord.h"
#include "services/kkt/kktlog.h"
#include "services/kkt/synckktdevice.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtConcurrent/QtConcurrentRun>

namespace Kkt {

// legalEntities and users may be null, as the name lookups test for it; sync is used by store()
// without a test, so it must be given.
KktFactory::KktFactory(LegalEntityModel *legalEntities, UserModel *users, SyncModel *sync, QObject *parent,
                       DeviceRegistry *registry)
    : BaseFactory(parent, registry)
    , m_legalEntities(legalEntities)
    , m_users(users)
    , m_sync(sync)
{
}

KktFactory::~KktFactory() = default;

QFuture<void> KktFactory::update()
{
    // Taken before the job starts, so the pool thread gets a plain number and does not touch the
    // factory.
    const int terminalUser = terminalUserId();
    // Both statements run on one pool thread, on its own connection; the rows are read there
    // and only the finished list crosses to the main thread.
    const QFuture<QList<QSqlRecord>> read = QtConcurrent::run([terminalUser] {
               // Waiting here keeps the order, purge then select; if the purge fails, its
               // exception ends the job and the select is not run.
               DeviceRepo::asyncRemoveDeleted(IDevice::staticTableName).waitForFinished();
               QSqlQuery query = DeviceRepo::asyncSelect(IDevice::staticTableName, terminalUser).result();
               QList<QSqlRecord> rows;
               while (query.next())
                   rows << query.record();
               return rows;
           });
    return thenOn<QList<QSqlRecord>, void>(this, read, [this](const QList<QSqlRecord> &rows) { reload(rows); });
}

// The update flag only picks the write mode: true for storeRemove() and insertKktIntoSync(), false
// for the other two. Row, columns and JSON come from the same copy, so they describe one state of
// the register.
QFuture<void> KktFactory::store(const IDevice *device, bool update)
{
    // A copy taken now: the write runs on the pool while the register may change.
    SyncKktDevice copy;
    copy.fromIKktDevice(device);
    DeviceRecord record;
    record.table = copy.tableName();
    record.columns = copy.columns();
    record.row = copy.toRow();
    record.uuid = copy.uuid;
    record.json = copy.toJson();
    record.write = update ? DeviceRecord::Write::Update : DeviceRecord::Write::Insert;
    return m_sync->store(record);
}

QFuture<void> KktFactory::storeInsert(IDevice *device)
{
    // The table replaces the row of the same uuid: a changed register is written whole.
    return store(device, false);
}

QFuture<void> KktFactory::storeUpdate(IDevice *device)
{
    return store(device, false);
}

QFuture<void> KktFactory::storeRemove(IDevice *device)
{
    // The row stays with its deleted_at until the next load purges it.
    return store(device, true);
}

// Returns nothing, so the handler is the only place where a failed write shows.
void KktFactory::insertKktIntoSync(IDevice *device)
{
    gated(store(device, true)).onFailed([](const AppException &e) {
        VT_KKT_LOG(2, KktLogLine() << "op=insertKktIntoSync status=error msg=" << e.message()
                                   << " desc=" << e.description());
    });
}

// Without the model the name is empty.
QString KktFactory::legalEntityName(int legalEntityId) const
{
    return m_legalEntities ? m_legalEntities->byId(legalEntityId).name : QString();
}

// With no user model, a default User goes through the same validity test as a looked-up one; an
// invalid user gives the text for the current user.
QString KktFactory::fiscalUserName(int fiscalUserId) const
{
    const User user = m_users ? m_users->byId(fiscalUserId) : User();
    if (!user.isValid())
        return tr("Текущий пользователь");
    return QStringLiteral("%1 %2").arg(user.lastname, user.firstname);
}

// The flags are independent, so several texts can apply. They are joined one per line in the order
// tested: a memory overflow together with an OFD timeout gives two lines, the overflow first. With
// no flag set, the text for no errors is returned.
QString KktFactory::fnStateDescription(const IDevice *device) const
{
    QStringList texts;
    if (device->fnCriticalError())
        texts << QStringLiteral("Критическая ошибка фискального накопителя");
    if (device->fnMemoryOverflow())
        texts << QStringLiteral("Память фискального накопителя переполнена");
    if (device->fnNeedReplacement())
        texts << QStringLiteral("Требуется срочная замена фискального накопителя");
    if (device->fnOfdTimeout())
        texts << QStringLiteral("Превышено время ожидания ответа от ОФД");
    if (device->fnResourceExhausted())
        texts << QStringLiteral("Исчерпан ресурс фискального накопителя");
    return texts.isEmpty() ? tr("без ошибок") : texts.join(QLatin1Char('\n'));
}

} // namespace Kkt

#include "moc_kktfactory.cpp"

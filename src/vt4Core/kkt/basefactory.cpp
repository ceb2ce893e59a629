/*
 * Keeps the list of cash registers and shows it to views as a flat model. upsert(), remove() and
 * reload() change it: the first two store the change and touch the list once the store has
 * answered, the last brings it in line with rows already stored. build() and deviceFromRow() get
 * the driver from the registry, makeConnect() ties a listed device's signals to the factory, and
 * startScan() then tries its link. m_changing holds the uuids with a change under way, so that a
 * second change to the same register is refused or skipped.
 */
#include "basefactory.h"

#include "kkt/devicekeys.h"
#include "kkt/deviceregistry.h"
#include "kkt/futureutils.h"

#include "kktPrintingShared/appexception.h"
#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace Kkt {

namespace {

// build() leaves this key in the device's data, and deviceFromRow() looks for it in the row's
// "data" column, so a mock register comes back from storage with the mock driver.
const QString kIsMock = QStringLiteral("is_mock");

// Whole seconds, rounded down: 1999 ms gives 1. The created_at, updated_at and deleted_at stamps
// set here use this unit.
qint64 nowSecs()
{
    return IDevice::currentMSecs() / 1000;
}

// A column the query did not select reads as an empty string instead of failing, so rows from
// narrower queries are accepted.
QString recordText(const QSqlRecord &row, const QString &column)
{
    const int index = row.indexOf(column);
    return index < 0 ? QString() : row.value(index).toString();
}

// A missing column, NULL or text that is not a number reads as 0, the same value build() gives a
// device without a legal entity or fiscal user.
int recordInt(const QSqlRecord &row, const QString &column)
{
    const int index = row.indexOf(column);
    return index < 0 ? 0 : row.value(index).toInt();
}

// Text that does not parse gives an empty object, not an error. Such a row is then looked up as a
// non-mock driver and created with no settings.
QJsonObject recordData(const QSqlRecord &row)
{
    return QJsonDocument::fromJson(recordText(row, QStringLiteral("data")).toUtf8()).object();
}

} // namespace

BaseFactory::BaseFactory(QObject *parent, DeviceRegistry *registry)
    : IFactory(parent)
    , m_registry(registry ? registry : DeviceRegistry::instance())
{
}

// The list is emptied before the first delete, so a lookup made while a device is being destroyed
// finds nothing rather than a half-deleted pointer. Slots with the factory as receiver are cut off
// first for the same reason.
BaseFactory::~BaseFactory()
{
    const QList<IDevice *> devices = std::exchange(m_devices, {});
    for (IDevice *device : devices) {
        device->disconnect(this);
        delete device;
    }
}

// --- Lookups ---

int BaseFactory::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent is a register, and registers have no children.
    return parent.isValid() ? 0 : int(m_devices.size());
}

int BaseFactory::size() const
{
    return int(m_devices.size());
}

// Any row outside the list gives null, including the -1 that indexOf() returns for "not found".
// byUuid() depends on that.
IDevice *BaseFactory::kkt(int row) const
{
    return row >= 0 && row < m_devices.size() ? m_devices.at(row) : nullptr;
}

// Compares addresses and never looks inside the device, so it can also be asked about a pointer
// that has already left the list. Null gives -1.
int BaseFactory::indexOf(IDevice *device) const
{
    return device ? int(m_devices.indexOf(device)) : -1;
}

int BaseFactory::indexOf(const QString &uuid) const
{
    for (int row = 0; row < m_devices.size(); ++row) {
        if (m_devices.at(row)->uuid == uuid)
            return row;
    }
    return -1;
}

IDevice *BaseFactory::byUuid(const QString &uuid) const
{
    return kkt(indexOf(uuid));
}

// When several registers share a legal entity, the first in list order wins.
IDevice *BaseFactory::kktByLegalEntity(int legalEntityId) const
{
    for (IDevice *device : m_devices) {
        if (device->legal_entity_id == legalEntityId)
            return device;
    }
    return nullptr;
}

// Keep this table in step with the switch in data(): a role named here but not handled there would
// reach views as an empty value.
QHash<int, QByteArray> BaseFactory::roleNames() const
{
    return {
        {UuidRole, "uuid"},
        {NameRole, "name"},
        {TypeRole, "type"},
        {IsConnectedRole, "isConnected"},
        {IsBusyRole, "isBusy"},
        {LegalEntityNameRole, "legalEntityName"},
        {UserNameRole, "userName"},
        {DeviceModelRole, "deviceModel"},
        {ModelCodeRole, "modelCode"},
        {SerialNumberRole, "serialNumber"},
        {ConfigurationVersionRole, "configurationVersion"},
        {FfdVersionRole, "ffdVersion"},
        {FirmwareVersionRole, "firmwareVersion"},
        {ReceiptLineLengthRole, "receiptLineLength"},
        {ReceiptLineLengthPixRole, "receiptLineLengthPix"},
        {DeviceDateTimeRole, "deviceDateTime"},
        {FnNumberRole, "fnNumber"},
        {FnFfdVersionRole, "fnFfdVersion"},
        {FnModelRole, "fnModel"},
        {FnContainsKeysUpdaterServerUriRole, "fnContainsKeysUpdaterServerUri"},
        {FnLivePhaseRole, "fnLivePhase"},
        {FnNumberOfRegistrationsRole, "fnNumberOfRegistrations"},
        {FnRegistrationsRemainingRole, "fnRegistrationsRemaining"},
        {FnValidityDateRole, "fnValidityDate"},
        {FnVersionRole, "fnVersion"},
        {FnCriticalErrorRole, "fnCriticalError"},
        {FnMemoryOverflowRole, "fnMemoryOverflow"},
        {FnNeedReplacementRole, "fnNeedReplacement"},
        {FnOfdTimeoutRole, "fnOfdTimeout"},
        {FnResourceExhaustedRole, "fnResourceExhausted"},
        {FnStateDescriptionRole, "fnStateDescription"},
        {ShiftStateNameRole, "shiftStateName"},
        {RegistrationNumberRole, "registrationNumber"},
        {OfdNameRole, "ofdName"},
        {LastSuccessConnectionAtRole, "lastSuccessConnectionAt"},
        {NotSentCountRole, "notSentCount"},
        {NetworkErrorRole, "networkError"},
        {OfdErrorRole, "ofdError"},
        {FnErrorRole, "fnError"},
        {TaskQueueCountRole, "taskQueueCount"},
    };
}

QVariant BaseFactory::data(const QModelIndex &index, int role) const
{
    // A stale index past the end of the list ends here as an empty value, because kkt() checks the
    // range.
    const IDevice *d = index.isValid() ? kkt(index.row()) : nullptr;
    if (!d)
        return {};
    switch (role) {
    case UuidRole: return d->uuid;
    case NameRole: return d->name;
    case TypeRole: return d->type;
    case IsConnectedRole: return d->kktConnected();
    // Busy means either a task of ours is running or the register itself reports being busy.
    // queueChanged refreshes this role together with the queue length.
    case IsBusyRole: return d->hasTaskInFlight() || d->kktBusy();
    case LegalEntityNameRole: return legalEntityName(d->legal_entity_id);
    case UserNameRole: return fiscalUserName(d->fiscal_user_id);
    case DeviceModelRole: return d->model_name;
    case ModelCodeRole: return d->modelCode();
    case SerialNumberRole: return d->serial_number;
    case ConfigurationVersionRole: return d->configuration_version;
    case FfdVersionRole: return d->ffd_version;
    case FirmwareVersionRole: return d->firmwareVersion();
    case ReceiptLineLengthRole: return d->receiptLineLength();
    case ReceiptLineLengthPixRole: return d->receiptLineLengthPix();
    case DeviceDateTimeRole: return d->deviceDateTime();
    case FnNumberRole: return d->fn_number;
    case FnFfdVersionRole: return d->fnFfdVersion();
    case FnModelRole: return d->fnModel();
    case FnContainsKeysUpdaterServerUriRole: return d->fnContainsKeysUpdaterServerUri();
    case FnLivePhaseRole: return d->fnLivePhase();
    case FnNumberOfRegistrationsRole: return d->fnNumberOfRegistrations();
    case FnRegistrationsRemainingRole: return d->fnRegistrationsRemaining();
    case FnValidityDateRole: return d->fn_validity_date;
    case FnVersionRole: return d->fn_version;
    case FnCriticalErrorRole: return d->fnCriticalError();
    case FnMemoryOverflowRole: return d->fnMemoryOverflow();
    case FnNeedReplacementRole: return d->fnNeedReplacement();
    case FnOfdTimeoutRole: return d->fnOfdTimeout();
    case FnResourceExhaustedRole: return d->fnResourceExhausted();
    case FnStateDescriptionRole: return fnStateDescription(d);
    case ShiftStateNameRole: return d->shiftStateName();
    case TaskQueueCountRole: return d->taskQueueCount();
    case RegistrationNumberRole: return d->registration_number;
    case OfdNameRole: return d->ofd_name;
    case LastSuccessConnectionAtRole: return d->last_success_connection_at;
    case NotSentCountRole: return d->not_sent_count;
    case NetworkErrorRole: return d->network_error;
    case OfdErrorRole: return d->ofd_error;
    case FnErrorRole: return d->fn_error;
    default: return {};
    }
}

// This implementation ignores the id and gives an empty string, as do the two methods below it.
// data() calls them for the texts the device itself does not hold.
QString BaseFactory::legalEntityName(int) const
{
    return {};
}

QString BaseFactory::fiscalUserName(int) const
{
    return {};
}

QString BaseFactory::fnStateDescription(const IDevice *) const
{
    return {};
}

// --- Building devices ---

IDevice *BaseFactory::build(QJsonObject json, QString *failure) const
{
    // Makes a device from the settings a user entered, without storing or listing it. On a null
    // return *failure holds the reason, so the caller must pass a valid pointer to an empty
    // string.
    const QString type = json.value(DeviceKey::type).toString();
    const bool mock = json.value(kIsMock).toBool(false);
    const std::shared_ptr<const DriverEntry> entry = m_registry->find(type, mock);
    if (!entry || !entry->create) {
        *failure = tr("Неизвестный тип устройства");
        return nullptr;
    }

    IDevice *device = nullptr;
    // Driver code may throw anything, and nothing may escape from here: the futures in upsert()
    // carry the text instead. A driver's own message is kept where the exception has one.
    try {
        device = entry->create(json);
    } catch (const KktPrintingShared::AppException &e) {
        *failure = e.message();
    } catch (const std::exception &e) {
        *failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        *failure = tr("Не удалось создать устройство");
    }
    // A driver may also return null without throwing. The check for an empty text keeps a more
    // precise message from the handlers above.
    if (!device) {
        if (failure->isEmpty())
            *failure = tr("Не удалось создать устройство");
        qWarning().noquote() << QStringLiteral("[KKT] op=create status=error type=%1 msg=%2").arg(type, *failure);
        return nullptr;
    }

    const qint64 now = nowSecs();
    // The uuid is fresh on every call. When an existing register is edited, upsert() overwrites it
    // with the old one.
    device->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A shared register belongs to no single terminal user and is marked with 0.
    device->terminal_user_id = device->isShared() ? 0 : m_terminalUserId;
    device->name = json.value(DeviceKey::name).toString();
    device->type = type;
    device->legal_entity_id = json.value(DeviceKey::legalEntity).toInt(0);
    device->fiscal_user_id = json.value(DeviceKey::fiscalUser).toInt(0);
    // These five values live in fields or columns of their own, so data keeps just the remaining
    // settings. With the name "Till 1", legal entity 7 and a port "COM3", only the port stays.
    // create() above saw the full object, but on loading it gets the "data" column alone, so a
    // driver must not depend on these keys there.
    for (const QString &key : {DeviceKey::legalEntity, DeviceKey::fiscalUser, DeviceKey::uuid, DeviceKey::name, DeviceKey::type})
        json.remove(key);
    device->data = json;
    device->created_at = now;
    device->updated_at = now;
    return device;
}

// The device is neither stored, listed nor connected to the factory, and nothing here keeps the
// pointer: it is the caller's to delete. Null on failure, with the reason dropped.
IDevice *BaseFactory::createDevice(QJsonObject json) const
{
    QString failure;
    return build(std::move(json), &failure);
}

// Rebuilds a stored register: the driver is created from the "data" column, then fromRecord()
// fills in the fields from the row, so unlike in build() the uuid and the stamps are not made
// anew. An unknown type or a refusing driver gives null and a warning in the log, and the caller
// goes on with the other rows.
IDevice *BaseFactory::deviceFromRow(const QSqlRecord &row) const
{
    const QString type = recordText(row, DeviceKey::type);
    const QJsonObject settings = recordData(row);
    const std::shared_ptr<const DriverEntry> entry = m_registry->find(type, settings.value(kIsMock).toBool(false));
    if (!entry || !entry->create) {
        qWarning().noquote() << QStringLiteral("[KKT] op=load status=error type=%1 msg=unknown type").arg(type);
        return nullptr;
    }
    IDevice *device = nullptr;
    try {
        device = entry->create(settings);
    } catch (...) {
        device = nullptr;
    }
    if (!device) {
        qWarning().noquote() << QStringLiteral("[KKT] op=load status=error type=%1 msg=driver refused").arg(type);
        return nullptr;
    }
    device->fromRecord(row);
    return device;
}

// Call once for each device that enters the list; a second call would make each slot and relay run
// twice. The slots find their device through sender(), so they have to be connected directly and
// not through another object.
void BaseFactory::makeConnect(IDevice *device)
{
    connect(device, &IDevice::kktConnectedChanged, this, &BaseFactory::onkktConnectedChanged);
    connect(device, &IDevice::changed, this, &BaseFactory::onKktChanged);
    connect(device, &IDevice::serialNumberActuallyChanged, this, &BaseFactory::onSerialNumberChanged);
    connect(device, &IDevice::dateTimeIsError, this, &BaseFactory::onDateTimeIsError);
    // The relays run where the device emitted; the journal never sees a register password.
    connect(
        device, &IDevice::taskStartExecute, device,
        [this, device](QString taskUuid, QString taskName, QJsonDocument task) {
            Q_EMIT deviceStartExecute(device->uuid, taskUuid, taskName, maskPasswords(task));
        },
        Qt::DirectConnection);
    connect(
        device, &IDevice::taskEndExecute, device,
        [this, device](QString taskUuid, QJsonDocument answer, int errorCode, QString error) {
            Q_EMIT deviceEndExecute(device->uuid, taskUuid, maskPasswords(answer), errorCode, error);
        },
        Qt::DirectConnection);
    // With the factory as context, the row update runs in the factory's thread even if the device
    // emits from another one, as the model requires.
    connect(device, &IDevice::queueChanged, this, [this, device] {
        notifyRow(device, {TaskQueueCountRole, IsBusyRole});
    });
}

// Looks the row up at the moment of the call, since rows shift when registers are removed. A
// device no longer listed is passed over. An empty list of roles tells views that any of them may
// have changed.
void BaseFactory::notifyRow(IDevice *device, const QList<int> &roles)
{
    const int row = indexOf(device);
    if (row < 0)
        return;
    Q_EMIT dataChanged(index(row), index(row), roles);
}

// Connected after it is in the list, because the slots ignore a sender that is not listed.
void BaseFactory::appendDevice(IDevice *device)
{
    const int row = int(m_devices.size());
    beginInsertRows(QModelIndex(), row, row);
    m_devices.append(device);
    endInsertRows();
    makeConnect(device);
}

// Starts the scan and returns at once. Success shows through the device's own signals; this method
// speaks up only on a failed scan.
void BaseFactory::startScan(IDevice *device)
{
    QPointer<IDevice> guard(device);
    watchFinished(device->scanKktSettings(), this, [this, guard](QFuture<bool> scan) {
        // Only a scan that ended with false is reported. A cancelled one, or one without a result,
        // stays silent, and the order of the checks keeps result() from being called when there is
        // nothing to read.
        if (scan.isCanceled() || scan.resultCount() == 0 || scan.result())
            return;
        // A register that left the list meanwhile is nobody's concern any more.
        if (!guard || indexOf(guard.data()) < 0)
            return;
        Q_EMIT error(tr("Не удалось установить соединение с ККТ \"%1\" и прочитать настройки").arg(guard->kktName()),
                     tr("Проверьте соединение"));
    });
}

// The deletion waits for the event loop, so a device may be retired while one of its own signals
// is still being handled. Take it out of the list before calling this.
void BaseFactory::retireLater(IDevice *device)
{
    device->retire();
    device->deleteLater();
}

// Calls fn once the device has no task in flight. Even for an idle device it goes through the
// event loop, never from inside this call or a device signal; reload() needs that, as its callback
// deletes the device.
void BaseFactory::whenIdle(IDevice *device, std::function<void()> fn)
{
    QPointer<IDevice> guard(device);
    auto run = [this, fn] { QTimer::singleShot(0, this, fn); };
    if (!device->hasTaskInFlight()) {
        run();
        return;
    }
    // The handler has to disconnect itself, but the handle exists only after connect() returns,
    // hence the shared slot that is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(device, &IDevice::queueChanged, this, [guard, connection, run] {
        if (guard && guard->hasTaskInFlight())
            return;
        // Disconnected before fn is scheduled, so a later queueChanged cannot run it a second
        // time.
        QObject::disconnect(*connection);
        run();
    });
}

// A signal may still arrive from a register that was removed or replaced. The slots below drop it
// when this returns null, which also covers a sender that is not a device.
IDevice *BaseFactory::listed(QObject *sender) const
{
    auto *device = qobject_cast<IDevice *>(sender);
    return indexOf(device) >= 0 ? device : nullptr;
}

// --- Changes ---

QFuture<IDevice *> BaseFactory::upsert(const QJsonObject &json)
{
    // An empty uuid adds a register, any other replaces the one that has it. The future yields the
    // new device once it is stored and listed, without waiting for the scan.
    const QString uuid = json.value(DeviceKey::uuid).toString();
    QString failure;

    if (uuid.isEmpty()) {
        IDevice *device = build(json, &failure);
        if (!device)
            return failedFuture<IDevice *>(KktPrintingShared::TextException(failure, QString()));
        // QPromise can only be moved, while the callback must be copyable, so the promise is
        // shared.
        auto promise = std::make_shared<QPromise<IDevice *>>();
        promise->start();
        watchFinished(storeInsert(device), this, [this, device, promise](QFuture<void> store) {
            // Until the store succeeds the device is in no list and belongs to this callback,
            // which must delete it on failure. An error from the store is passed on as it is; a
            // cancelled store gets a general text.
            if (std::exception_ptr e = failureOf(store); e || store.isCanceled()) {
                delete device;
                promise->setException(e ? e
                                        : std::make_exception_ptr(KktPrintingShared::TextException(
                                              tr("Не удалось сохранить устройство"), QString())));
                promise->finish();
                return;
            }
            // Scanned once its row exists.
            appendDevice(device);
            startScan(device);
            promise->addResult(device);
            promise->finish();
        });
        return promise->future();
    }

    IDevice *old = byUuid(uuid);
    if (!old)
        return failedFuture<IDevice *>(KktPrintingShared::TextException(tr("Устройство не найдено"), QString()));
    // Refused rather than queued: a change already waiting for the store, or a device in the
    // middle of work, must not have its register swapped underneath it.
    if (m_changing.contains(uuid) || old->deviceBusy())
        return failedFuture<IDevice *>(KktPrintingShared::TextException(tr("Устройство занято, попробуйте позже"), QString()));
    IDevice *device = build(json, &failure);
    if (!device)
        return failedFuture<IDevice *>(KktPrintingShared::TextException(failure, QString()));
    // The replacement takes over the identity of the old register and its creation time;
    // updated_at stays at the moment of the edit.
    device->uuid = uuid;
    device->created_at = old->created_at;

    // Marked before the store starts, so a second edit, a removal or a reload arriving before the
    // answer leaves this uuid alone.
    m_changing.insert(uuid);
    auto promise = std::make_shared<QPromise<IDevice *>>();
    promise->start();
    QPointer<IDevice> oldGuard(old);
    watchFinished(storeUpdate(device), this, [this, uuid, device, oldGuard, promise](QFuture<void> store) {
        // Released first, so that success and failure both leave the register open to further
        // changes.
        m_changing.remove(uuid);
        if (std::exception_ptr e = failureOf(store); e || store.isCanceled()) {
            // The old register keeps working.
            delete device;
            promise->setException(e ? e
                                    : std::make_exception_ptr(KktPrintingShared::TextException(
                                          tr("Не удалось сохранить устройство"), QString())));
            promise->finish();
            return;
        }
        // The old register may have left the list while the store was working. The stored
        // replacement then gets a new row at the end.
        const int row = oldGuard ? indexOf(oldGuard.data()) : -1;
        if (row < 0) {
            appendDevice(device);
        } else {
            // The new device takes the same slot, so the number of rows does not change and views
            // keep their position: row 2 stays row 2 and is only repainted.
            m_devices[row] = device;
            makeConnect(device);
            // Out of the list first: whatever the old one still says reaches nobody.
            retireLater(oldGuard.data());
            Q_EMIT dataChanged(index(row), index(row), {});
        }
        startScan(device);
        promise->addResult(device);
        promise->finish();
    });
    return promise->future();
}

// Marks the device as deleted, stores that, and takes it out of the list only when the store has
// succeeded. Until then it stays visible and keeps its row.
QFuture<void> BaseFactory::remove(const QString &uuid)
{
    IDevice *device = byUuid(uuid);
    if (!device)
        return failedFuture<void>(KktPrintingShared::TextException(tr("Устройство не найдено"), QString()));
    if (m_changing.contains(uuid) || device->deviceBusy())
        return failedFuture<void>(KktPrintingShared::TextException(tr("Устройство занято, попробуйте позже"), QString()));

    // The stamps are set on the live device because storeRemove() receives that very object. The
    // old values are kept to undo this if the store fails.
    const qint64 updatedBefore = device->updated_at;
    const qint64 deletedBefore = device->deleted_at;
    const qint64 now = nowSecs();
    device->updated_at = now;
    device->deleted_at = now;

    m_changing.insert(uuid);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<IDevice> guard(device);
    watchFinished(storeRemove(device), this, [this, uuid, guard, updatedBefore, deletedBefore,
                                               promise](QFuture<void> store) {
        m_changing.remove(uuid);
        if (std::exception_ptr e = failureOf(store); e || store.isCanceled()) {
            if (guard) {
                guard->updated_at = updatedBefore;
                guard->deleted_at = deletedBefore;
            }
            promise->setException(e ? e
                                    : std::make_exception_ptr(KktPrintingShared::TextException(
                                          tr("Не удалось сохранить устройство"), QString())));
            promise->finish();
            return;
        }
        // Searched again, not remembered from the start: other rows may have gone in the meantime,
        // and so may this one.
        const int row = guard ? indexOf(guard.data()) : -1;
        if (row >= 0) {
            beginRemoveRows(QModelIndex(), row, row);
            m_devices.removeAt(row);
            endRemoveRows();
            // Retired after the row is gone, so views never read a device that has been shut down.
            retireLater(guard.data());
        }
        promise->finish();
    });
    return promise->future();
}

void BaseFactory::connectAll()
{
    for (int row = 0; row < size(); ++row)
        startScan(kkt(row));
}

// Queues a status request on each register; a device that offers no status command is skipped.
void BaseFactory::updateStatus()
{
    for (IDevice *device : std::as_const(m_devices)) {
        if (const QSharedPointer<ITask> status = device->statusCommand())
            device->addTask(status, true);
    }
}

// Compares just the settings that call for a new device. A row that differs in its stamps or
// serial number still counts as the same, and the link is not dropped for it. The order of keys in
// data does not matter. The caller has already matched the uuid.
bool BaseFactory::sameRegister(const IDevice *device, const QSqlRecord &row) const
{
    return device->type == recordText(row, DeviceKey::type) && device->name == recordText(row, DeviceKey::name)
        && device->legal_entity_id == recordInt(row, DeviceKey::legalEntity)
        && device->fiscal_user_id == recordInt(row, DeviceKey::fiscalUser)
        && device->terminal_user_id == recordInt(row, QStringLiteral("terminal_user_id"))
        && device->data == recordData(row);
}

// Brings the list in line with the stored rows: new ones are added, changed ones rebuilt, and
// registers without a row removed. Additions happen at once; replacements and removals wait until
// the device is idle. Registers already listed keep their place, whatever the order of the rows.
void BaseFactory::reload(const QList<QSqlRecord> &rows)
{
    QSet<QString> stored;
    for (const QSqlRecord &row : rows) {
        const QString uuid = recordText(row, DeviceKey::uuid);
        // Of several rows with one uuid the first counts, and a row without a uuid is passed over.
        if (uuid.isEmpty() || stored.contains(uuid))
            continue;
        // Noted before anything can fail, so a register whose row exists is not taken for a
        // removed one in the second loop.
        stored.insert(uuid);

        IDevice *device = byUuid(uuid);
        if (!device) {
            // A row whose driver cannot be created is left out of the list and tried again on the
            // next reload.
            if (IDevice *added = deviceFromRow(row)) {
                appendDevice(added);
                startScan(added);
            }
            continue;
        }
        // A change under way decides for itself; an unchanged register keeps its link.
        if (m_changing.contains(uuid) || sameRegister(device, row))
            continue;

        m_changing.insert(uuid);
        QPointer<IDevice> guard(device);
        // The row is captured by value, since the wait can outlast the list the caller passed in.
        whenIdle(device, [this, uuid, guard, row] {
            m_changing.remove(uuid);
            // The position is taken after the wait. A device that stood at row 3 is at row 2 if
            // row 1 was removed meanwhile.
            const int at = guard ? indexOf(guard.data()) : -1;
            if (at < 0)
                return;
            // The old device is gone before its replacement is built: a driver may hold a
            // port or a session that the new one needs.
            IDevice *old = guard.data();
            old->retire();
            delete old;
            IDevice *replacement = deviceFromRow(row);
            // With the old device already deleted there is nothing to fall back to, so the row
            // goes too.
            if (!replacement) {
                beginRemoveRows(QModelIndex(), at, at);
                m_devices.removeAt(at);
                endRemoveRows();
                return;
            }
            m_devices[at] = replacement;
            makeConnect(replacement);
            Q_EMIT dataChanged(index(at), index(at), {});
            startScan(replacement);
        });
    }

    const QList<IDevice *> current = m_devices;
    for (IDevice *device : current) {
        const QString uuid = device->uuid;
        // Registers added in the loop above are in stored and stay. One with a change under way is
        // left to that change.
        if (stored.contains(uuid) || m_changing.contains(uuid))
            continue;
        m_changing.insert(uuid);
        QPointer<IDevice> guard(device);
        whenIdle(device, [this, uuid, guard] {
            m_changing.remove(uuid);
            const int at = guard ? indexOf(guard.data()) : -1;
            if (at < 0)
                return;
            beginRemoveRows(QModelIndex(), at, at);
            m_devices.removeAt(at);
            endRemoveRows();
            retireLater(guard.data());
        });
    }
}

// --- Device signals ---

void BaseFactory::onkktConnectedChanged()
{
    // The row is refreshed after the signal, and notifyRow() looks it up anew, so a handler that
    // alters the list does not lead to a wrong row being reported.
    IDevice *device = listed(sender());
    if (!device)
        return;
    if (device->kktConnected())
        Q_EMIT kktConnected(device);
    else
        Q_EMIT kktDisconnected(device);
    notifyRow(device);
}

void BaseFactory::onKktChanged(bool needSave)
{
    IDevice *device = listed(sender());
    if (!device)
        return;
    // Every change moves the stamp in memory, but only one that asks for saving is passed on to
    // insertKktIntoSync().
    device->updated_at = nowSecs();
    notifyRow(device);
    if (needSave)
        insertKktIntoSync(device);
}

void BaseFactory::onSerialNumberChanged(QString oldValue, QString newValue)
{
    if (IDevice *device = listed(sender()))
        Q_EMIT serialNumberChanged(device->kktName(), oldValue, newValue);
}

void BaseFactory::onDateTimeIsError(QDateTime datetime)
{
    IDevice *device = listed(sender());
    if (!device)
        return;
    const QString shift = device->shiftStateName();
    // An open shift and one that has run over its time both have to be closed first; any other
    // state, an empty one included, gives false.
    const bool needCloseShift = shift == QLatin1String("opened") || shift == QLatin1String("expired");
    Q_EMIT dateTimeIsError(device, datetime, needCloseShift);
}

// --- Journal masking ---

QJsonValue BaseFactory::maskPasswords(const QJsonValue &value)
{
    // Walks the value to any depth and returns a masked copy, leaving the caller's document as it
    // was, so the task itself keeps its real password. For {"Password": 30, "items": [{"password":
    // "1"}]} both values become "***".
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The whole value is replaced, whatever its type, so a number or a nested object under
            // this key is hidden as well.
            if (it.key().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
                it.value() = QStringLiteral("***");
            else
                it.value() = maskPasswords(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = maskPasswords(*it);
        return array;
    }
    return value;
}

// A document that is neither an object nor an array is empty and comes back unchanged.
QJsonDocument BaseFactory::maskPasswords(const QJsonDocument &document)
{
    if (document.isObject())
        return QJsonDocument(maskPasswords(document.object()).toObject());
    if (document.isArray())
        return QJsonDocument(maskPasswords(document.array()).toArray());
    return document;
}

} // namespace Kkt

#include "moc_basefactory.cpp"

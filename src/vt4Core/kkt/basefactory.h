#pragma once

#include "kkt/idevice.h"
#include "kkt/ifactory.h"

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSqlRecord>

namespace Kkt {

class DeviceRegistry;

// The registers of the point on an in-memory list: it builds devices through the driver
// registry, wires their signals, and does insert-or-update, removal, reload and the first
// contact. Storage belongs to a subclass (the register service), through the store*
// operations; the list itself is only ever changed here, on the main thread, so that no row
// points at a device that has been destroyed.
//
// The factory owns the devices of its list: they have no parent and are retired (answered,
// disconnected) and deleted by it.
class BaseFactory : public IFactory
{
    Q_OBJECT
public:
    enum Roles {
        UuidRole = Qt::UserRole + 1,
        NameRole,
        TypeRole,
        IsConnectedRole,
        IsBusyRole,
        LegalEntityNameRole,
        UserNameRole,
        DeviceModelRole,
        ModelCodeRole,
        SerialNumberRole,
        ConfigurationVersionRole,
        FfdVersionRole,
        FirmwareVersionRole,
        ReceiptLineLengthRole,
        ReceiptLineLengthPixRole,
        DeviceDateTimeRole,
        FnNumberRole,
        FnFfdVersionRole,
        FnModelRole,
        FnContainsKeysUpdaterServerUriRole,
        FnLivePhaseRole,
        FnNumberOfRegistrationsRole,
        FnRegistrationsRemainingRole,
        FnValidityDateRole,
        FnVersionRole,
        FnCriticalErrorRole,
        FnMemoryOverflowRole,
        FnNeedReplacementRole,
        FnOfdTimeoutRole,
        FnResourceExhaustedRole,
        FnStateDescriptionRole,
        ShiftStateNameRole,
        TaskQueueCountRole, // 289
        RegistrationNumberRole,
        OfdNameRole,
        LastSuccessConnectionAtRole,
        NotSentCountRole,
        NetworkErrorRole,
        OfdErrorRole,
        FnErrorRole,
    };

    explicit BaseFactory(QObject *parent = nullptr, DeviceRegistry *registry = nullptr);
    ~BaseFactory() override;

    // --- Lookups (row order; the first match wins) ---
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    IDevice *kkt(int row) const override;
    IDevice *byUuid(const QString &uuid) const override;
    int indexOf(IDevice *device) const override;
    int indexOf(const QString &uuid) const;
    IDevice *kktByLegalEntity(int legalEntityId) const override;
    int size() const override;
    QList<IDevice *> getList() const { return m_devices; }

    // --- Changes ---
    void setTerminalUserId(int terminalUserId) { m_terminalUserId = terminalUserId; }
    int terminalUserId() const { return m_terminalUserId; }

    // A new device for the description, or nullptr for a type without a driver or a driver
    // that refused to build (logged). The identity keys move into the record; the rest of
    // the object becomes the device's settings.
    IDevice *createDevice(QJsonObject json) const;
    void makeConnect(IDevice *device);

    // Insert (no or empty "uuid") or replace a register. The new device is stored first and
    // only then takes its row; a replaced one is retired before the new one's scan starts.
    QFuture<IDevice *> upsert(const QJsonObject &json);
    QFuture<void> remove(const QString &uuid);
    // A settings scan on every register; one error() per register found unreachable.
    void connectAll();
    // A status request on every register.
    void updateStatus();

    // Applies stored rows (the live rows of table kkt) to the list, matched by uuid: an
    // unchanged register keeps its device, queue and link; a changed or vanished one is
    // retired once no task is in flight, and its replacement built after it is gone; new
    // ones are appended and scanned after their row exists.
    void reload(const QList<QSqlRecord> &rows);

    // Every value under a key named "password" (any case, any depth) becomes "***".
    static QJsonValue maskPasswords(const QJsonValue &value);
    static QJsonDocument maskPasswords(const QJsonDocument &document);

Q_SIGNALS:
    void serialNumberChanged(QString kktName, QString oldValue, QString newValue);
    void dateTimeIsError(Kkt::IDevice *device, QDateTime datetime, bool needCloseShift);
    void error(QString title, QString message);
    void kktConnected(Kkt::IDevice *kkt);
    void kktDisconnected(Kkt::IDevice *kkt);

public Q_SLOTS:
    void onKktChanged(bool needSave);
    void onSerialNumberChanged(QString oldValue, QString newValue);
    void onkktConnectedChanged();
    void onDateTimeIsError(QDateTime datetime);

protected:
    // --- Storage, supplied by the subclass. The futures may finish on any thread. ---
    // Write the new register's record and its journal row.
    virtual QFuture<void> storeInsert(IDevice *device) = 0;
    // Write the changed register's record and its journal row.
    virtual QFuture<void> storeUpdate(IDevice *device) = 0;
    // Write the deletion (the device carries its deleted_at) and its journal row.
    virtual QFuture<void> storeRemove(IDevice *device) = 0;
    // Write the record after a settings scan.
    virtual void insertKktIntoSync(IDevice *device) = 0;

    // Texts of the rows that come from outside the device.
    virtual QString legalEntityName(int legalEntityId) const;
    virtual QString fiscalUserName(int fiscalUserId) const;
    virtual QString fnStateDescription(const IDevice *device) const;

private:
    IDevice *build(QJsonObject json, QString *failure) const;
    void startScan(IDevice *device);
    void appendDevice(IDevice *device);
    // Takes the device out of service and deletes it later; it is no longer in the list.
    static void retireLater(IDevice *device);
    // Runs fn once the device has no task in flight.
    void whenIdle(IDevice *device, std::function<void()> fn);
    IDevice *listed(QObject *sender) const;
    bool sameRegister(const IDevice *device, const QSqlRecord &row) const;
    IDevice *deviceFromRow(const QSqlRecord &row) const;
    void notifyRow(IDevice *device, const QList<int> &roles = {});

    DeviceRegistry *m_registry;
    int m_terminalUserId = 0;
    QList<IDevice *> m_devices;
    // Registers with a store or a replacement under way: no second change meanwhile.
    QSet<QString> m_changing;
};

} // namespace Kkt

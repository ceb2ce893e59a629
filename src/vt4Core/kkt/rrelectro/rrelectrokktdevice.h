#pragma once

#include "kkt/idevice.h"
#include "kkt/kktsellresult.h"
#include "kkt/rrelectro/rrelectro_driver.h"
#include "kkt/rrelectro/rrelectrotaskbuilder.h"

#include <QPromise>

#include <memory>

namespace RRElectro {

// An RR-Electro register, driven through the maker's JSON driver library. Every step of a
// task's chain runs on this object's thread; a device deleted mid-exchange drops the answer.
class KktDevice : public Kkt::IDevice
{
    Q_OBJECT
public:
    explicit KktDevice(const QJsonObject &json, QObject *parent = nullptr);
    ~KktDevice() override;

    QSharedPointer<Kkt::ITask> statusCommand() const override;
    QFuture<QJsonObject> ofdDiagnostics() override;
    QFuture<bool> kktConnect() override;
    QFuture<bool> kktDisconnect() override;
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override;
    QList<QSharedPointer<Kkt::ITask>> statusInfoCommands() const override;

    RRElectroDriver &rrDriver() { return driver; }

public Q_SLOTS:
    void onKktConnectedChanged(bool connected);

private:
    using Answer = RRElectroDriver::RRElectroAnswer;
    // Sends one request; next runs here with its answer (-6 for a broken future).
    void send(const QJsonObject &request, std::function<void(const Answer &)> next);
    void journalStart(const QString &uuid, const QString &name, const QJsonObject &request);
    void journalEnd(const QString &uuid, const Answer &answer);
    void finish(const QSharedPointer<Kkt::ITask> &task, const Answer &answer);
    void acceptNext(const QSharedPointer<Kkt::ITask> &task, QList<QByteArray> codes,
                    Kkt::ITask::EstimatedKmStatus status, const Answer &last);

    void onDeviceStatus(const QJsonDocument &answer);
    void onDeviceInfo(const QJsonDocument &answer);
    void onFnInfo(const QJsonDocument &answer);
    void onOfdExchangeStatus(const QJsonDocument &answer);
    void onRegistrationInfo(const QJsonDocument &answer);

    RRElectroDriver driver;
    TaskBuilder taskBuilder;
    std::shared_ptr<QPromise<bool>> connectPromise;
    QSharedPointer<Kkt::ITask> deviceInfoTask;
    QSharedPointer<Kkt::ITask> deviceStatusTask;
    QSharedPointer<Kkt::ITask> fnInfoTask;
    QSharedPointer<Kkt::ITask> ofdExchangeStatusTask;
    QSharedPointer<Kkt::ITask> registrationInfoTask;
};

// Enters the RR-Electro register type into the driver registry.
void registerDriver();

} // namespace RRElectro

// Reads the "fiscalParams" of an RR-Electro answer to a receipt. Stateless.
class RRElectroAnswereParser : public IKktAnswereParser
{
public:
    RRElectroAnswereParser() = default;
    // dateTime is 0 when the date is missing or unreadable.
    KktSellResult sellAnswereParser(const QJsonObject &answer) override;
};

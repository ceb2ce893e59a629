#pragma once

#include "kkt/idevice.h"
#include "kkt/kassatka/kassatkakkt_driver.h"
#include "kkt/kassatka/kassatkataskbuilder.h"

#include <QMap>
#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>

namespace Kassatka {

// A Kassatka register, driven over its HTTP(S) JSON API. The base's queue hands it one task
// at a time; each task ends with exactly one _taskExecuted, also when the request timed out.
class KktDevice : public Kkt::IDevice
{
    Q_OBJECT
public:
    explicit KktDevice(const QJsonObject &description, QObject *parent = nullptr);
    ~KktDevice() override;

    QSharedPointer<Kkt::ITask> statusCommand() const override;
    QFuture<QJsonObject> ofdDiagnostics() override;
    QFuture<bool> kktConnect() override;
    QFuture<bool> kktDisconnect() override;
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override;
    QList<QSharedPointer<Kkt::ITask>> statusInfoCommands() const override;

    bool fnCodeError(int code) const;
    bool ofdCodeError(int code) const;
    QString deviceErrorText(int code) const { return m_deviceErrors.value(code); }

    // The time limit of one request; a register that never answers ends the task with -6.
    void setRequestTimeoutMs(int ms) { m_driver.setTimeoutMs(ms); }
    const KassatkaKkt_driver &driver() const { return m_driver; }

private:
    void onLongDeviceStatus(const QJsonDocument &answer);
    void onExchangeStatus(const QJsonDocument &answer);
    void onTableData(const QJsonDocument &answer);
    // Runs work on the device's thread later, or never once the device is gone: answers may
    // arrive after a retired device was deleted.
    struct Link {
        QMutex lock;
        KktDevice *device = nullptr;
    };
    static void post(const std::shared_ptr<Link> &link, std::function<void(KktDevice *)> work);
    void onAnswer(const QSharedPointer<Kkt::ITask> &task, const QString &id,
                  const KassatkaKkt_driver::KassatkaAnswer &answer);
    void finish(const QSharedPointer<Kkt::ITask> &task, const QString &id, const QJsonDocument &answer,
                int errorCode, const QString &error);

    std::shared_ptr<Link> m_link = std::make_shared<Link>();
    KassatkaKkt_driver m_driver;
    TaskBuilder m_builder;
    QSharedPointer<Kkt::ITask> m_longStatusTask;
    QSharedPointer<Kkt::ITask> m_exchangeStatusTask;
    QSharedPointer<Kkt::ITask> m_tableDataTask;
    QMap<int, QString> m_deviceErrors;
    QMap<int, QString> m_fnWarnings;
    QStringList m_taxations;
};

// Enters the Kassatka driver into the driver registry; called once at start-up.
void registerDriver();

} // namespace Kassatka

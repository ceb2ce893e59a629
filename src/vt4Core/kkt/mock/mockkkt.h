#pragma once

#include "kkt/atol/atoltaskbuilder.h"
#include "kkt/idevice.h"

namespace Mock {

// A register without hardware, standing in for an ATOL register ("atol" with "is_mock"
// true). Always connected; every task ends within taskExecute. A receipt gets a
// fabricated fiscal answer; every other task, the
// status requests included, gets the exchange status of a register with no errors.
class KktDevice : public Kkt::IDevice
{
    Q_OBJECT
public:
    explicit KktDevice(const QJsonObject &settings, QObject *parent = nullptr);
    ~KktDevice() override;

    QSharedPointer<Kkt::ITask> statusCommand() const override;
    bool isShared() const override { return false; }
    QFuture<QJsonObject> ofdDiagnostics() override;
    QFuture<bool> kktConnect() override;
    QFuture<bool> kktDisconnect() override;
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override;
    QList<QSharedPointer<Kkt::ITask>> statusInfoCommands() const override;

private:
    Atol::TaskBuilder m_builder;
    QList<QSharedPointer<Kkt::ITask>> m_statusTasks;
};

// Enters the mock into the driver registry; called once at start-up.
void registerDriver();

} // namespace Mock

#pragma once

#include "kkt/atol/abstractatolkkt_driver.h"
#include "kkt/atol/atoltaskbuilder.h"
#include "kkt/idevice.h"

#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>

namespace Atol {

// An ATOL register driven through the driver library. One task at a time: the device is busy
// from taskExecute until the task's one _taskExecuted, on every path. Requests, their answers
// and the poll pauses run on the transport's thread; the signals of a task may come from it.
class KktDevice : public Kkt::IDevice
{
    Q_OBJECT
public:
    using AtolAnswer = AbstractAtolKktDriver::AtolAnswer;

    // Loads the driver library from the driver folder and hands it the whole settings
    // object; throws std::runtime_error with the loader's text when that fails.
    explicit KktDevice(const QJsonObject &settings, QObject *parent = nullptr);
    // The transport goes first, once any request in flight has returned: a chain whose
    // device is gone sends nothing more.
    ~KktDevice() override;

    QSharedPointer<Kkt::ITask> statusCommand() const override;
    // A TCP/IP register without a constant connection serves every terminal.
    bool isShared() const override;
    QFuture<QJsonObject> ofdDiagnostics() override;
    // A second request asking the same joins the pending one; a refused one is false at once.
    QFuture<bool> kktConnect() override;
    QFuture<bool> kktDisconnect() override;
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override;
    QList<QSharedPointer<Kkt::ITask>> statusInfoCommands() const override;

    // Polls the marking-code validation status until it says "ready" or the attempts are
    // used up, a poll interval apart; the last answer. Call on the transport's thread or
    // from the device's.
    void pollStatus(int attempt, std::function<void(const AtolAnswer &)> done);

    // The status polls of a marking-code check: 10 attempts 1000 ms apart unless set.
    void setPolling(int attempts, int intervalMs);
    int port() const { return m_port; }

    // The flattened exchange status that ofdDiagnostics gives for a register's answer.
    static QJsonObject ofdResult(const QJsonObject &answer);
    // The debug line's copy of a request: the customer's contact masked.
    static QByteArray logText(const QJsonObject &request);

public Q_SLOTS:
    void atolKKTConnected(bool connected);

private:
    struct Pending {
        bool connect = true;
        std::shared_ptr<QPromise<bool>> promise;
        QFuture<bool> future;
    };

    QFuture<bool> changeLink(bool connect);
    // Sends one request; done gets its answer (a refusal or failure as a code and text) on
    // the thread that finished it. False, with done not called, when the device is gone.
    bool send(const QJsonObject &request, std::function<void(const AtolAnswer &)> done);
    bool alive() const;
    void finishTask(const QSharedPointer<Kkt::ITask> &task, const QJsonDocument &answer, int code,
                    const QString &error);
    void runSingle(const QSharedPointer<Kkt::ITask> &task);
    void runCheck(const QSharedPointer<Kkt::ITask> &task);
    // Declines the marking code under validation, then finishes the task with result (the
    // answer that decided), whatever the decline gave.
    void declineThenFinish(const QSharedPointer<Kkt::ITask> &task, const AtolAnswer &result);
    void runAccept(const QSharedPointer<Kkt::ITask> &task);
    void acceptNext(const QSharedPointer<Kkt::ITask> &task, QList<QByteArray> codes, AtolAnswer last);
    void pause() const;

    QPointer<AbstractAtolKktDriver> m_driver;
    TaskBuilder m_builder;
    int m_port = -1;
    std::atomic<int> m_pollAttempts{10};
    std::atomic<int> m_pollIntervalMs{1000};

    QMutex m_pendingLock;
    std::optional<Pending> m_pending;

    // Cleared first in destruction. A chain step runs on the transport's thread, which the
    // destructor then waits for, or on the device's own: so a step that still sees it set
    // finds the device whole.
    std::atomic<bool> m_alive{true};

    // One custom task for each status request, each with its answer's handler registered.
    QList<QSharedPointer<Kkt::ITask>> m_statusRequests;
};

// Enters the ATOL register into the driver registry; called once at start-up.
void registerDriver();

} // namespace Atol

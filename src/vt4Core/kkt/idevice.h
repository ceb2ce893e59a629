#pragma once

#include "kkt/devicestatus.h"
#include "kkt/registerrow.h"
#include "kkt/tasks.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Kkt {

// One configured fiscal register: the in-memory copy of its row in table kkt (the RegisterRow it
// is), what the register last reported, and its task queue. Drivers derive from it; callers
// never talk to a driver directly, they queue a task with addTask() and wait for its answer.
//
// Everything lives on the thread that owns the object (the main thread): timers, the queue,
// answers and status handlers. Drivers may report from other threads (setConnected,
// setBusy, _taskExecuted, their connect future); those reports take effect here.
class IDevice : public QObject, public RegisterRow
{
    Q_OBJECT
public:
    enum DeviceType : int {
        Atol = 0, // also the mock register
        Kassatka = 1,
        RRElectro = 2,
        Mitsu = 3,
    };
    Q_ENUM(DeviceType)

    // The value of every addTask() future. errorCode is 0 on success, else the driver's code
    // or a KktException::KktError (-3 out of reach or dropped, -6 no or an incomplete answer).
    struct PromiseAnswer {
        QString kktName;
        QJsonDocument answer;
        int errorCode = 0;
        QString error;
        // The register may have done it: an unanswered fiscal document. Read the register's
        // last document before any retry.
        bool outcomeUnknown = false;
    };

    struct PromiseTask {
        QSharedPointer<ITask> task;
        bool isStatus = false;
    };

    using Clock = std::function<qint64()>; // milliseconds since the epoch

    static const QString staticTableName;
    static constexpr int pumpIntervalMs = 100;
    static constexpr int statusRefreshMs = 30000;
    static constexpr int settingsScanMs = 3600000;
    static constexpr int defaultTaskTimeoutMs = 180000;
    static constexpr qint64 clockToleranceSecs = 300;

    IDevice(const QJsonObject &settings, DeviceType type, QObject *parent = nullptr);
    ~IDevice() override = 0;

    // The clock of the 30-second status rule and the register clock check; process-wide.
    static void setClock(Clock clock);
    static qint64 currentMSecs();

    // --- Record (table kkt): the RegisterRow fields and their forms ---
    QString tableName() const { return staticTableName; }
    void fromRow(const QSqlQuery &query);

    DeviceType deviceType() const { return m_deviceType; }
    QString kktName() const { return name; }

    // --- What the register last reported (not stored) ---
    QString shiftStateName() const { return m_shiftStateName; }
    int modelCode() const { return m_modelCode; }
    QString firmwareVersion() const { return m_firmwareVersion; }
    int receiptLineLength() const { return m_receiptLineLength; }
    int receiptLineLengthPix() const { return m_receiptLineLengthPix; }
    QDateTime deviceDateTime() const { return m_deviceDateTime; }
    QString fnFfdVersion() const { return m_fnFfdVersion; }
    QString fnModel() const { return m_fnModel; }
    bool fnContainsKeysUpdaterServerUri() const { return m_fnContainsKeysUpdaterServerUri; }
    QString fnLivePhase() const { return m_fnLivePhase; }
    int fnNumberOfRegistrations() const { return m_fnNumberOfRegistrations; }
    int fnRegistrationsRemaining() const { return m_fnRegistrationsRemaining; }
    bool fnCriticalError() const { return m_fnCriticalError; }
    bool fnMemoryOverflow() const { return m_fnMemoryOverflow; }
    bool fnNeedReplacement() const { return m_fnNeedReplacement; }
    bool fnOfdTimeout() const { return m_fnOfdTimeout; }
    bool fnResourceExhausted() const { return m_fnResourceExhausted; }

    // The one way status handlers write what an answer reported: only the fields it carries.
    // Emits serialNumberActuallyChanged when a stored serial changes, dateTimeIsError when
    // the register clock is more than 300 s off, then changed(false).
    void applyStatus(const DeviceStatus &status);

    // --- Task queue ---
    // Every future finishes exactly once (see PromiseAnswer). A task queued twice gets two
    // futures. isStatus marks the register's own status requests.
    QFuture<PromiseAnswer> addTask(const QSharedPointer<ITask> &task, bool isStatus = false);
    // At most `retries` attempts, delayMs apart (the core uses 2 and 500).
    QFuture<bool> tryConnectWithRetry(int retries, int delayMs);
    void setConnected(bool connected);
    void setBusy(bool busy);
    bool kktBusy() const { return m_busy.load(); }
    bool kktConnected() const { return m_connected; }
    bool constConnection() const { return m_constConnection; }
    int taskQueueCount() const { return m_queueCount; }
    bool hasTaskInFlight() const { return m_inFlight.has_value(); }
    // Work is queued or running: a register in this state is not edited or removed.
    bool deviceBusy() const;
    bool isScanning() const { return bool(m_scan); }
    bool isRetired() const { return m_retired; }

    // A task sent to the driver and left unanswered this long gets -6 "Нет ответа от ККТ".
    void setTaskTimeoutMs(int ms) { m_taskTimeoutMs = ms; }
    int taskTimeoutMs() const { return m_taskTimeoutMs; }

    void finishKktSettingsScan(bool ok);
    void stopTasks();
    void continueTasks();
    // Drops the queued entries; their futures get -3. A task in flight runs on.
    void clearTasks();
    // Answers every queued caller task with the connection error and drops status entries.
    void allTasksFail();
    // Leaves service for good: queued work is answered -3, and so is running work unless it
    // is a fiscal document, which the driver may have delivered (-6, outcome unknown); the
    // pump and the hourly scan stop and the driver is disconnected. The owner deletes it
    // afterwards.
    void retire();

    // --- Driver operations ---
    virtual QSharedPointer<ITask> statusCommand() const = 0;
    virtual bool isShared() const { return false; }
    virtual QFuture<QJsonObject> ofdDiagnostics() = 0;
    virtual QFuture<bool> kktConnect() = 0;
    virtual QFuture<bool> kktDisconnect() = 0;
    // Sends one task and returns; the answer comes later through _taskExecuted.
    virtual void taskExecute(const QSharedPointer<ITask> &task) = 0;
    virtual QList<QSharedPointer<ITask>> statusInfoCommands() const = 0;

    // A cash drawer hangs on this register ("is_have_cashdraw" of the settings).
    bool isHaveCashdraw = false;

    // A full read of the register's settings; a second call joins the running scan.
    QFuture<bool> scanKktSettings();

public Q_SLOTS:
    void on_taskExecuted(QSharedPointer<Kkt::ITask> task, QJsonDocument answerValue, int errorCode, QString error);

Q_SIGNALS:
    void kktConnectedChanged();
    void _taskExecuted(QSharedPointer<Kkt::ITask> task, QJsonDocument answerValue, int errorCode, QString error);
    void taskStartExecute(QString uuid, QString taskName, QJsonDocument task);
    void taskEndExecute(QString uuid, QJsonDocument answer, int errorCode, QString error);
    void error(QString error);
    void beginWork();
    void stopWork();
    void changed(bool needSave);
    void serialNumberActuallyChanged(QString oldValue, QString newValue);
    void dateTimeIsError(QDateTime datetime);
    // The queue length or the task in flight changed.
    void queueChanged();

protected:
    void registerStatusHandler(const QSharedPointer<ITask> &task, std::function<void(const QJsonDocument &)> handler);
    void setConstConnection(bool constConnection) { m_constConnection = constConnection; }

private:
    struct Entry {
        QSharedPointer<ITask> task;
        bool isStatus = false;
        quint64 scanId = 0; // the scan this request belongs to; 0 for none
        std::shared_ptr<QPromise<PromiseAnswer>> promise;
    };

    bool onOwnerThread() const;
    void onBeginWork();
    void onStopWork();
    void on_timer();
    void onWatchdog();
    void ensureConnecting();
    void connectAttempt(std::shared_ptr<QPromise<bool>> promise, int retries, int delayMs);
    void settle(const Entry &entry, const QJsonDocument &answer, int errorCode, const QString &error,
                bool outcomeUnknown);
    void resolve(const Entry &entry, const QJsonDocument &answer, int errorCode, const QString &error,
                 bool outcomeUnknown = false);
    // Empties the queue: promises get -3 with the connection text, status entries go.
    void dropQueued();
    void dropInFlight();
    void disconnectBatch();
    void updateQueueCount();
    QString unreachableText() const;
    void logFailure(const ITask *task, int errorCode, const QString &error) const;

    DeviceType m_deviceType;
    bool m_constConnection = true;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_connectAttemptFinished = false;
    std::atomic<bool> m_busy{false};
    bool m_retired = false;
    bool m_destroying = false;
    int m_queueCount = 0;
    int m_taskTimeoutMs = defaultTaskTimeoutMs;
    qint64 m_lastStatusRequest = 0;

    QList<Entry> m_queue;
    std::optional<Entry> m_inFlight;
    QHash<QSharedPointer<ITask>, std::function<void(const QJsonDocument &)>> m_statusHandlers;

    std::shared_ptr<QPromise<bool>> m_scan;
    quint64 m_scanId = 0;
    int m_scanPending = 0;

    QTimer m_pump;
    QTimer m_scanTimer;
    QTimer m_watchdog;

    QString m_shiftStateName;
    int m_modelCode = -1;
    QString m_firmwareVersion;
    int m_receiptLineLength = 0;
    int m_receiptLineLengthPix = 0;
    QDateTime m_deviceDateTime;
    QString m_fnFfdVersion;
    QString m_fnModel;
    bool m_fnContainsKeysUpdaterServerUri = false;
    QString m_fnLivePhase;
    int m_fnNumberOfRegistrations = -1;
    int m_fnRegistrationsRemaining = -1;
    bool m_fnCriticalError = false;
    bool m_fnMemoryOverflow = false;
    bool m_fnNeedReplacement = false;
    bool m_fnOfdTimeout = false;
    bool m_fnResourceExhausted = false;
};

} // namespace Kkt

Q_DECLARE_METATYPE(Kkt::IDevice::PromiseAnswer)

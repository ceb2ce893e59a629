/*
 * Runs a register's task queue: addTask() appends an entry, beginWork starts the pump timer or a
 * connection attempt, and a pump tick sends at most one task to the driver. The answer comes back
 * through on_taskExecuted(), or the watchdog gives up on it; both end in settle(), which finishes
 * the caller's future and feeds status answers to their handlers. The queue, the entry in flight
 * and the scan state have no lock, so driver reports from other threads are posted to the owner
 * thread first. Once m_retired is set, no new task is accepted.
 */
#include "idevice.h"

#include "kkt/kktexception.h"

#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QJsonValue>
#include <QMutex>
#include <QThread>
#include <QVariant>

#include <cstdlib>

namespace Kkt {

namespace {

// Guards clock, which the whole process shares. currentMSecs() holds it while the clock function
// runs, and it is not recursive, so a custom clock must not call back into currentMSecs() or
// setClock().
QMutex clockLock;
IDevice::Clock clock;

} // namespace

const QString IDevice::staticTableName = QStringLiteral("kkt");

IDevice::IDevice(const QJsonObject &settings, DeviceType type, QObject *parent)
    : QObject(parent)
    , m_deviceType(type)
{
    isHaveCashdraw = settings.value(QLatin1String("is_have_cashdraw")).toBool(false);
    // The first status refresh may come 20 s after construction.
    m_lastStatusRequest = currentMSecs() - 10000;

    m_pump.setInterval(pumpIntervalMs);
    m_watchdog.setSingleShot(true);
    connect(this, &IDevice::beginWork, this, &IDevice::onBeginWork);
    connect(this, &IDevice::stopWork, this, &IDevice::onStopWork);
    connect(&m_pump, &QTimer::timeout, this, &IDevice::on_timer);
    connect(&m_watchdog, &QTimer::timeout, this, &IDevice::onWatchdog);
    // An automatic connection: a driver that emits from another thread has its answer queued to
    // this object's thread, while one that emits on this thread runs on_taskExecuted() before the
    // emit returns.
    connect(this, &IDevice::_taskExecuted, this, &IDevice::on_taskExecuted);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { scanKktSettings(); });
    m_scanTimer.start(settingsScanMs);
}

IDevice::~IDevice()
{
    // Nothing may wait for an answer from a register that is gone. The driver part is gone
    // already: nothing is announced from here.
    m_destroying = true;
    // Set before the drops, because finishing a promise can run a caller's continuation at once; a
    // task it adds now is answered -3 instead of being queued.
    m_retired = true;
    dropInFlight();
    dropQueued();
    finishKktSettingsScan(false);
}

void IDevice::setClock(Clock newClock)
{
    QMutexLocker lock(&clockLock);
    clock = std::move(newClock);
}

qint64 IDevice::currentMSecs()
{
    QMutexLocker lock(&clockLock);
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// --- Record ---

void IDevice::fromRow(const QSqlQuery &query)
{
    // On a valid row the record carries the row's values.
    fromRecord(query.record());
}

// --- Reported state ---

void IDevice::applyStatus(const DeviceStatus &s)
{
    // Copies a reported value only if the optional holds one, so a field missing from the answer
    // keeps its last known value.
    auto take = [](auto &target, const auto &value) {
        if (value)
            target = *value;
    };
    take(configuration_version, s.configurationVersion);
    take(model_name, s.modelName);
    take(ffd_version, s.ffdVersion);
    take(fn_version, s.fnVersion);
    take(fn_number, s.fnNumber);
    take(fn_validity_date, s.fnValidityDate);
    take(organization_name, s.organizationName);
    take(organization_inn, s.organizationInn);
    take(organization_address, s.organizationAddress);
    take(registration_number, s.registrationNumber);
    take(ofd_name, s.ofdName);
    take(taxation_types, s.taxationTypes);
    take(last_success_connection_at, s.lastSuccessConnectionAt);
    take(not_sent_first_doc_number, s.notSentFirstDocNumber);
    take(not_sent_count, s.notSentCount);
    take(network_error, s.networkError);
    take(ofd_error, s.ofdError);
    take(fn_error, s.fnError);
    take(m_shiftStateName, s.shiftStateName);
    take(m_modelCode, s.modelCode);
    take(m_firmwareVersion, s.firmwareVersion);
    take(m_receiptLineLength, s.receiptLineLength);
    take(m_receiptLineLengthPix, s.receiptLineLengthPix);
    take(m_fnFfdVersion, s.fnFfdVersion);
    take(m_fnModel, s.fnModel);
    take(m_fnContainsKeysUpdaterServerUri, s.fnContainsKeysUpdaterServerUri);
    take(m_fnLivePhase, s.fnLivePhase);
    take(m_fnNumberOfRegistrations, s.fnNumberOfRegistrations);
    take(m_fnRegistrationsRemaining, s.fnRegistrationsRemaining);
    take(m_fnCriticalError, s.fnCriticalError);
    take(m_fnMemoryOverflow, s.fnMemoryOverflow);
    take(m_fnNeedReplacement, s.fnNeedReplacement);
    take(m_fnOfdTimeout, s.fnOfdTimeout);
    take(m_fnResourceExhausted, s.fnResourceExhausted);

    // Both values are needed by the signal, so the old serial is saved before it is overwritten;
    // receivers already see the new one in the record.
    if (s.serialNumber && *s.serialNumber != serial_number) {
        const QString old = serial_number;
        serial_number = *s.serialNumber;
        // An empty stored serial is filled silently.
        if (!old.isEmpty())
            Q_EMIT serialNumberActuallyChanged(old, serial_number);
    }
    if (s.deviceDateTime) {
        m_deviceDateTime = *s.deviceDateTime;
        if (m_deviceDateTime.isValid()) {
            // Compared in whole seconds and in both directions: a register clock 300 s fast or
            // slow still passes, 301 s is reported.
            const qint64 offset = m_deviceDateTime.toSecsSinceEpoch() - currentMSecs() / 1000;
            if (std::llabs(offset) > clockToleranceSecs)
                Q_EMIT dateTimeIsError(m_deviceDateTime);
        }
    }
    Q_EMIT changed(false);
}

void IDevice::registerStatusHandler(const QSharedPointer<ITask> &task,
                                    std::function<void(const QJsonDocument &)> handler)
{
    // Handlers are found by the identity of the task object, not by its content. A driver must
    // therefore queue the same pointer it registered, and registering a pointer again replaces its
    // handler.
    m_statusHandlers.insert(task, std::move(handler));
}

// --- Queue ---

bool IDevice::onOwnerThread() const
{
    return QThread::currentThread() == thread();
}

QString IDevice::unreachableText() const
{
    return tr("Невозможно установить соединение с ККТ %1").arg(name);
}

bool IDevice::deviceBusy() const
{
    if (m_inFlight)
        return true;
    // Waiting tasks count as busy while there is a link, while one is being made, or before an
    // attempt has finished. With no link after a finished attempt they do not block editing.
    return (m_connected || m_connecting || !m_connectAttemptFinished) && !m_queue.isEmpty();
}

void IDevice::updateQueueCount()
{
    const int count = int(m_queue.size());
    if (count != m_queueCount) {
        m_queueCount = count;
        if (!m_destroying)
            Q_EMIT queueChanged();
    }
}

QFuture<IDevice::PromiseAnswer> IDevice::addTask(const QSharedPointer<ITask> &task, bool isStatus)
{
    if (!onOwnerThread()) {
        // The queue is the owner thread's: queue from there and hand the future back.
        // A register destroyed before the call arrives drops it unrun: the relay then answers
        // -3 itself, so the caller's future still finishes with an answer.
        struct Relay {
            QPromise<QFuture<PromiseAnswer>> promise;
            QString kktName;
            QString text;
            bool answered = false;
            ~Relay()
            {
                if (answered)
                    return;
                promise.addResult(QtFuture::makeReadyFuture(
                    PromiseAnswer{kktName, QJsonDocument(), KktException::KktNotConnected, text}));
                promise.finish();
            }
        };
        auto relay = std::make_shared<Relay>();
        relay->kktName = name;
        relay->text = unreachableText();
        QFuture<QFuture<PromiseAnswer>> outer = relay->promise.future();
        relay->promise.start();
        // If the queued call is discarded unrun, its lambda is destroyed and releases the last
        // reference to the relay, whose destructor then gives the answer.
        QMetaObject::invokeMethod(
            this,
            [this, task, isStatus, relay] {
                relay->answered = true;
                relay->promise.addResult(addTask(task, isStatus));
                relay->promise.finish();
            },
            Qt::QueuedConnection);
        return unwrapped(outer);
    }

    if (m_retired || !task) {
        // A retired register and a null task are both refused with a future that is already
        // finished, so callers need no separate error path.
        const PromiseAnswer answer{name, QJsonDocument(), KktException::KktNotConnected, unreachableText()};
        return QtFuture::makeReadyFuture(answer);
    }

    Entry entry;
    entry.task = task;
    entry.isStatus = isStatus;
    entry.promise = std::make_shared<QPromise<PromiseAnswer>>();
    entry.promise->start();
    QFuture<PromiseAnswer> future = entry.promise->future();
    m_queue.append(entry);

    const qint64 now = currentMSecs();
    // The comparison is strict: after a request at 100000 ms, a task added at 130000 brings no
    // status request, one at 130001 does. The entry has no promise because nobody waits for it;
    // its answer goes to the status handler.
    if (now - m_lastStatusRequest > statusRefreshMs) {
        // Status rides on caller activity, behind the task just added.
        if (const QSharedPointer<ITask> status = statusCommand())
            m_queue.append(Entry{status, true, 0, nullptr});
        m_lastStatusRequest = now;
    }
    updateQueueCount();
    // A running pump will reach the new entry by itself. An idle one is woken here, which also
    // opens the link if there is none.
    if (!m_pump.isActive())
        Q_EMIT beginWork();
    return future;
}

void IDevice::onBeginWork()
{
    if (m_retired)
        return;
    if (m_connected)
        m_pump.start();
    else
        ensureConnecting();
}

void IDevice::onStopWork()
{
    m_pump.stop();
}

void IDevice::ensureConnecting()
{
    // One attempt serves every task queued meanwhile, so callers may come here repeatedly without
    // starting a second connection.
    if (m_connecting || m_retired)
        return;
    m_connecting = true;
    m_connectAttemptFinished = false;
    watchFinished(tryConnectWithRetry(2, 500), this, [this](QFuture<bool> attempt) {
        m_connecting = false;
        const bool ok = !attempt.isCanceled() && attempt.resultCount() > 0 && attempt.result();
        if (m_retired)
            return;
        if (!ok) {
            // With no link the waiting tasks are answered -3 now; otherwise their futures would
            // stay open until something else woke the queue.
            dropQueued();
            finishKktSettingsScan(false);
            return;
        }
        // A driver reports the link before its connect future; take the future's word too.
        if (!m_connected)
            setConnected(true);
        if (!m_queue.isEmpty())
            m_pump.start();
    });
}

QFuture<bool> IDevice::tryConnectWithRetry(int retries, int delayMs)
{
    // Shared by all the attempts: the retry timer's lambda carries it from one to the next, and
    // only the last attempt finishes it.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> result = promise->future();
    connectAttempt(promise, retries, delayMs);
    return result;
}

void IDevice::connectAttempt(std::shared_ptr<QPromise<bool>> promise, int retries, int delayMs)
{
    QFuture<bool> attempt;
    try {
        // A driver that throws or returns an invalid future is treated as a failed attempt, so the
        // retry rule below covers these cases as well.
        attempt = kktConnect();
    } catch (...) {
        attempt = QtFuture::makeReadyFuture(false);
    }
    if (!attempt.isValid())
        attempt = QtFuture::makeReadyFuture(false);
    watchFinished(attempt, this, [this, promise, retries, delayMs](QFuture<bool> done) {
        // The order matters: result() may be read only once the future is known to be uncancelled
        // and to hold a value.
        const bool ok = !done.isCanceled() && done.resultCount() > 0 && done.result();
        // Here retries counts the attempts left, this one included. With 2 and 500, a first
        // failure sees 2, waits 500 ms and tries again with 1; a second failure sees 1 and
        // finishes the promise with false.
        if (ok || retries < 2 || m_retired) {
            m_connectAttemptFinished = true;
            promise->addResult(ok && !m_retired);
            promise->finish();
            return;
        }
        // The pause runs on this thread's timer: it holds no pool thread.
        QTimer::singleShot(delayMs, this, [this, promise, retries, delayMs] {
            connectAttempt(promise, retries - 1, delayMs);
        });
    });
}

void IDevice::setConnected(bool connected)
{
    if (!onOwnerThread()) {
        QMetaObject::invokeMethod(this, [this, connected] { setConnected(connected); }, Qt::QueuedConnection);
        return;
    }
    if (connected) {
        if (m_connected || m_retired)
            return;
        // The flags change before the signals go out, since onBeginWork() reads m_connected to
        // choose between starting the pump and connecting again.
        m_connected = true;
        m_connectAttemptFinished = true;
        if (!m_queue.isEmpty())
            Q_EMIT beginWork();
        Q_EMIT kktConnectedChanged();
        return;
    }
    // A lost link fails the running scan but leaves the queue alone. The next pump tick sees the
    // missing link and reconnects, and the task in flight still waits for its answer or the
    // watchdog.
    finishKktSettingsScan(false);
    if (m_connected) {
        m_connected = false;
        Q_EMIT kktConnectedChanged();
    }
}

void IDevice::setBusy(bool busy)
{
    if (!onOwnerThread()) {
        QMetaObject::invokeMethod(this, [this, busy] { setBusy(busy); }, Qt::QueuedConnection);
        return;
    }
    m_busy.store(busy);
}

void IDevice::on_timer()
{
    if (m_retired) {
        m_pump.stop();
        return;
    }
    if (!m_connected) {
        // Nothing goes to a driver without a link: reconnect first; the tasks wait.
        m_pump.stop();
        if (!m_queue.isEmpty())
            ensureConnecting();
        return;
    }
    // The pump keeps ticking while the driver works, so the next task leaves on the first tick
    // after both the entry and the busy flag are cleared.
    if (m_inFlight || m_busy.load())
        return;
    if (m_queue.isEmpty()) {
        updateQueueCount();
        Q_EMIT stopWork();
        return;
    }

    // The entry and the watchdog are in place before the driver is called, because the driver may
    // answer before taskExecute() returns and on_taskExecuted() drops an answer that matches no
    // entry in flight.
    m_inFlight = m_queue.takeFirst();
    updateQueueCount();
    m_watchdog.start(m_taskTimeoutMs);
    // Holds its own reference: a synchronous answer resets m_inFlight while the driver may still
    // be using the task.
    const QSharedPointer<ITask> task = m_inFlight->task;
    try {
        taskExecute(task);
    } catch (const KktException &e) {
        // A driver can answer first and throw afterwards. The task is then already settled, and
        // the exception must not produce a second answer.
        if (m_inFlight && m_inFlight->task == task)
            on_taskExecuted(task, QJsonDocument(), e.code(), e.message());
    } catch (const KktPrintingShared::AppException &e) {
        if (m_inFlight && m_inFlight->task == task)
            on_taskExecuted(task, QJsonDocument(), KktException::KktTaskFailed, e.message());
    } catch (const std::exception &e) {
        if (m_inFlight && m_inFlight->task == task)
            on_taskExecuted(task, QJsonDocument(), KktException::KktTaskFailed, QString::fromLocal8Bit(e.what()));
    }
    if (m_queue.isEmpty() && !m_inFlight)
        Q_EMIT stopWork();
}

void IDevice::on_taskExecuted(QSharedPointer<ITask> task, QJsonDocument answerValue, int errorCode, QString error)
{
    if (!m_inFlight || m_inFlight->task != task) {
        // Late (after the watchdog), unasked for, or for a register that left service.
        qWarning().noquote() << QStringLiteral("[KKT] op=answer status=dropped device=%1 task=%2 code=%3 msg=%4")
                                    .arg(name, task ? task->getNameTask() : QStringLiteral("null"))
                                    .arg(errorCode)
                                    .arg(error);
        return;
    }
    // Copied and cleared before settle(), which runs caller code and closes a per-batch link only
    // when nothing is in flight.
    const Entry entry = *m_inFlight;
    m_inFlight.reset();
    m_watchdog.stop();
    // For example, code 0 with a null document becomes -6; for a fiscal document that also sets
    // outcomeUnknown, for other tasks it does not.
    if (errorCode == 0 && answerValue.isNull()) {
        // Success carries an answer; nothing parsed means the exchange was cut short.
        errorCode = KktException::KktTaskFailed;
        error = tr("Неполный ответ ККТ");
    }
    // Drivers answer -6 exactly when the register may have acted on the request.
    settle(entry, answerValue, errorCode, error,
           errorCode == KktException::KktTaskFailed && entry.task->isFiscalDocument());
}

void IDevice::onWatchdog()
{
    if (!m_inFlight)
        return;
    const Entry entry = *m_inFlight;
    // Clearing the entry makes a later answer to this task fail the match in on_taskExecuted(), so
    // the future is not finished twice.
    m_inFlight.reset();
    qCritical().noquote() << QStringLiteral("[KKT] op=task status=timeout device=%1 task=%2 ms=%3")
                                 .arg(name, entry.task->getNameTask())
                                 .arg(m_taskTimeoutMs);
    settle(entry, QJsonDocument(), KktException::KktTaskFailed, tr("Нет ответа от ККТ"),
           entry.task->isFiscalDocument());
    // The next task may go once the driver has let go of its busy flag.
}

void IDevice::resolve(const Entry &entry, const QJsonDocument &answer, int errorCode, const QString &error,
                      bool outcomeUnknown)
{
    // Status entries queued by the register itself carry no promise, so there is no one to answer.
    if (!entry.promise)
        return;
    entry.promise->addResult(PromiseAnswer{name, answer, errorCode, error, outcomeUnknown});
    entry.promise->finish();
}

void IDevice::settle(const Entry &entry, const QJsonDocument &answer, int errorCode, const QString &error,
                     bool outcomeUnknown)
{
    // The caller is answered before the status handler runs, so a continuation that runs at once
    // still sees the record as it was before this answer.
    resolve(entry, answer, errorCode, error, outcomeUnknown);
    // Leftovers of an ended scan stay in the queue and still update the record, but their id no
    // longer matches a running scan and they are not counted.
    const bool ofRunningScan = m_scan && entry.scanId == m_scanId && entry.scanId != 0;
    if (entry.isStatus) {
        if (errorCode == 0) {
            if (const auto handler = m_statusHandlers.constFind(entry.task); handler != m_statusHandlers.constEnd()) {
                try {
                    handler.value()(answer);
                } catch (...) {
                    qWarning().noquote() << QStringLiteral("[KKT] op=status status=error device=%1 task=%2")
                                                .arg(name, entry.task->getNameTask());
                }
            }
            // With three requests the counter goes 2, 1, 0 and the third success ends the scan
            // with true. One failed request ends it with false at once. A handler that throws
            // still counts as answered.
            if (ofRunningScan && --m_scanPending <= 0)
                finishKktSettingsScan(true);
        } else {
            if (ofRunningScan)
                finishKktSettingsScan(false);
            logFailure(entry.task.data(), errorCode, error);
        }
    } else if (errorCode != 0) {
        logFailure(entry.task.data(), errorCode, error);
    }
    Q_EMIT queueChanged();
    // Reached after every settled entry, so a per-batch link survives as long as another task is
    // waiting.
    if (!m_constConnection && m_queue.isEmpty() && !m_inFlight && m_connected && !m_retired)
        disconnectBatch();
}

void IDevice::logFailure(const ITask *task, int errorCode, const QString &error) const
{
    qDebug().nospace() << "[KTT] name=" << name << " type=" << (task ? task->type : -1) << " code=" << errorCode
                       << " msg" << error;
}

void IDevice::disconnectBatch()
{
    // A per-batch link closes when the queue runs dry; the next task connects again.
    try {
        kktDisconnect();
    } catch (...) {
    }
    // The driver may already have reported the lost link from inside kktDisconnect(); the check
    // keeps the signal from going out twice.
    if (m_connected) {
        m_connected = false;
        Q_EMIT kktConnectedChanged();
    }
}

void IDevice::dropQueued()
{
    // The queue is emptied before any promise is finished: a continuation may add a new task,
    // which then lands in the fresh queue and is not dropped by this loop.
    const QList<Entry> dropped = std::exchange(m_queue, {});
    bool scanLost = false;
    for (const Entry &entry : dropped) {
        if (m_scan && entry.scanId == m_scanId && entry.scanId != 0)
            scanLost = true;
        resolve(entry, QJsonDocument(), KktException::KktNotConnected, unreachableText());
    }
    updateQueueCount();
    if (scanLost)
        finishKktSettingsScan(false);
}

void IDevice::dropInFlight()
{
    if (!m_inFlight)
        return;
    const Entry entry = *m_inFlight;
    m_inFlight.reset();
    m_watchdog.stop();
    // The driver has the request: a fiscal document may be on the register by now.
    if (entry.task->isFiscalDocument())
        resolve(entry, QJsonDocument(), KktException::KktTaskFailed, tr("Нет ответа от ККТ"), true);
    else
        resolve(entry, QJsonDocument(), KktException::KktNotConnected, unreachableText());
}

void IDevice::stopTasks()
{
    // Only the pump stops. Queued entries stay, a task in flight can still be answered or time
    // out, and the next addTask() starts the pump again.
    Q_EMIT stopWork();
}

void IDevice::continueTasks()
{
    if (!m_queue.isEmpty())
        Q_EMIT beginWork();
}

void IDevice::clearTasks()
{
    dropQueued();
    m_queueCount = 0;
    Q_EMIT stopWork();
}

void IDevice::allTasksFail()
{
    // Unlike clearTasks() this does not stop the pump; its next tick finds the queue empty and
    // stops it.
    dropQueued();
    if (!m_constConnection && !m_inFlight && m_connected)
        disconnectBatch();
}

void IDevice::retire()
{
    if (m_retired)
        return;
    // Set first, so that continuations of the futures finished below cannot put new work on a
    // register that is leaving.
    m_retired = true;
    m_pump.stop();
    m_scanTimer.stop();
    dropInFlight();
    dropQueued();
    // Needed when the scan's last request was in flight: dropQueued() ends a scan only if it finds
    // one of its entries in the queue.
    finishKktSettingsScan(false);
    if (m_connected) {
        try {
            kktDisconnect();
        } catch (...) {
        }
        m_connected = false;
    }
}

QFuture<bool> IDevice::scanKktSettings()
{
    if (m_scan)
        return m_scan->future();
    if (m_retired)
        return QtFuture::makeReadyFuture(false);

    m_scan = std::make_shared<QPromise<bool>>();
    m_scan->start();
    // Taken before anything can end the scan, because finishKktSettingsScan() clears m_scan and
    // the empty case below calls it straight away.
    QFuture<bool> future = m_scan->future();
    // Incremented before use, so the first scan gets 1 and 0 stays free for entries that belong to
    // no scan.
    const quint64 scanId = ++m_scanId;
    const QList<QSharedPointer<ITask>> requests = statusInfoCommands();
    m_scanPending = 0;
    for (const QSharedPointer<ITask> &request : requests) {
        if (!request)
            continue;
        m_queue.append(Entry{request, true, scanId, nullptr});
        ++m_scanPending;
    }
    updateQueueCount();
    // A driver that offers no settings requests has nothing to read, which counts as a successful
    // scan.
    if (m_scanPending == 0) {
        finishKktSettingsScan(true);
        return future;
    }
    if (m_connected)
        Q_EMIT beginWork();
    else
        ensureConnecting();
    return future;
}

void IDevice::finishKktSettingsScan(bool ok)
{
    if (!m_scan)
        return;
    // Detached before the promise is finished, so a continuation may start a new scan without this
    // one overwriting its state. Later calls find no scan and return, which lets several failure
    // paths call this freely.
    const std::shared_ptr<QPromise<bool>> scan = std::exchange(m_scan, nullptr);
    m_scanPending = 0;
    scan->addResult(ok);
    scan->finish();
    if (!m_destroying)
        Q_EMIT changed(true);
}

} // namespace Kkt

#include "moc_idevice.cpp"

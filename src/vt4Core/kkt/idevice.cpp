#include "idevice.h"

#include "kkt/futureutils.h"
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

QMutex clockLock;
IDevice::Clock clock;

QString textOf(const QSqlRecord &record, const char *column)
{
    const int index = record.indexOf(QLatin1String(column));
    return index < 0 ? QString() : record.value(index).toString();
}

qint64 longOf(const QSqlRecord &record, const char *column)
{
    const int index = record.indexOf(QLatin1String(column));
    return index < 0 ? 0 : record.value(index).toLongLong();
}

QJsonDocument documentOf(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8());
}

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
    connect(this, &IDevice::_taskExecuted, this, &IDevice::on_taskExecuted);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] { scanKktSettings(); });
    m_scanTimer.start(settingsScanMs);
}

IDevice::~IDevice()
{
    // Nothing may wait for an answer from a register that is gone. The driver part is gone
    // already: nothing is announced from here.
    m_destroying = true;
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

QStringList IDevice::columns()
{
    return {QStringLiteral("uuid"),
            QStringLiteral("terminal_user_id"),
            QStringLiteral("legal_entity_id"),
            QStringLiteral("fiscal_user_id"),
            QStringLiteral("name"),
            QStringLiteral("type"),
            QStringLiteral("data"),
            QStringLiteral("configuration_version"),
            QStringLiteral("serial_number"),
            QStringLiteral("model_name"),
            QStringLiteral("ffd_version"),
            QStringLiteral("fn_version"),
            QStringLiteral("fn_number"),
            QStringLiteral("fn_validity_date"),
            QStringLiteral("organization_name"),
            QStringLiteral("organization_inn"),
            QStringLiteral("organization_address"),
            QStringLiteral("registration_number"),
            QStringLiteral("ofd_name"),
            QStringLiteral("taxation_types"),
            QStringLiteral("last_success_connection_at"),
            QStringLiteral("not_sent_first_doc_number"),
            QStringLiteral("not_sent_count"),
            QStringLiteral("network_error"),
            QStringLiteral("ofd_error"),
            QStringLiteral("fn_error"),
            QStringLiteral("created_at"),
            QStringLiteral("updated_at"),
            QStringLiteral("deleted_at")};
}

QString IDevice::quoted(const QString &value)
{
    QString text = value;
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("'%1'").arg(text);
}

QString IDevice::rowValue(long long value)
{
    return value == 0 ? QStringLiteral("NULL") : QString::number(value);
}

QString IDevice::rowValue(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("NULL") : quoted(value);
}

QJsonValue IDevice::jsonValue(long long value)
{
    return value == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(qint64(value));
}

QJsonValue IDevice::jsonValue(const QString &value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QStringList IDevice::toRow() const
{
    const QString dataText = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented));
    const QString taxationText = QString::fromUtf8(QJsonDocument(taxation_types).toJson(QJsonDocument::Indented));
    return {quoted(uuid),
            rowValue(terminal_user_id),
            rowValue(legal_entity_id),
            rowValue(fiscal_user_id),
            quoted(name),
            quoted(type),
            quoted(dataText),
            rowValue(configuration_version),
            rowValue(serial_number),
            rowValue(model_name),
            rowValue(ffd_version),
            rowValue(fn_version),
            rowValue(fn_number),
            rowValue(fn_validity_date),
            rowValue(organization_name),
            rowValue(organization_inn),
            rowValue(organization_address),
            rowValue(registration_number),
            rowValue(ofd_name),
            quoted(taxationText),
            rowValue(last_success_connection_at),
            rowValue(not_sent_first_doc_number),
            QString::number(not_sent_count),
            rowValue(network_error),
            rowValue(ofd_error),
            rowValue(fn_error),
            QString::number(created_at),
            QString::number(updated_at),
            rowValue(deleted_at)};
}

QJsonObject IDevice::toJson() const
{
    return {
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("terminal_user_id"), jsonValue(terminal_user_id)},
        {QStringLiteral("legal_entity_id"), jsonValue(legal_entity_id)},
        {QStringLiteral("fiscal_user_id"), jsonValue(fiscal_user_id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("type"), type},
        {QStringLiteral("data"), QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented))},
        {QStringLiteral("configuration_version"), jsonValue(configuration_version)},
        {QStringLiteral("serial_number"), jsonValue(serial_number)},
        {QStringLiteral("model_name"), jsonValue(model_name)},
        {QStringLiteral("ffd_version"), jsonValue(ffd_version)},
        {QStringLiteral("fn_version"), jsonValue(fn_version)},
        {QStringLiteral("fn_number"), jsonValue(fn_number)},
        {QStringLiteral("fn_validity_date"), jsonValue(fn_validity_date)},
        {QStringLiteral("organization_name"), jsonValue(organization_name)},
        {QStringLiteral("organization_inn"), jsonValue(organization_inn)},
        {QStringLiteral("organization_address"), jsonValue(organization_address)},
        {QStringLiteral("registration_number"), jsonValue(registration_number)},
        {QStringLiteral("ofd_name"), jsonValue(ofd_name)},
        {QStringLiteral("taxation_types"),
         QString::fromUtf8(QJsonDocument(taxation_types).toJson(QJsonDocument::Indented))},
        {QStringLiteral("last_success_connection_at"), jsonValue(last_success_connection_at)},
        {QStringLiteral("not_sent_first_doc_number"), jsonValue(not_sent_first_doc_number)},
        {QStringLiteral("not_sent_count"), not_sent_count},
        {QStringLiteral("network_error"), jsonValue(network_error)},
        {QStringLiteral("ofd_error"), jsonValue(ofd_error)},
        {QStringLiteral("fn_error"), jsonValue(fn_error)},
        {QStringLiteral("created_at"), created_at},
        {QStringLiteral("updated_at"), updated_at},
        {QStringLiteral("deleted_at"), jsonValue(deleted_at)},
    };
}

void IDevice::fromJson(const QJsonObject &json)
{
    auto text = [&json](const char *key) { return json.value(QLatin1String(key)).toString(); };
    auto integer = [&json](const char *key) { return json.value(QLatin1String(key)).toInteger(); };
    uuid = text("uuid");
    terminal_user_id = json.value(QLatin1String("terminal_user_id")).toInt();
    legal_entity_id = json.value(QLatin1String("legal_entity_id")).toInt();
    fiscal_user_id = json.value(QLatin1String("fiscal_user_id")).toInt();
    name = text("name");
    type = text("type");
    // toJson() writes both as JSON text; an object or array value is read as it is.
    const QJsonValue dataValue = json.value(QLatin1String("data"));
    data = dataValue.isString() ? QJsonDocument::fromJson(dataValue.toString().toUtf8()).object() : dataValue.toObject();
    configuration_version = text("configuration_version");
    serial_number = text("serial_number");
    model_name = text("model_name");
    ffd_version = text("ffd_version");
    fn_version = text("fn_version");
    fn_number = text("fn_number");
    fn_validity_date = integer("fn_validity_date");
    organization_name = text("organization_name");
    organization_inn = text("organization_inn");
    organization_address = text("organization_address");
    registration_number = text("registration_number");
    ofd_name = text("ofd_name");
    const QJsonValue taxationValue = json.value(QLatin1String("taxation_types"));
    taxation_types = taxationValue.isString() ? QJsonDocument::fromJson(taxationValue.toString().toUtf8()).array()
                                              : taxationValue.toArray();
    last_success_connection_at = integer("last_success_connection_at");
    not_sent_first_doc_number = integer("not_sent_first_doc_number");
    not_sent_count = integer("not_sent_count");
    network_error = text("network_error");
    ofd_error = text("ofd_error");
    fn_error = text("fn_error");
    created_at = integer("created_at");
    updated_at = integer("updated_at");
    deleted_at = integer("deleted_at");
}

void IDevice::fromRow(const QSqlQuery &query)
{
    // On a valid row the record carries the row's values.
    fromRecord(query.record());
}

void IDevice::fromRecord(const QSqlRecord &record)
{
    uuid = textOf(record, "uuid");
    terminal_user_id = int(longOf(record, "terminal_user_id"));
    legal_entity_id = int(longOf(record, "legal_entity_id"));
    fiscal_user_id = int(longOf(record, "fiscal_user_id"));
    name = textOf(record, "name");
    type = textOf(record, "type");
    data = documentOf(textOf(record, "data")).object();
    configuration_version = textOf(record, "configuration_version");
    serial_number = textOf(record, "serial_number");
    model_name = textOf(record, "model_name");
    ffd_version = textOf(record, "ffd_version");
    fn_version = textOf(record, "fn_version");
    fn_number = textOf(record, "fn_number");
    fn_validity_date = longOf(record, "fn_validity_date");
    organization_name = textOf(record, "organization_name");
    organization_inn = textOf(record, "organization_inn");
    organization_address = textOf(record, "organization_address");
    registration_number = textOf(record, "registration_number");
    ofd_name = textOf(record, "ofd_name");
    taxation_types = documentOf(textOf(record, "taxation_types")).array();
    last_success_connection_at = longOf(record, "last_success_connection_at");
    not_sent_first_doc_number = longOf(record, "not_sent_first_doc_number");
    not_sent_count = longOf(record, "not_sent_count");
    network_error = textOf(record, "network_error");
    ofd_error = textOf(record, "ofd_error");
    fn_error = textOf(record, "fn_error");
    created_at = longOf(record, "created_at");
    updated_at = longOf(record, "updated_at");
    deleted_at = longOf(record, "deleted_at");
}

// --- Reported state ---

void IDevice::applyStatus(const DeviceStatus &s)
{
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
    if (now - m_lastStatusRequest > statusRefreshMs) {
        // Status rides on caller activity, behind the task just added.
        if (const QSharedPointer<ITask> status = statusCommand())
            m_queue.append(Entry{status, true, 0, nullptr});
        m_lastStatusRequest = now;
    }
    updateQueueCount();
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
    if (m_connecting || m_retired)
        return;
    m_connecting = true;
    m_connectAttemptFinished = false;
    whenFinished(tryConnectWithRetry(2, 500), this, [this](QFuture<bool> attempt) {
        m_connecting = false;
        const bool ok = !attempt.isCanceled() && attempt.resultCount() > 0 && attempt.result();
        if (m_retired)
            return;
        if (!ok) {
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
        attempt = kktConnect();
    } catch (...) {
        attempt = QtFuture::makeReadyFuture(false);
    }
    if (!attempt.isValid())
        attempt = QtFuture::makeReadyFuture(false);
    whenFinished(attempt, this, [this, promise, retries, delayMs](QFuture<bool> done) {
        const bool ok = !done.isCanceled() && done.resultCount() > 0 && done.result();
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
        m_connected = true;
        m_connectAttemptFinished = true;
        if (!m_queue.isEmpty())
            Q_EMIT beginWork();
        Q_EMIT kktConnectedChanged();
        return;
    }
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
    if (m_inFlight || m_busy.load())
        return;
    if (m_queue.isEmpty()) {
        updateQueueCount();
        Q_EMIT stopWork();
        return;
    }

    m_inFlight = m_queue.takeFirst();
    updateQueueCount();
    m_watchdog.start(m_taskTimeoutMs);
    const QSharedPointer<ITask> task = m_inFlight->task;
    try {
        taskExecute(task);
    } catch (const KktException &e) {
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
    const Entry entry = *m_inFlight;
    m_inFlight.reset();
    m_watchdog.stop();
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
    if (!entry.promise)
        return;
    entry.promise->addResult(PromiseAnswer{name, answer, errorCode, error, outcomeUnknown});
    entry.promise->finish();
}

void IDevice::settle(const Entry &entry, const QJsonDocument &answer, int errorCode, const QString &error,
                     bool outcomeUnknown)
{
    resolve(entry, answer, errorCode, error, outcomeUnknown);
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
    if (m_connected) {
        m_connected = false;
        Q_EMIT kktConnectedChanged();
    }
}

void IDevice::dropQueued()
{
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
    dropQueued();
    if (!m_constConnection && !m_inFlight && m_connected)
        disconnectBatch();
}

void IDevice::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    m_pump.stop();
    m_scanTimer.stop();
    dropInFlight();
    dropQueued();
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
    QFuture<bool> future = m_scan->future();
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
    const std::shared_ptr<QPromise<bool>> scan = std::exchange(m_scan, nullptr);
    m_scanPending = 0;
    scan->addResult(ok);
    scan->finish();
    if (!m_destroying)
        Q_EMIT changed(true);
}

} // namespace Kkt

#include "moc_idevice.cpp"

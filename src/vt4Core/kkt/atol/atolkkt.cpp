/*
 * Drives a register over JSON: a task becomes one or more requests to the transport, and the
 * answers come back as signals. taskExecute marks the device busy and picks a chain; requests go
 * through send, whose callback starts the next step, and finishTask ends the chain by reporting
 * the answer and clearing the busy mark. Link changes run beside this as one pending promise under
 * m_pendingLock, settled by the transport's connectStateChanged. The callbacks capture this, so
 * alive() is tested before they emit anything, and the destructor clears that flag before it
 * deletes the driver.
 */
#include "atolkkt.h"

#include "kkt/atol/atolanswereparser.h"
#include "kkt/atol/atolkkt_aidl.h"
#include "kkt/atol/atolkkt_android.h"
#include "kkt/atol/atolkkt_driver.h"
#include "kkt/atol/atolkkt_intent.h"
#include "kkt/atol/baseatolsettings.h"
#include "kkt/deviceregistry.h"
#include "kkt/kktexception.h"

#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QThread>
#include <QUuid>

namespace Atol {

namespace {

// Ties a taskStartExecute to its taskEndExecute; a new one is made for each request, polls
// included.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What a request's future holds, refusals and failures included, as one answer.
AbstractAtolKktDriver::AtolAnswer answerOf(QFuture<AbstractAtolKktDriver::AtolAnswer> future)
{
    // result() rethrows what the future holds. Turning it into a code and a text here lets the
    // step callbacks look at errorCode alone, with no try of their own.
    try {
        return future.result();
    } catch (const KktException &e) {
        QString text = e.text();
        if (e.code() == KktException::KktBusy)
            text = KktDevice::tr("выполнение задачи отменено, ККТ занят");
        else if (text.isEmpty())
            text = e.message();
        return {QString(), int(e.code()), text};
    } catch (const std::exception &e) {
        // Other exceptions bring no KktException code, so they count as a failed task.
        return {QString(), int(KktException::KktTaskFailed), QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {QString(), int(KktException::KktTaskFailed), KktDevice::tr("Неполный ответ ККТ")};
    }
}

// The answer as a document: a success without text is {}, so it is not taken for a cut
// exchange; a failure's text that is no JSON gives a null document.
QJsonDocument documentOf(const AbstractAtolKktDriver::AtolAnswer &answer)
{
    // Blank text with code 0 gives {}; the same text with an error code goes to the parser and
    // gives a null document.
    if (answer.errorCode == 0 && answer.answer.trimmed().isEmpty())
        return QJsonDocument(QJsonObject());
    return QJsonDocument::fromJson(answer.answer.toUtf8());
}

// Only what an answer carries is written: an absent key leaves the field empty.
template <class T>
void take(std::optional<T> &field, const QJsonObject &object, const char *key)
{
    // Undefined means the key is absent. A key that is present with null or a wrong type is still
    // written: an empty string, false or 0.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return;
    if constexpr (std::is_same_v<T, QString>)
        field = value.toString();
    else if constexpr (std::is_same_v<T, bool>)
        field = value.toBool();
    else
        field = T(value.toInteger());
}

// An unreadable time is left out like an absent one.
std::optional<QDateTime> dateTime(const QJsonObject &object, const char *key)
{
    const QDateTime when = QDateTime::fromString(object.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return when;
}

// Seconds since the epoch: "1970-01-01T01:00:00Z" gives 3600. An absent time gives no value rather
// than 0, which would be a real moment.
std::optional<qint64> seconds(const QJsonObject &object, const char *key)
{
    const std::optional<QDateTime> when = dateTime(object, key);
    if (!when)
        return std::nullopt;
    return when->toSecsSinceEpoch();
}

// An absent key, a value that is no object and a null document all give an empty object, so the
// readers need no checks: take then finds nothing and leaves the fields empty.
QJsonObject member(const QJsonDocument &answer, const char *key)
{
    return answer.object().value(QLatin1String(key)).toObject();
}

// A status request is only its type, such as {"type":"getFnInfo"}, so one task object for each can
// be made once and reused.
QSharedPointer<Kkt::ITask> statusTask(const char *type)
{
    return QSharedPointer<Kkt::ITask>(
        new Kkt::CustomTask(QString(), QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}}, false));
}

void readDeviceInfo(const QJsonDocument &answer, Kkt::DeviceStatus &status)
{
    const QJsonObject info = member(answer, "deviceInfo");
    take(status.modelCode, info, "model");
    take(status.modelName, info, "modelName");
    take(status.serialNumber, info, "serial");
    take(status.configurationVersion, info, "configurationVersion");
    take(status.ffdVersion, info, "ffdVersion");
    take(status.fnFfdVersion, info, "fnFfdVersion");
    take(status.firmwareVersion, info, "firmwareVersion");
    take(status.receiptLineLength, info, "receiptLineLength");
    take(status.receiptLineLengthPix, info, "receiptLineLengthPix");
}

void readDeviceStatus(const QJsonDocument &answer, Kkt::DeviceStatus &status)
{
    const QJsonObject state = member(answer, "deviceStatus");
    take(status.shiftStateName, state, "shift");
    // Assigned directly, since dateTime already gives no value for an absent or unreadable time.
    status.deviceDateTime = dateTime(state, "currentDateTime");
}

void readFnInfo(const QJsonDocument &answer, Kkt::DeviceStatus &status)
{
    const QJsonObject fn = member(answer, "fnInfo");
    take(status.fnNumber, fn, "serial");
    take(status.fnModel, fn, "execution");
    take(status.fnLivePhase, fn, "livePhase");
    take(status.fnNumberOfRegistrations, fn, "numberOfRegistrations");
    take(status.fnRegistrationsRemaining, fn, "registrationsRemaining");
    status.fnValidityDate = seconds(fn, "validityDate");
    take(status.fnVersion, fn, "version");
    take(status.fnCriticalError, fn, "criticalError");
    take(status.fnMemoryOverflow, fn, "memoryOverflow");
    take(status.fnNeedReplacement, fn, "needReplacement");
    take(status.fnOfdTimeout, fn, "ofdTimeout");
    take(status.fnResourceExhausted, fn, "resourceExhausted");
}

// This answer has two groups: "errors" holds the last successful connection and, one level deeper,
// a description for each side of the exchange; "status" holds what is still unsent.
void readOfdExchangeStatus(const QJsonDocument &answer, Kkt::DeviceStatus &status)
{
    const QJsonObject errors = member(answer, "errors");
    const QJsonObject state = member(answer, "status");
    status.lastSuccessConnectionAt = seconds(errors, "lastSuccessConnectionDateTime");
    take(status.notSentFirstDocNumber, state, "notSentFirstDocNumber");
    take(status.notSentCount, state, "notSentCount");
    take(status.networkError, errors.value(QLatin1String("network")).toObject(), "description");
    take(status.ofdError, errors.value(QLatin1String("ofd")).toObject(), "description");
    take(status.fnError, errors.value(QLatin1String("fn")).toObject(), "description");
}

void readRegistrationInfo(const QJsonDocument &answer, Kkt::DeviceStatus &status)
{
    const QJsonObject organization = member(answer, "organization");
    take(status.registrationNumber, member(answer, "device"), "registrationNumber");
    take(status.ofdName, member(answer, "ofd"), "name");
    take(status.organizationName, organization, "name");
    take(status.organizationInn, organization, "vatin");
    take(status.organizationAddress, organization, "address");
    // toArray would make an empty array of an absent key, so the key is looked for first and the
    // field stays empty without it.
    if (organization.contains(QLatin1String("taxationTypes")))
        status.taxationTypes = organization.value(QLatin1String("taxationTypes")).toArray();
}

// The status requests, in the order a status scan sends them, and what each answer gives.
enum StatusRequest : int { DeviceInfo, DeviceState, FnInfo, OfdExchangeStatus, RegistrationInfo };
// StatusRequest indexes this table, and the constructor builds m_statusRequests from it row by
// row. A new request needs its enumerator and its row at the same position.
const struct {
    const char *type;
    void (*read)(const QJsonDocument &answer, Kkt::DeviceStatus &status);
} statusRequests[] = {
    {"getDeviceInfo", readDeviceInfo},
    {"getDeviceStatus", readDeviceStatus},
    {"getFnInfo", readFnInfo},
    {"ofdExchangeStatus", readOfdExchangeStatus},
    {"getRegistrationInfo", readRegistrationInfo},
};
// Compares the counts only; two swapped rows would still compile, and statusCommand would then
// send the wrong request.
static_assert(std::size(statusRequests) == RegistrationInfo + 1);

} // namespace

KktDevice::KktDevice(const QJsonObject &settings, QObject *parent)
    : Kkt::IDevice(settings, Atol, parent)
{
    auto *driver = new AtolKkt_Driver(this);
    m_driver = driver;
    driver->setSettings(settings);

    bool ok = false;
    // Going through QVariant accepts the port as a number or as text: 2 and "2" both give 2.
    // Absent or unreadable gives -1, which isShared never matches.
    const int port = settings.value(QLatin1String("Port")).toVariant().toInt(&ok);
    m_port = settings.contains(QLatin1String("Port")) && ok ? port : -1;
    setConstConnection(settings.value(QLatin1String("const_connection")).toBool(true));

    connect(driver, &AbstractAtolKktDriver::connectStateChanged, this, &KktDevice::atolKKTConnected);
    connect(driver, &AbstractAtolKktDriver::error, this, &Kkt::IDevice::error);

    // One task per row, in table order, because other methods pick from m_statusRequests by index.
    // Each handler fills a fresh DeviceStatus from its own answer, so what applyStatus receives
    // has values only for the fields that answer speaks of.
    for (const auto &request : statusRequests) {
        const QSharedPointer<Kkt::ITask> task = statusTask(request.type);
        registerStatusHandler(task, [this, read = request.read](const QJsonDocument &answer) {
            Kkt::DeviceStatus status;
            read(answer, status);
            applyStatus(status);
        });
        m_statusRequests.append(task);
    }
}

KktDevice::~KktDevice()
{
    // The flag must drop before the driver goes, because continuations that run during the
    // deletion test it. The driver is a child of this object, but leaving it to ~QObject would be
    // too late: the members its continuations use would be destroyed by then.
    m_alive.store(false);
    // Waits for the request in flight and its continuation, which finds the device gone.
    delete m_driver.data();
    // A link change that got no outcome is settled with false, so a caller waiting on its future
    // is not left hanging.
    QMutexLocker lock(&m_pendingLock);
    if (m_pending) {
        m_pending->promise->addResult(false);
        m_pending->promise->finish();
        m_pending.reset();
    }
}

QSharedPointer<Kkt::ITask> KktDevice::statusCommand() const
{
    return m_statusRequests.at(DeviceState);
}

QList<QSharedPointer<Kkt::ITask>> KktDevice::statusInfoCommands() const
{
    return m_statusRequests;
}

bool KktDevice::isShared() const
{
    // Both conditions count: since const_connection is true when absent, settings with only Port 2
    // give false, and Port 2 with const_connection false gives true.
    return !constConnection() && m_port == 2;
}

void KktDevice::setPolling(int attempts, int intervalMs)
{
    // The limits keep pollStatus working with odd values: setPolling(0, -5) means one poll and no
    // pause. The values are atomic because the polling chain reads them on the transport's thread.
    m_pollAttempts.store(qMax(1, attempts));
    m_pollIntervalMs.store(qMax(0, intervalMs));
}

// --- Connection ---

QFuture<bool> KktDevice::kktConnect()
{
    return changeLink(true);
}

QFuture<bool> KktDevice::kktDisconnect()
{
    return changeLink(false);
}

// The future's value is the link state, not a success mark: a disconnect that went through gives
// false, and so does a refusal. The refusals decided here also emit error(), which tells the two
// apart.
QFuture<bool> KktDevice::changeLink(bool connect)
{
    if (!m_driver) {
        const QString text = tr("ККТ не готов, возможно не заданы настройки");
        Q_EMIT error(text);
        if (connect)
            qCritical().noquote() << "virtual QFuture<bool> Atol::KktDevice::kktConnect()" << text;
        else
            qCritical().noquote() << "virtual QFuture<bool> Atol::KktDevice::kktDisconnect()"
                                  << "KKT не готов, возможно не заданы настройки";
        return QtFuture::makeReadyFuture(false);
    }
    // Nothing to change, so no signal would come from the driver to settle a promise; the answer
    // is given at once.
    if (m_driver->connected() == connect)
        return QtFuture::makeReadyFuture(connect);

    // Held from the look at m_pending until the new one is stored, so two threads cannot both find
    // it empty and start a change each.
    QMutexLocker lock(&m_pendingLock);
    if (m_pending) {
        // The same change joins the pending one; the other is refused while it runs.
        if (m_pending->connect == connect)
            return m_pending->future;
        Q_EMIT error(connect ? tr("подключение отменено, ККТ занят") : tr("отключение отменено, ККТ занят"));
        return QtFuture::makeReadyFuture(false);
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    const QFuture<bool> future = promise->future();
    // Stored before the driver is started, because the outcome may arrive before atolConnect or
    // atolDisconnect returns, and atolKKTConnected must find the promise to settle.
    m_pending = Pending{connect, promise, future};
    // atolKKTConnected takes the same lock; a driver that signals from inside the call below would
    // deadlock if it were still held.
    lock.unlock();

    const bool started = connect ? m_driver->atolConnect() : m_driver->atolDisconnect();
    if (!started) {
        // Refused (the transport is busy): nothing will answer, so the caller hears now.
        lock.relock();
        // While the lock was free the pending change may have been settled and another one stored.
        // Comparing the promises makes sure only this call's own entry is removed.
        if (m_pending && m_pending->promise == promise)
            m_pending.reset();
        lock.unlock();
        promise->addResult(false);
        promise->finish();
    }
    return future;
}

// Runs for each link state the driver reports, asked for or not. Without a pending change only the
// state is stored; with one, its future gets the reported state, so a connect that ended in no
// link gives false.
void KktDevice::atolKKTConnected(bool connected)
{
    // Set before the promise finishes, so a continuation of that future already sees the new
    // state.
    setConnected(connected);
    std::optional<Pending> pending;
    {
        QMutexLocker lock(&m_pendingLock);
        // Taken out under the lock but finished outside it: finishing can run the caller's
        // continuation right here, and that may ask for another link change, which locks again.
        pending.swap(m_pending);
    }
    if (pending) {
        pending->promise->addResult(connected);
        pending->promise->finish();
    }
}

// --- Requests ---

bool KktDevice::alive() const
{
    return m_alive.load();
}

// For the debug log only: the customer's contact is replaced by ***, and the text is cut to 1024
// bytes, so a long request may end in the middle of its JSON. The request itself is not touched,
// since the changes go to a copy.
QByteArray KktDevice::logText(const QJsonObject &request)
{
    QJsonObject copy = request;
    if (copy.contains(QLatin1String("clientInfo"))) {
        QJsonObject client = copy.value(QLatin1String("clientInfo")).toObject();
        if (client.contains(QLatin1String("emailOrPhone")))
            client.insert(QStringLiteral("emailOrPhone"), QStringLiteral("***"));
        copy.insert(QStringLiteral("clientInfo"), client);
    }
    return QJsonDocument(copy).toJson(QJsonDocument::Compact).left(1024);
}

// Sends one request and calls done with its outcome, failures and cancellation included. False
// means that the device is being destroyed or has no driver: nothing was sent and done will not be
// called.
bool KktDevice::send(const QJsonObject &request, std::function<void(const AtolAnswer &)> done)
{
    if (!alive() || !m_driver)
        return false;
    QFuture<AtolAnswer> future =
        m_driver->execTask(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    // Synchronous: the next step runs on the transport's thread as soon as this one ends.
    gated(future)
        .then(QtFuture::Launch::Sync, [done](QFuture<AtolAnswer> finished) { done(answerOf(finished)); })
        .onCanceled([done] {
            done({QString(), int(KktException::KktNotConnected), KktException(KktException::KktNotConnected).message()});
        });
    return true;
}

// Sleeps on the thread that runs the current step, normally the transport's, to give the register
// time between requests. The interval is read anew each time, so setPolling also affects a chain
// that is under way.
void KktDevice::pause() const
{
    const int ms = m_pollIntervalMs.load();
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

// The common end of the task chains. Callers need no alive() test for it: once the device is going
// away it does nothing.
void KktDevice::finishTask(const QSharedPointer<Kkt::ITask> &task, const QJsonDocument &answer, int code,
                           const QString &error)
{
    if (!alive())
        return;
    // The answer goes out first, while the device still counts as busy with this task.
    Q_EMIT _taskExecuted(task, answer, code, error);
    setBusy(false);
}

// Whatever is started here has to end in finishTask, which alone clears the busy mark set now; a
// branch that returned without it would leave the device busy.
void KktDevice::taskExecute(const QSharedPointer<Kkt::ITask> &task)
{
    setBusy(true);
    switch (task->type) {
    case Kkt::ITask::CheckMarkCode:
        runCheck(task);
        break;
    case Kkt::ITask::AcceptMarkCodes:
        runAccept(task);
        break;
    default:
        runSingle(task);
        break;
    }
}

void KktDevice::runSingle(const QSharedPointer<Kkt::ITask> &task)
{
    const QJsonObject request = m_builder.fromITask(task, receiptLineLengthPix());
    // A raw receipt would register a document the sale pipeline never sees (replayed
    // journal bodies and mass files arrive this way): refused, nothing sent.
    if (task->type == Kkt::ITask::Custom && TaskBuilder::isReceiptType(request.value(QLatin1String("type")).toString())) {
        finishTask(task, QJsonDocument(), KktException::KktUnsupported, tr("Операция не поддерживается"));
        return;
    }
    // The builder gave no JSON for this print task, so there is nothing to send; the task still
    // ends with an error instead of silently.
    if (task->type == Kkt::ITask::Print && request.isEmpty()) {
        finishTask(task, QJsonDocument(), KktException::KktUnsupported, tr("Нечего печатать"));
        return;
    }

    const QString id = newId();
    const bool journaled = task->journaled;
    if (journaled)
        Q_EMIT taskStartExecute(id, task->getNameTask(), QJsonDocument(request));
    qDebug() << "[KKT][ATOL]" << " op=task json=" << logText(request);

    // Copied into the callback with the id and the journal flag, since the callback runs after
    // this method has returned.
    const bool isReceipt = task->type == Kkt::ITask::Sell;
    send(request, [this, task, id, journaled, isReceipt](const AtolAnswer &answer) {
        QJsonDocument document = documentOf(answer);
        int code = answer.errorCode;
        QString error = answer.error;
        // A receipt without its document number may still have been registered.
        if (code == 0 && isReceipt
            && !document.object().value(QLatin1String("fiscalParams")).toObject().contains(
                QLatin1String("fiscalDocumentNumber"))) {
            code = KktException::KktTaskFailed;
            error = tr("Неполный ответ ККТ");
        }
        if (journaled && alive())
            Q_EMIT taskEndExecute(id, document, code, error);
        finishTask(task, document, code, error);
    });
}

// Asks for the validation status until the register says "ready", the attempts run out or the
// request is refused outright, then passes on the last answer. That answer may have code 0 and
// still not be ready, so a caller that needs a finished validation must check "ready" itself.
void KktDevice::pollStatus(int attempt, std::function<void(const AtolAnswer &)> done)
{
    const QJsonObject request = m_builder.getMarkingCodeValidationStatus();
    const QString id = newId();
    qDebug() << "[KKT][ATOL]" << " op=task json=" << logText(request);
    Q_EMIT taskStartExecute(id, QStringLiteral("GetMarkingCodeValidationStatus"), QJsonDocument(request));
    send(request, [this, attempt, id, done](const AtolAnswer &answer) {
        if (!alive())
            return;
        const QJsonDocument document = documentOf(answer);
        Q_EMIT taskEndExecute(id, document, answer.errorCode, answer.error);
        // After these codes another try is pointless. Other errors are taken as passing and polled
        // again while attempts remain.
        const bool refused = answer.errorCode == KktException::KktBusy || answer.errorCode == KktException::KktUnsupported
                             || answer.errorCode == KktException::KktNotConnected;
        // attempt counts from 0: with 3 attempts allowed, polls 0, 1 and 2 are sent, and the
        // answer to poll 2 is passed on whatever it says.
        if (refused || document.object().value(QLatin1String("ready")).toBool()
            || attempt >= m_pollAttempts.load() - 1) {
            done(answer);
            return;
        }
        pause();
        // Not a loop but a new request from inside the callback, with its own id and journal
        // entry.
        pollStatus(attempt + 1, done);
    });
}

// Checks one code without accepting it: begin, poll, decline. A failed begin skips the polling but
// not the decline.
void KktDevice::runCheck(const QSharedPointer<Kkt::ITask> &task)
{
    const QJsonObject request = m_builder.fromITask(task, receiptLineLengthPix());
    const QString id = newId();
    qDebug() << "[KKT][ATOL]" << " op=task json=" << logText(request);
    Q_EMIT taskStartExecute(id, QStringLiteral("BeginMarkingCodeValidation"), QJsonDocument(request));

    // The register is left with no validation open, whatever happened; the task reports
    // the answer that decided.
    send(request, [this, id, task](const AtolAnswer &begin) {
        if (!alive())
            return;
        Q_EMIT taskEndExecute(id, documentOf(begin), begin.errorCode, begin.error);
        if (begin.errorCode != 0) {
            declineThenFinish(task, begin);
            return;
        }
        // The first poll waits too, so the register has the interval to work on the code before it
        // is asked.
        pause();
        // The poll's answer is reported as it came, ready or not; unlike acceptNext, a check does
        // not turn an unready one into an error.
        pollStatus(0, [this, task](const AtolAnswer &poll) { declineThenFinish(task, poll); });
    });
}

// Closes the validation, then ends the task with result, the answer that decided it. The outcome
// of the decline goes to the journal only, so a failed decline does not hide the reason.
void KktDevice::declineThenFinish(const QSharedPointer<Kkt::ITask> &task, const AtolAnswer &result)
{
    const QJsonObject decline = m_builder.declineMarkingCode();
    const QString declineId = newId();
    Q_EMIT taskStartExecute(declineId, QStringLiteral("DeclineMarkingCode"), QJsonDocument(decline));
    send(decline, [this, task, declineId, result](const AtolAnswer &answer) {
        if (alive())
            Q_EMIT taskEndExecute(declineId, documentOf(answer), answer.errorCode, answer.error);
        finishTask(task, documentOf(result), result.errorCode, result.error);
    });
}

// Empty codes are dropped before the chain starts. A list with none left is a success with {} and
// no exchange with the register.
void KktDevice::runAccept(const QSharedPointer<Kkt::ITask> &task)
{
    QList<QByteArray> codes;
    if (const auto *accept = dynamic_cast<const Kkt::AcceptMarkCodesTask *>(task.data())) {
        for (const QByteArray &code : accept->markCodes) {
            if (!code.isEmpty())
                codes << code;
        }
    }
    if (codes.isEmpty()) {
        finishTask(task, QJsonDocument(QJsonObject()), 0, QString());
        return;
    }
    acceptNext(task, codes, AtolAnswer());
}

// Handles the first code and passes the rest on: for A and B it sends begin, polls and accept for
// A, then the same for B, and the next call, with an empty list, finishes the task. The list is
// held by value, so each callback keeps its own remainder.
void KktDevice::acceptNext(const QSharedPointer<Kkt::ITask> &task, QList<QByteArray> codes, AtolAnswer last)
{
    if (codes.isEmpty()) {
        finishTask(task, documentOf(last), last.errorCode, last.error);
        return;
    }
    const QByteArray code = codes.takeFirst();
    // The cast needs no check: codes are left only when the dynamic_cast in runAccept found an
    // AcceptMarkCodesTask.
    const auto status = static_cast<const Kkt::AcceptMarkCodesTask *>(task.data())->status;

    // A code that could not be validated is declined and stops the chain with its answer.
    auto declineAndFail = [this, task](const AtolAnswer &result) { declineThenFinish(task, result); };

    const QJsonObject begin = m_builder.beginMarkingCodeValidation(code, status);
    const QString beginId = newId();
    Q_EMIT taskStartExecute(beginId, QStringLiteral("BeginMarkingCodeValidation"), QJsonDocument(begin));
    send(begin, [this, task, codes, beginId, declineAndFail](const AtolAnswer &began) {
        if (!alive())
            return;
        Q_EMIT taskEndExecute(beginId, documentOf(began), began.errorCode, began.error);
        if (began.errorCode != 0) {
            declineAndFail(began);
            return;
        }
        pause();
        pollStatus(0, [this, task, codes, declineAndFail](const AtolAnswer &poll) {
            // "ready" decides, not the error code. An unready answer with an error keeps that
            // error; one with code 0, where the attempts ran out, becomes KktTaskFailed and keeps
            // the register's text.
            if (!documentOf(poll).object().value(QLatin1String("ready")).toBool()) {
                if (poll.errorCode != 0)
                    declineAndFail(poll);
                else
                    declineAndFail({poll.answer, int(KktException::KktTaskFailed),
                                    tr("Код маркировки не прошёл проверку")});
                return;
            }
            const QJsonObject accept = m_builder.acceptMarkingCode();
            const QString acceptId = newId();
            Q_EMIT taskStartExecute(acceptId, QStringLiteral("AcceptMarkingCode"), QJsonDocument(accept));
            send(accept, [this, task, codes, acceptId](const AtolAnswer &accepted) {
                if (!alive())
                    return;
                Q_EMIT taskEndExecute(acceptId, documentOf(accepted), accepted.errorCode, accepted.error);
                acceptNext(task, codes, accepted);
            });
        });
    });
}

// --- OFD diagnostics ---

QJsonObject KktDevice::ofdResult(const QJsonObject &answer)
{
    // Flattens the nested answer into one object. With {"status":{"notSentCount":3}} the result
    // has notSentCount 3, the other three status keys as null, and no key of the errors or
    // warnings groups, as those are absent.
    QJsonObject result;
    if (answer.contains(QLatin1String("errors"))) {
        const QJsonObject errors = answer.value(QLatin1String("errors")).toObject();
        const QJsonObject fn = errors.value(QLatin1String("fn")).toObject();
        const QJsonObject network = errors.value(QLatin1String("network")).toObject();
        const QJsonObject ofd = errors.value(QLatin1String("ofd")).toObject();
        // A missing field is written as null: every key of a present group is there.
        auto copy = [&result](const char *key, const QJsonObject &from, const char *field) {
            const QJsonValue value = from.value(QLatin1String(field));
            result.insert(QLatin1String(key), value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
        };
        copy("documentNumber", errors, "documentNumber");
        copy("fnCode", fn, "code");
        copy("fnDescription", fn, "description");
        copy("fnCommandCode", errors, "fnCommandCode");
        copy("lastSuccessConnectionDateTime", errors, "lastSuccessConnectionDateTime");
        copy("networkCode", network, "code");
        copy("networkDescription", network, "description");
        copy("ofdCode", ofd, "code");
        copy("ofdDescription", ofd, "description");
    }
    // For groups whose field names are distinct, so they keep them.
    auto copyGroup = [&result, &answer](const char *group, std::initializer_list<const char *> keys) {
        if (!answer.contains(QLatin1String(group)))
            return;
        const QJsonObject from = answer.value(QLatin1String(group)).toObject();
        for (const char *key : keys) {
            const QJsonValue value = from.value(QLatin1String(key));
            result.insert(QLatin1String(key), value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
        }
    };
    copyGroup("status", {"lastSuccessKeysUpdate", "notSentCount", "notSentFirstDocDateTime", "notSentFirstDocNumber"});
    copyGroup("warnings", {"dataForSendIsEmpty"});
    return result;
}

QFuture<QJsonObject> KktDevice::ofdDiagnostics()
{
    // Sends the same task object as the status scan and reshapes its answer. The result has no
    // error code: an answer without a JSON object comes out as {}.
    return gated(addTask(m_statusRequests.at(OfdExchangeStatus), false)).then(QtFuture::Launch::Sync, [](const PromiseAnswer &answer) {
        return ofdResult(answer.answer.object());
    });
}

// Has to run before the registry is asked for an ATOL device, as this entry is what tells it how
// to make one, along with its settings page and answer parser.
void registerDriver()
{
    // The mobile transports exist for the meta-object system only; nothing here creates them.
    qRegisterMetaType<AtolKkt_AIDL *>();
    qRegisterMetaType<AtolKKT_Android *>();
    qRegisterMetaType<AtolKkt_Intent *>();
    qRegisterMetaType<AbstractAtolKktDriver::AtolAnswer>();
    Kkt::DriverEntry entry;
    // The new device has no parent and no pointer to it is kept here, so it belongs to the caller.
    entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new KktDevice(settings); };
    entry.deviceType = Kkt::IDevice::Atol;
    entry.settingsPage = []() -> Kkt::IMakerSettings * { return new BaseAtolSettings(); };
    entry.answerParser = [] { return std::make_shared<AtolAnswereParser>(); };
    Kkt::DeviceRegistry::instance()->registerDriver(Kkt::DeviceRegistry::ATOL, std::move(entry));
}

} // namespace Atol

#include "moc_atolkkt.cpp"

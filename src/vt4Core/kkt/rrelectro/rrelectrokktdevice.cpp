/*
 * Runs register tasks as JSON exchanges with the driver library and turns the answers into signals
 * and status fields. A task enters through taskExecute, which marks the device busy, gets a
 * request from the task builder and passes it to send; callbacks carry the chain on until
 * _taskExecuted is emitted and busy is cleared. Mark-code tasks need several exchanges in a fixed
 * order, the others one. Connecting runs apart from this: callers share one promise, which the
 * driver's signal settles. Answers to the status tasks go to handlers that fill a DeviceStatus,
 * and a separate stateless parser reads receipt answers.
 */
#include "rrelectrokktdevice.h"

#include "kkt/deviceregistry.h"
#include "kkt/futureutils.h"
#include "kkt/kktexception.h"
#include "kkt/rrelectro/rrelectrosettings.h"
#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QUuid>

#include <cmath>

namespace RRElectro {

namespace {

// The request is complete here, password included, so a status task needs no further data when it
// is run.
QSharedPointer<Kkt::ITask> statusTask(const QString &type, const QString &name = {})
{
    return QSharedPointer<Kkt::CustomTask>::create(
        name, QJsonObject{{"type", type}, {"password", TaskBuilder::password}}, false);
}

// One id ties a journalStart to its journalEnd, so each exchange of a multi-step task takes a
// fresh one.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An empty or malformed text gives a null document, so a failed answer reaches listeners with its
// code and message but no content.
QJsonDocument documentOf(const RRElectroDriver::RRElectroAnswer &answer)
{
    return QJsonDocument::fromJson(answer.text.toUtf8());
}

// Walks nested objects key by key. A missing key, or a value on the way that is not an object,
// ends in Undefined, because toObject() then yields an empty object: {"errors":{}} with the path
// errors, fn, code gives Undefined. A JSON null at the end of the path stays null, so callers can
// tell it from an absent key.
QJsonValue at(const QJsonObject &root, std::initializer_list<const char *> path)
{
    QJsonValue value = root;
    for (const char *key : path)
        value = value.toObject().value(QLatin1String(key));
    return value;
}

// The register's clock: an offset in the text is honoured, without one it is local time.
QDateTime readClock(const QString &text)
{
    // With the computer at UTC+3, "2024-05-01T12:00:00Z" becomes 15:00 local time. Unreadable text
    // gives an invalid QDateTime.
    return QDateTime::fromString(text, Qt::ISODateWithMs).toLocalTime();
}

} // namespace

KktDevice::KktDevice(const QJsonObject &json, QObject *parent)
    : Kkt::IDevice(json, RRElectro, parent)
{
    // The status tasks are created once and kept as members: the handlers below are registered for
    // these objects, and statusCommand and statusInfoCommands hand out the same ones. They must
    // therefore exist before the registration.
    deviceInfoTask = statusTask(QStringLiteral("getDeviceInfo"));
    deviceStatusTask = statusTask(QStringLiteral("getDeviceStatus"), QStringLiteral("getDeviceStatus"));
    fnInfoTask = statusTask(QStringLiteral("getFnInfo"));
    ofdExchangeStatusTask = statusTask(QStringLiteral("ofdExchangeStatus"));
    registrationInfoTask = statusTask(QStringLiteral("getRegistrationInfo"));

    // The connection settings may sit in a nested "data" object or directly at the top level; a
    // "data" that is not an object is ignored.
    const QJsonObject settings = json.value(QLatin1String("data")).isObject() ? json.value(QLatin1String("data")).toObject() : json;
    driver.setComPort(settings.value(QLatin1String("ComFile")).toString());
    bool ok = false;
    // The port is read as text: "7778" gives 7778, while an empty or non-numeric string fails to
    // convert and sets port 0.
    const int port = settings.value(QLatin1String("IPPort")).toString().toInt(&ok);
    driver.setPort(ok ? port : 0);
    driver.setBaudRate(settings.value(QLatin1String("BaudRate")).toString());
    driver.setIpAddress(settings.value(QLatin1String("IPAddress")).toString());

    setConstConnection(false);
    connect(&driver, &RRElectroDriver::kktConnectedChanged, this, &KktDevice::onKktConnectedChanged);

    registerStatusHandler(deviceStatusTask, [this](const QJsonDocument &a) { onDeviceStatus(a); });
    registerStatusHandler(deviceInfoTask, [this](const QJsonDocument &a) { onDeviceInfo(a); });
    registerStatusHandler(ofdExchangeStatusTask, [this](const QJsonDocument &a) { onOfdExchangeStatus(a); });
    registerStatusHandler(registrationInfoTask, [this](const QJsonDocument &a) { onRegistrationInfo(a); });
    registerStatusHandler(fnInfoTask, [this](const QJsonDocument &a) { onFnInfo(a); });
}

KktDevice::~KktDevice()
{
    // Callers may still hold the future of a pending attempt. Finishing it with false gives them a
    // definite result, where destroying an unfinished promise would leave them a cancelled future
    // without one.
    if (connectPromise) {
        connectPromise->addResult(false);
        connectPromise->finish();
    }
}

QSharedPointer<Kkt::ITask> KktDevice::statusCommand() const
{
    return deviceStatusTask;
}

QList<QSharedPointer<Kkt::ITask>> KktDevice::statusInfoCommands() const
{
    return {deviceStatusTask, deviceInfoTask, fnInfoTask, ofdExchangeStatusTask, registrationInfoTask};
}

// The order of the checks matters: missing settings fail at once, an open connection succeeds at
// once, a pending attempt is joined, and only then is a new one started. Either a COM port or an
// IP address is enough to try.
QFuture<bool> KktDevice::kktConnect()
{
    if (driver.comPort().isEmpty() && driver.ipAddress().isEmpty()) {
        const QString text = tr("ККТ не готов, возможно не заданы настройки");
        Q_EMIT error(text);
        qCritical().noquote() << Q_FUNC_INFO << text;
        return QtFuture::makeReadyFuture(false);
    }
    if (driver.connected())
        return QtFuture::makeReadyFuture(true);
    if (connectPromise)
        return connectPromise->future(); // one attempt answers every caller
    // The promise is stored before driver.connect() is called, since onKktConnectedChanged settles
    // whatever promise it finds in the member.
    connectPromise = std::make_shared<QPromise<bool>>();
    connectPromise->start();
    QFuture<bool> result = connectPromise->future();
    driver.connect();
    return result;
}

// Nothing is sent and the connected state stays as it is; the result is always true. The library
// holds a single connection for the whole process, shared by the registers.
QFuture<bool> KktDevice::kktDisconnect()
{
    return QtFuture::makeReadyFuture(true);
}

void KktDevice::onKktConnectedChanged(bool connected)
{
    // The member is emptied before the promise is finished, so a caller reacting to the result
    // cannot be handed this used promise by kktConnect. The signal may also come with no promise
    // waiting; then just the state is updated.
    if (const auto promise = std::exchange(connectPromise, nullptr)) {
        promise->addResult(connected);
        promise->finish();
    }
    setConnected(connected);
}

QFuture<QJsonObject> KktDevice::ofdDiagnostics()
{
    // QPromise can be moved but not copied, so a shared pointer lets the callback keep it alive
    // until the exchange ends.
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    promise->start();
    QFuture<QJsonObject> result = promise->future();
    watchFinished(addTask(ofdExchangeStatusTask, false), this, [promise](QFuture<PromiseAnswer> future) {
        QJsonObject out;
        // result() may be read only when a result exists. A cancelled or empty future skips this
        // block, and the caller receives an empty object instead of waiting forever.
        if (future.isValid() && future.resultCount() > 0 && !future.isCanceled()) {
            const QJsonObject root = future.result().answer.object();
            // Missing values become null because inserting an Undefined value into a QJsonObject
            // leaves the key out. Once a section such as "errors" is present, all of its output
            // keys are therefore present too.
            auto value = [&root](std::initializer_list<const char *> path) {
                const QJsonValue v = at(root, path);
                return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
            };
            if (root.contains(QLatin1String("errors"))) {
                out.insert("documentNumber", value({"errors", "documentNumber"}));
                out.insert("fnCode", value({"errors", "fn", "code"}));
                out.insert("fnDescription", value({"errors", "fn", "description"}));
                out.insert("fnCommandCode", value({"errors", "fnCommandCode"}));
                out.insert("lastSuccessConnectionDateTime", value({"errors", "lastSuccessConnectionDateTime"}));
                out.insert("networkCode", value({"errors", "network", "code"}));
                out.insert("networkDescription", value({"errors", "network", "description"}));
                out.insert("ofdCode", value({"errors", "ofd", "code"}));
                out.insert("ofdDescription", value({"errors", "ofd", "description"}));
            }
            if (root.contains(QLatin1String("status"))) {
                out.insert("lastSuccessKeysUpdate", value({"status", "lastSuccessKeysUpdate"}));
                out.insert("notSentCount", value({"status", "notSentCount"}));
                out.insert("notSentFirstDocDateTime", value({"status", "notSentFirstDocDateTime"}));
                out.insert("notSentFirstDocNumber", value({"status", "notSentFirstDocNumber"}));
            }
            if (root.contains(QLatin1String("warnings")))
                out.insert("dataForSendIsEmpty", value({"warnings", "dataForSendIsEmpty"}));
        }
        promise->addResult(out);
        promise->finish();
    });
    return result;
}

// The one way requests leave this class. next is called for a broken future as well, with a
// substitute error answer, so a chain of steps still reaches its end and the device does not stay
// busy.
void KktDevice::send(const QJsonObject &request, std::function<void(const Answer &)> next)
{
    const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    watchFinished(driver.execTask(text), this, [next = std::move(next)](QFuture<Answer> future) {
        Answer answer;
        if (!Kkt::failureOf(future) && !future.isCanceled() && future.resultCount() > 0)
            answer = future.result();
        else
            answer = {QString(), KktException::KktTaskFailed, tr("Нет ответа от ККТ")};
        next(answer);
    });
}

void KktDevice::journalStart(const QString &uuid, const QString &name, const QJsonObject &request)
{
    Q_EMIT taskStartExecute(uuid, name, QJsonDocument(request));
}

void KktDevice::journalEnd(const QString &uuid, const Answer &answer)
{
    Q_EMIT taskEndExecute(uuid, documentOf(answer), answer.code, answer.message);
}

// Ends the single-request and mark-check tasks. The result is emitted first, so slots connected
// directly run while the device still counts as busy.
void KktDevice::finish(const QSharedPointer<Kkt::ITask> &task, const Answer &answer)
{
    Q_EMIT _taskExecuted(task, documentOf(answer), answer.code, answer.message);
    setBusy(false);
}

// Picks one of three courses: a list of mark codes to accept, a mark check with its follow-up, or
// one plain request. Every course, including the early exits, must emit _taskExecuted and clear
// busy; a new branch has to do both as well.
void KktDevice::taskExecute(const QSharedPointer<Kkt::ITask> &task)
{
    setBusy(true);
    if (task->type == Kkt::ITask::AcceptMarkCodes) {
        const auto *accept = static_cast<Kkt::AcceptMarkCodesTask *>(task.data());
        QList<QByteArray> codes;
        // Empty codes are dropped before the chain starts, so each remaining entry costs exactly
        // two exchanges.
        for (const QByteArray &code : accept->markCodes) {
            if (!code.isEmpty())
                codes.append(code);
        }
        if (codes.isEmpty()) {
            // Nothing to accept is done at once.
            Q_EMIT _taskExecuted(task, QJsonDocument(QJsonObject()), 0, QString());
            setBusy(false);
            return;
        }
        // The empty last answer is a placeholder. The list has at least one code here, so a real
        // answer replaces it before the task ends.
        acceptNext(task, codes, accept->status, {});
        return;
    }

    const QJsonObject request = taskBuilder.fromITask(task, receiptLineLengthPix());
    // An empty object from the builder means it has no request for this task. It is reported as
    // unsupported and nothing is sent.
    if (request.isEmpty()) {
        Q_EMIT _taskExecuted(task, QJsonDocument(), KktException::KktUnsupported, tr("Операция не поддерживается"));
        setBusy(false);
        return;
    }

    // A check starts the validation and then declines the code, so that the code is not left
    // accepted. The decline is sent even if the first request failed. The task reports the answer
    // to the first request; the outcome of the decline appears only in the journal.
    if (task->type == Kkt::ITask::CheckMarkCode) {
        const QString beginId = newId();
        journalStart(beginId, QStringLiteral("BeginMarkingCodeValidation"), request);
        send(request, [this, task, beginId](const Answer &begin) {
            journalEnd(beginId, begin);
            const QString declineId = newId();
            const QJsonObject decline = taskBuilder.declineMarkingCode();
            journalStart(declineId, QStringLiteral("DeclineMarkingCode"), decline);
            send(decline, [this, task, declineId, begin](const Answer &declined) {
                journalEnd(declineId, declined);
                finish(task, begin);
            });
        });
        return;
    }

    const QString id = newId();
    // The flag is copied so that the start and end entries are either both written or both left
    // out, even if the task changes meanwhile.
    const bool journaled = task->journaled;
    if (journaled)
        journalStart(id, task->getNameTask(), request);
    send(request, [this, task, id, journaled](const Answer &answer) {
        if (journaled)
            journalEnd(id, answer);
        finish(task, answer);
    });
}

// Handles one code per call and calls itself with the rest from the last callback. For codes A and
// B the order is begin A, accept A, begin B, accept B, then a call with an empty list that ends
// the task. The list is passed by value, so each step owns its remainder.
void KktDevice::acceptNext(const QSharedPointer<Kkt::ITask> &task, QList<QByteArray> codes,
                           Kkt::ITask::EstimatedKmStatus status, const Answer &last)
{
    // The task's result is the answer to the last accept request. Results for earlier codes, and
    // for the begin requests, are found only in the journal.
    if (codes.isEmpty()) {
        setBusy(false);
        Q_EMIT _taskExecuted(task, documentOf(last), last.code, last.message);
        return;
    }
    const QByteArray code = codes.takeFirst();
    const QString beginId = newId();
    const QJsonObject begin = taskBuilder.beginMarkingCodeValidation(code, status);
    journalStart(beginId, QStringLiteral("BeginMarkingCodeValidation"), begin);
    // The accept request follows whatever the answer to begin was, and an error on one code does
    // not stop the codes after it.
    send(begin, [this, task, codes, status, code, beginId](const Answer &began) {
        journalEnd(beginId, began);
        const QString acceptId = newId();
        const QJsonObject accept = taskBuilder.acceptMarkingCode();
        journalStart(acceptId, QStringLiteral("AcceptMarkingCode"), accept);
        send(accept, [this, task, codes, status, code, acceptId](const Answer &accepted) {
            qDebug() << Q_FUNC_INFO << "Accept code" << code;
            journalEnd(acceptId, accepted);
            acceptNext(task, codes, status, accepted);
        });
    });
}

// Like the other status handlers, this sets a field only when its key is present, so a partial
// answer does not pass off empty values as reported ones.
void KktDevice::onDeviceStatus(const QJsonDocument &answer)
{
    const QJsonObject status = answer.object().value(QLatin1String("deviceStatus")).toObject();
    Kkt::DeviceStatus s;
    if (status.contains(QLatin1String("shift")))
        s.shiftStateName = status.value(QLatin1String("shift")).toString();
    if (status.contains(QLatin1String("currentDateTime")))
        s.deviceDateTime = readClock(status.value(QLatin1String("currentDateTime")).toString());
    applyStatus(s);
}

// A key that is present with the wrong JSON type still sets its field: text becomes empty and a
// number becomes 0.
void KktDevice::onDeviceInfo(const QJsonDocument &answer)
{
    const QJsonObject info = answer.object().value(QLatin1String("deviceInfo")).toObject();
    Kkt::DeviceStatus s;
    auto text = [&info](const char *key, std::optional<QString> &field) {
        if (info.contains(QLatin1String(key)))
            field = info.value(QLatin1String(key)).toString();
    };
    auto number = [&info](const char *key, std::optional<int> &field) {
        if (info.contains(QLatin1String(key)))
            field = info.value(QLatin1String(key)).toInt();
    };
    number("model", s.modelCode);
    text("modelName", s.modelName);
    text("serial", s.serialNumber);
    if (info.contains(QLatin1String("configurationVersion"))) {
        // toString() on a JSON number returns an empty string, hence the separate numeric case: 5
        // becomes "5", and going through qint64 avoids exponent notation for large values.
        const QJsonValue v = info.value(QLatin1String("configurationVersion"));
        // Kept as text; a number in decimal.
        s.configurationVersion = v.isDouble() ? QString::number(qint64(v.toDouble())) : v.toString();
    }
    text("ffdVersion", s.ffdVersion);
    text("fnFfdVersion", s.fnFfdVersion);
    text("firmwareVersion", s.firmwareVersion);
    number("receiptLineLength", s.receiptLineLength);
    number("receiptLineLengthPix", s.receiptLineLengthPix);
    applyStatus(s);
}

// The values are nested, so presence is tested over the whole path. A JSON null counts as present:
// a null description sets the error text to empty, while an absent one leaves the field unset. The
// counters are read as 64-bit integers.
void KktDevice::onOfdExchangeStatus(const QJsonDocument &answer)
{
    const QJsonObject root = answer.object();
    Kkt::DeviceStatus s;
    auto has = [&root](std::initializer_list<const char *> path) { return !at(root, path).isUndefined(); };
    if (has({"status", "notSentFirstDocNumber"}))
        s.notSentFirstDocNumber = at(root, {"status", "notSentFirstDocNumber"}).toInteger();
    if (has({"status", "notSentCount"}))
        s.notSentCount = at(root, {"status", "notSentCount"}).toInteger();
    if (has({"errors", "network", "description"}))
        s.networkError = at(root, {"errors", "network", "description"}).toString();
    if (has({"errors", "ofd", "description"}))
        s.ofdError = at(root, {"errors", "ofd", "description"}).toString();
    if (has({"errors", "fn", "description"}))
        s.fnError = at(root, {"errors", "fn", "description"}).toString();
    applyStatus(s);
}

void KktDevice::onRegistrationInfo(const QJsonDocument &answer)
{
    const QJsonObject root = answer.object();
    Kkt::DeviceStatus s;
    auto text = [&root](std::initializer_list<const char *> path, std::optional<QString> &field) {
        const QJsonValue v = at(root, path);
        if (!v.isUndefined())
            field = v.toString();
    };
    text({"device", "registrationNumber"}, s.registrationNumber);
    text({"ofd", "name"}, s.ofdName);
    text({"organization", "name"}, s.organizationName);
    text({"organization", "vatin"}, s.organizationInn);
    text({"organization", "paymentsAddress"}, s.organizationAddress);
    // The taxation types are passed on as the JSON array received; a value of another type gives
    // an empty array.
    if (!at(root, {"organization", "taxationTypes"}).isUndefined())
        s.taxationTypes = at(root, {"organization", "taxationTypes"}).toArray();
    applyStatus(s);
}

// General data lies at the top level of the answer and the flags in its "warnings" object. Without
// that object no flag is set, which differs from a flag reported as false.
void KktDevice::onFnInfo(const QJsonDocument &answer)
{
    const QJsonObject root = answer.object();
    const QJsonObject warnings = root.value(QLatin1String("warnings")).toObject();
    Kkt::DeviceStatus s;
    auto text = [&root](const char *key, std::optional<QString> &field) {
        if (root.contains(QLatin1String(key)))
            field = root.value(QLatin1String(key)).toString();
    };
    auto number = [&root](const char *key, std::optional<int> &field) {
        if (root.contains(QLatin1String(key)))
            field = root.value(QLatin1String(key)).toInt();
    };
    auto flag = [&warnings](const char *key, std::optional<bool> &field) {
        if (warnings.contains(QLatin1String(key)))
            field = warnings.value(QLatin1String(key)).toBool();
    };
    text("serial", s.fnNumber);
    text("execution", s.fnModel);
    text("livePhase", s.fnLivePhase);
    number("numberOfRegistrations", s.fnNumberOfRegistrations);
    number("registrationsRemaining", s.fnRegistrationsRemaining);
    if (root.contains(QLatin1String("validityDate"))) {
        const QDateTime validity = QDateTime::fromString(root.value(QLatin1String("validityDate")).toString(), Qt::ISODateWithMs);
        // Stored as seconds since the epoch. An unreadable date gives 0, and an absent key leaves
        // the field unset.
        s.fnValidityDate = validity.isValid() ? validity.toSecsSinceEpoch() : 0;
    }
    text("version", s.fnVersion);
    flag("criticalError", s.fnCriticalError);
    flag("memoryOverflow", s.fnMemoryOverflow);
    flag("needReplacement", s.fnNeedReplacement);
    flag("ofdTimeOut", s.fnOfdTimeout);
    flag("resourceExhausted", s.fnResourceExhausted);
    applyStatus(s);
}

// Supplies factories, so nothing is built until the registry calls one. Devices are created
// without a QObject parent, so whoever receives the pointer has to manage its lifetime.
void registerDriver()
{
    Kkt::DriverEntry entry;
    entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new KktDevice(settings); };
    entry.deviceType = Kkt::IDevice::RRElectro;
    entry.settingsPage = []() -> Kkt::IMakerSettings * { return new RRElectroSettings; };
    entry.answerParser = [] { return std::make_shared<RRElectroAnswereParser>(); };
    Kkt::DeviceRegistry::instance()->registerDriver(Kkt::DeviceRegistry::RR_ELECTRO, std::move(entry));
}

} // namespace RRElectro

// Missing parameters do not raise an error: without "fiscalParams" the numbers and the date come
// out as 0 and the sign as empty text.
KktSellResult RRElectroAnswereParser::sellAnswereParser(const QJsonObject &answer)
{
    const QJsonObject params = answer.value(QLatin1String("fiscalParams")).toObject();
    KktSellResult result;
    // The date and clock time as the register printed them, taken as local time.
    QDateTime when = QDateTime::fromString(params.value(QLatin1String("fiscalDocumentDateTime")).toString(), Qt::ISODateWithMs);
    if (when.isValid())
        when = QDateTime(when.date(), when.time());
    result.dateTime = when.isValid() ? when.toSecsSinceEpoch() : 0;
    result.documentNumber = params.value(QLatin1String("fiscalDocumentNumber")).toInt();
    result.documentSign = params.value(QLatin1String("fiscalDocumentSign")).toString();
    result.receiptNumber = params.value(QLatin1String("fiscalReceiptNumber")).toInt();
    const double total = params.value(QLatin1String("total")).toDouble();
    // The total is converted to hundredths. Rounding is needed because 19.99 * 100 comes out just
    // below 1999 in binary floating point and would lose a unit if cut off.
    result.total = std::isfinite(total) ? std::round(total * 100.0) : 0.0;
    result.shiftNumber = params.value(QLatin1String("shiftNumber")).toInt();
    return result;
}

#include "moc_rrelectrokktdevice.cpp"

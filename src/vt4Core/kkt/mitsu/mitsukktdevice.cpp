/*
 * Drives one register on top of the command channel. The constructor picks the link, prepares the
 * status queries and sets how their answers become a DeviceStatus. taskExecute marks the device
 * busy and sends a task down one of three paths: standard, mark check or mark acceptance. They
 * share executeCommand, which runs a queue of commands in order and stops at the first failure,
 * and they end by emitting _taskExecuted and then clearing the busy state. Answers are stored in
 * documents with doubled apostrophes, which the status handlers undo before reading attributes.
 */
#include "mitsukktdevice.h"

#include "kkt/deviceregistry.h"
#include "kkt/kktexception.h"
#include "kkt/mitsu/mitsuanswerparser.h"
#include "kkt/mitsu/mitsucomdriver.h"
#include "kkt/mitsu/mitsuexception.h"
#include "kkt/mitsu/mitsusettings.h"
#include "kkt/mitsu/mitsutcpdriver.h"

#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QUuid>

namespace Mitsu {

using Helper = MitsuParserHelper;

namespace {

// The command sits under the "xml" key, the same key that document() uses for answers.
QSharedPointer<Kkt::ITask> statusTask(const char *command)
{
    return QSharedPointer<Kkt::ITask>(
        new Kkt::CustomTask(QString(), QJsonObject{{QStringLiteral("xml"), QString::fromLatin1(command)}}, false));
}

// A decimal text of a string value; the default for a missing key or another JSON type.
int numberSetting(const QJsonObject &settings, const char *key, const char *fallback)
{
    const QJsonValue value = settings.value(QLatin1String(key));
    const QString text = value.isString() ? value.toString() : QString::fromLatin1(fallback);
    // Text that is no number gives 0 and not the default: "9600" gives 9600, "fast" gives 0, and a
    // missing key gives the fallback.
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : 0;
}

// A missing attribute arrives here as empty text and gives 0, so a caller that must tell "absent"
// from 0 has to check for the attribute first.
int intOf(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Lets a handler drop an answer that lacks an expected part, before applyStatus is called with
// fields that were not answered. The markers may stand in any order.
bool containsAll(const QString &text, std::initializer_list<const char *> markers)
{
    for (const char *marker : markers)
        if (!text.contains(QLatin1String(marker)))
            return false;
    return true;
}

} // namespace

KktDevice::KktDevice(const QJsonObject &settings, QObject *parent)
    : Kkt::IDevice(settings, Kkt::IDevice::Mitsu, parent)
{
    // These tasks are created before the handlers below, which are registered by these very
    // pointers; statusInfoCommands hands out the same ones.
    dateTimeTask = statusTask("<GET DATE='?' TIME='?' />");
    versionTask = statusTask("<GET VER='?' />");
    deviceInfoTask = statusTask("<GET DEV='?' />");
    fnInfoTask = statusTask("<GET INFO='F'/>");
    registrationInfoTask = statusTask("<GET REG='?'/>");
    shiftInfoTask = statusTask("<GET INFO='0'/>");
    ofdExchangeStatusTask = statusTask("<GET INFO='O'/>");
    documentStateTask = statusTask("<GET DOC='0'/>");

    // Keyed by the code as text, because the registration answer lists its codes in one
    // comma-separated string.
    taxationSystems = {{QStringLiteral("0"), QStringLiteral("osn")},
                       {QStringLiteral("1"), QStringLiteral("usn_income")},
                       {QStringLiteral("2"), QStringLiteral("usn_income_outcome")},
                       {QStringLiteral("4"), QStringLiteral("esn")},
                       {QStringLiteral("5"), QStringLiteral("patent")}};

    const QString interface = settings.value(QLatin1String("interface")).toString();
    // Any other value, a missing one included, selects the serial line.
    if (interface == QLatin1String("tcp/ip"))
        driver = new TcpDriver(settings.value(QLatin1String("ip")).toString(),
                               numberSetting(settings, "ip_port", "32040"), this);
    else
        driver = new ComDriver(settings.value(QLatin1String("com_file")).toString(),
                               numberSetting(settings, "baud_rate", "115200"), this);
    // A missing or non-numeric setting gives the default through toInt, and a zero or negative one
    // through the next line; such a value would leave a command no time to be answered.
    const int answerTimeout = settings.value(QLatin1String("answer_timeout_ms")).toInt(IDriver::defaultAnswerTimeoutMs);
    driver->setAnswerTimeoutMs(answerTimeout > 0 ? answerTimeout : IDriver::defaultAnswerTimeoutMs);

    // Kept as text because it is only put into the SET TIMEZONE command; the zone is 1 when the
    // setting is missing.
    timeZone = QString::number(settings.value(QLatin1String("time_zone")).toInt(1));
    setConstConnection(false);
    // The way back from the link: this signal settles a pending kktConnect and updates the
    // connected state.
    connect(driver, &IDriver::kktConnectedChanged, this, &KktDevice::onKktConnectedChanged);

    registerStatusHandler(dateTimeTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (!containsAll(text, {"<OK", "DATE=", "TIME="}))
            return;
        // A fresh status holds only what this answer carried. The other handlers that report a
        // status work the same way.
        Kkt::DeviceStatus status;
        const QString date = Helper::extractAttribute(QStringLiteral("DATE"), text);
        const QString time = Helper::extractAttribute(QStringLiteral("TIME"), text);
        if (!date.isEmpty() && !time.isEmpty()) {
            // This answer gives seconds, unlike the exchange status below, so the two formats are
            // not interchangeable.
            const QDateTime when = QDateTime::fromString(date + QLatin1Char(' ') + time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (when.isValid())
                status.deviceDateTime = when.toLocalTime();
        }
        applyStatus(status);
    });
    registerStatusHandler(versionTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (!containsAll(text, {"<OK", "VER=", "SERIAL="}))
            return;
        Kkt::DeviceStatus status;
        status.configurationVersion = Helper::extractAttribute(QStringLiteral("VER"), text);
        status.serialNumber = Helper::extractAttribute(QStringLiteral("SERIAL"), text);
        applyStatus(status);
    });
    registerStatusHandler(deviceInfoTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (!containsAll(text, {"<OK", "DEV="}))
            return;
        Kkt::DeviceStatus status;
        status.modelName = Helper::extractAttribute(QStringLiteral("DEV"), text);
        applyStatus(status);
    });
    registerStatusHandler(fnInfoTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (!containsAll(text, {"<OK", "FN=", "FFD=", "VALID="}))
            return;
        Kkt::DeviceStatus status;
        const QString ffd = Helper::extractAttribute(QStringLiteral("FFD"), text);
        // One FFD attribute supplies all three version fields.
        status.ffdVersion = ffd;
        status.fnVersion = ffd;
        status.fnFfdVersion = ffd;
        status.fnNumber = Helper::extractAttribute(QStringLiteral("FN"), text);
        const QString valid = Helper::extractAttribute(QStringLiteral("VALID"), text);
        const QDate date = QDate::fromString(valid, QStringLiteral("yyyy-MM-dd"));
        // An unreadable date keeps the stored one.
        if (date.isValid())
            status.fnValidityDate = date.startOfDay().toSecsSinceEpoch();
        applyStatus(status);
    });
    registerStatusHandler(registrationInfoTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (text.isEmpty())
            return;
        Kkt::DeviceStatus status;
        status.registrationNumber = Helper::extractAttribute(QStringLiteral("T1037"), text);
        const QString codes = Helper::extractAttribute(QStringLiteral("T1062"), text);
        QJsonArray taxation;
        // The list "0,5" becomes the array osn, patent.
        for (const QString &code : codes.split(QLatin1Char(',')))
            taxation.append(taxationSystems.value(code));
        status.taxationTypes = taxation;
        status.organizationInn = Helper::extractAttribute(QStringLiteral("T1018"), text);
        // The name and address values come as element text and not as attributes, hence extractTag
        // here.
        status.organizationName = Helper::extractTag(QStringLiteral("T1048"), text);
        status.organizationAddress = Helper::extractTag(QStringLiteral("T1009"), text);
        status.ofdName = Helper::extractTag(QStringLiteral("T1046"), text);
        applyStatus(status);
    });
    registerStatusHandler(shiftInfoTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (!containsAll(text, {"<OK", "STATE="}))
            return;
        Kkt::DeviceStatus status;
        // The marker check above matters here: a missing STATE would read as 0 and so as closed.
        switch (intOf(Helper::extractAttribute(QStringLiteral("STATE"), text))) {
        case 0: status.shiftStateName = QStringLiteral("closed"); break;
        case 1: status.shiftStateName = QStringLiteral("opened"); break;
        case 9: status.shiftStateName = QStringLiteral("expired"); break;
        default: status.shiftStateName = QStringLiteral("unknown"); break;
        }
        applyStatus(status);
    });
    // This answer changes no status; it decides which commands are queued to prepare the register.
    // When STATE is 1 a document is open, and its cancel command goes ahead of the others. The
    // items are sent as one task through setStartItems, each time this query is answered.
    registerStatusHandler(documentStateTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        QJsonArray items;
        auto item = [](const QString &xml) { return QJsonObject{{QStringLiteral("xml"), xml}}; };
        if (!text.isEmpty() && intOf(Helper::extractAttribute(QStringLiteral("STATE"), text)) == 1)
            items.append(item(QString::fromLatin1(TaskBuilder::cancelCommand)));
        items.append(item(QStringLiteral("<SET TIMEZONE='%1'/>").arg(timeZone)));
        items.append(item(QStringLiteral("<DEVICE JOB='2'/>")));
        items.append(item(QStringLiteral("<DEVICE JOB='1'/>")));
        setStartItems(items);
    });
    registerStatusHandler(ofdExchangeStatusTask, [this](const QJsonDocument &doc) {
        const QString text = answerText(doc.object().value(QLatin1String("xml")).toString());
        if (!text.contains(QLatin1String("<OK")))
            return;
        Kkt::DeviceStatus status;
        const QString date = Helper::extractAttribute(QStringLiteral("DATE"), text);
        const QString time = Helper::extractAttribute(QStringLiteral("TIME"), text);
        if (!date.isEmpty() && !time.isEmpty()) {
            // The time has no seconds here. A stamp that can't be read leaves the field as
            // DeviceStatus initialises it.
            const QDateTime when = QDateTime::fromString(date + QLatin1Char(' ') + time, QStringLiteral("yyyy-MM-dd HH:mm"));
            if (when.isValid())
                status.lastSuccessConnectionAt = when.toSecsSinceEpoch();
        }
        // Absent FIRST or COUNT attributes read as 0.
        status.notSentFirstDocNumber = intOf(Helper::extractAttribute(QStringLiteral("FIRST"), text));
        status.notSentCount = intOf(Helper::extractAttribute(QStringLiteral("COUNT"), text));
        applyStatus(status);
    });
}

KktDevice::~KktDevice()
{
    // The link goes first, while the device is whole: its unanswered commands end here and
    // their continuations (posted to this object) never run.
    delete driver;
    driver = nullptr;
    // With the link gone no signal can settle a pending connect any more, so its waiters get false
    // here.
    if (connectPromise) {
        connectPromise->addResult(false);
        connectPromise->finish();
        connectPromise.reset();
    }
}

// The list includes the document state query, so a round of status queries can also queue the
// preparing commands.
QList<QSharedPointer<Kkt::ITask>> KktDevice::statusInfoCommands() const
{
    return {dateTimeTask, deviceInfoTask, versionTask, fnInfoTask, registrationInfoTask,
            shiftInfoTask, documentStateTask, ofdExchangeStatusTask};
}

QFuture<QJsonObject> KktDevice::ofdDiagnostics()
{
    // The future is finished already and holds an empty object; no command is sent for it.
    QPromise<QJsonObject> promise;
    promise.start();
    promise.addResult(QJsonObject());
    promise.finish();
    return promise.future();
}

QFuture<bool> KktDevice::kktConnect()
{
    auto ready = [](bool value) {
        QPromise<bool> promise;
        promise.start();
        promise.addResult(value);
        promise.finish();
        return promise.future();
    };
    if (driver->isNull()) {
        const QString text = tr("ККТ не готов, возможно не заданы настройки");
        Q_EMIT error(text);
        qCritical().noquote() << Q_FUNC_INFO << text;
        return ready(false);
    }
    if (driver->isConnected())
        return ready(true);
    // A second call joins the one in progress.
    if (connectPromise)
        return connectPromise->future();
    connectPromise = std::make_shared<QPromise<bool>>();
    connectPromise->start();
    // Taken before connectToHost, because a link may report its result within that call, and
    // onKktConnectedChanged then empties connectPromise.
    const QFuture<bool> future = connectPromise->future();
    driver->connectToHost();
    return future;
}

QFuture<bool> KktDevice::kktDisconnect()
{
    // The returned future does not wait for the link; the change of state is told separately
    // through onKktConnectedChanged.
    driver->disconnectFromHost();
    QPromise<bool> promise;
    promise.start();
    promise.addResult(true);
    promise.finish();
    return promise.future();
}

void KktDevice::onKktConnectedChanged(bool connected)
{
    // The promise is taken out before it finishes. A continuation that calls kktConnect again then
    // starts a new attempt instead of joining the one just settled.
    if (const auto promise = std::exchange(connectPromise, nullptr)) {
        if (!promise->future().isFinished()) {
            promise->addResult(connected);
            promise->finish();
        }
    }
    setConnected(connected);
}

void KktDevice::setStartItems(const QJsonArray &items)
{
    // The whole array makes one task, so the commands stay together and in their order.
    const QSharedPointer<Kkt::ITask> task(new Kkt::CustomTask(QString(), items, false));
    watchFinished(addTask(task, false), this, [](const QFuture<Kkt::IDevice::PromiseAnswer> &future) {
        // No result means that the task was dropped, and there is nothing to report. A failure is
        // only logged, as no caller waits for these commands.
        if (future.resultCount() == 0)
            return;
        const Kkt::IDevice::PromiseAnswer answer = future.result();
        if (answer.errorCode != 0)
            qCritical().noquote() << Q_FUNC_INFO << "Error" << answer.error;
    });
}

// --- Task execution ---

QString KktDevice::newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QJsonDocument KktDevice::document(const QString &xml)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("xml"), xml}});
}

QString KktDevice::answerText(const QString &xml)
{
    return QString(xml).replace(QStringLiteral("''"), QStringLiteral("'"));
}

// Joins the answers of a run into one, with a space after each, and doubles the apostrophes for
// storage. Two answers <OK/> and <OK CHECK='7'/> become "<OK/> <OK CHECK=''7''/> ". Error texts
// are collected the same way, and the last non-zero code is kept. The inputs must be raw answers,
// since doubled ones would be doubled again.
IDriver::MitsuAnswer KktDevice::parseAnswer(const QList<IDriver::MitsuAnswer> &answers)
{
    IDriver::MitsuAnswer merged;
    for (const IDriver::MitsuAnswer &answer : answers) {
        merged.answer += answer.answer + QLatin1Char(' ');
        if (answer.code != 0) {
            merged.error += answer.error + QLatin1Char(' ');
            merged.code = answer.code;
        }
    }
    merged.answer.replace(QStringLiteral("'"), QStringLiteral("''"));
    return merged;
}

// The commands are joined without a separator. The result goes only into the documents of the
// start signals; the register is sent the single commands.
QString KktDevice::buildXmlDocument(const QQueue<QByteArray> &commands)
{
    QString text;
    for (const QByteArray &command : commands)
        text += QString::fromUtf8(command);
    return text.replace(QStringLiteral("'"), QStringLiteral("''"));
}

void KktDevice::executeCommand(const QQueue<QByteArray> &commands, RunDone done)
{
    // The run's progress lives in a shared object, because the commands finish long after this
    // call returns.
    auto run = std::make_shared<Run>();
    run->commands = commands;
    sendNext(run, std::move(done));
}

// Sends the command at run->index and calls itself from that command's continuation, so the next
// one goes out only after a success. done is called once for a run: when the index has passed the
// last command, which for an empty queue is at once, or at the first failure.
void KktDevice::sendNext(const std::shared_ptr<Run> &run, const RunDone &done)
{
    if (run->index >= run->commands.size()) {
        done(run);
        return;
    }
    watchFinished(driver->execTask(run->commands.at(run->index)), this,
                      [this, run, done](const QFuture<IDriver::MitsuAnswer> &future) {
                          // A future that ended without a result is treated as a command that was
                          // not sent.
                          IDriver::MitsuAnswer answer = future.resultCount() > 0
                                                            ? future.result()
                                                            : IDriver::MitsuAnswer{QString(), -3, IDriver::notSentText()};
                          if (answer.code != 0) {
                              // The register's own number gets its text; the channel's failures keep theirs.
                              if (answer.code > 0)
                                  answer.error = Exception::parseError(answer.deviceError ? answer.deviceError
                                                                                          : answer.code);
                              // The index is not advanced on failure, so it names the failed
                              // command; executeStandardTask compares it with the open and fiscal
                              // positions. The failing answer is kept apart from run->answers,
                              // which holds successes only.
                              run->failed = true;
                              run->failure = answer;
                              done(run);
                              return;
                          }
                          run->answers.append(answer);
                          ++run->index;
                          sendNext(run, done);
                      });
}

// Closes a task in a fixed order: the journal entry, the result, and last the busy state, so that
// the device is not free before the result is told. An empty uuid marks a task that got no start
// signal and therefore gets no end signal.
void KktDevice::finishTask(const QSharedPointer<Kkt::ITask> &task, const QString &uuid, const QJsonDocument &answer,
                           int code, const QString &error)
{
    if (task->journaled && !uuid.isEmpty())
        Q_EMIT taskEndExecute(uuid, answer, code, error);
    Q_EMIT _taskExecuted(task, answer, code, error);
    setBusy(false);
}

void KktDevice::taskExecute(const QSharedPointer<Kkt::ITask> &task)
{
    // Set here once for all paths. Each path has to clear it at its own end, on failure as well.
    setBusy(true);
    // Mark acceptance goes first because it builds its commands itself, one set per code, and does
    // not use taskBuilder.build.
    if (task->type == Kkt::ITask::AcceptMarkCodes) {
        executeAcceptKm(task);
        return;
    }
    const TaskBuilder::Build build = taskBuilder.build(task);
    if (build.errorCode != 0) {
        // Nothing of a refused task reaches the register.
        finishTask(task, QString(), document(QString()), build.errorCode, build.error);
        return;
    }
    if (task->type == Kkt::ITask::CheckMarkCode)
        executeCheckKmTask(task, build);
    else
        executeStandardTask(task, build);
}

void KktDevice::executeStandardTask(const QSharedPointer<Kkt::ITask> &task, const TaskBuilder::Build &build)
{
    const QString uuid = newUuid();
    if (task->journaled)
        Q_EMIT taskStartExecute(uuid, task->getNameTask(), document(buildXmlDocument(build.commands)));
    // The build is captured whole because its positions are needed when the run ends, after the
    // caller's copy is gone.
    executeCommand(build.commands, [this, task, uuid, build](const std::shared_ptr<Run> &run) {
        if (!run->failed) {
            const IDriver::MitsuAnswer merged = parseAnswer(run->answers);
            finishTask(task, uuid, document(merged.answer), 0, QString());
            return;
        }
        const IDriver::MitsuAnswer failure = run->failure;
        // The position decides the outcome. With openIndex 1 and fiscalPoint 4, a failure at 0 is
        // simply reported, one at 1 to 3 leads to a cancel, one at 4 leads to a cancel unless the
        // outcome is unknown, and one at 5 counts as registered with a warning.
        const int failedAt = run->index;
        if (build.fiscalPoint >= 0 && failedAt > build.fiscalPoint) {
            // The document is registered: its fiscal details stand, the trouble is a warning.
            qWarning().noquote() << Q_FUNC_INFO << task->getNameTask() << "registered, then:" << failure.error;
            // The failed command's text is added to the earlier answers, so the document keeps the
            // receipt's details and the trouble. The task ends with code 0 and a non-empty error
            // text.
            QList<IDriver::MitsuAnswer> all = run->answers;
            all.append(IDriver::MitsuAnswer{failure.answer, 0, QString()});
            finishTask(task, uuid, document(parseAnswer(all).answer), 0, failure.error);
            return;
        }
        const IDriver::MitsuAnswer merged = parseAnswer({failure});
        // The register's refusal reads as the merged text; the channel's own failures keep theirs.
        const QString error = failure.code > 0 ? merged.error : failure.error;
        // With this code at the fiscal command the document may have been registered. No cancel is
        // sent then, and the code is passed on so that the caller can tell this case apart.
        const bool unknownAtFiscalPoint = failedAt == build.fiscalPoint && failure.code == Kkt::KktException::KktTaskFailed;
        // A negative openIndex means that the task opens no document. A failure of the opening
        // command itself does lead to a cancel, since failedAt then equals openIndex.
        if (build.openIndex < 0 || failedAt < build.openIndex || unknownAtFiscalPoint) {
            finishTask(task, uuid, document(merged.answer), failure.code, error);
            return;
        }
        // The document this task opened must not wait for the next sale.
        executeCommand(TaskBuilder::cancelCommand, [this, task, uuid, failure, merged, error](const std::shared_ptr<Run> &cancel) {
            // Only the channel's negative codes are changed; a register's refusal keeps its
            // number. If the cancel failed too, the original code stands, as the fate of the
            // document is not settled.
            int code = failure.code;
            if (code < 0 && !cancel->failed)
                code = Kkt::KktException::KktNotConnected; // cancelled: surely not registered
            if (cancel->failed)
                qCritical().noquote() << "Mitsu::KktDevice: the open document was not cancelled:" << cancel->failure.error;
            // The task reports the first failure and its text; trouble with the cancel goes to the
            // log only.
            finishTask(task, uuid, document(merged.answer), code, error);
        });
    });
}

// Runs two command sets in turn, the validation and then the decline, each with its own pair of
// journal signals. The decline is sent whatever the validation gave. The task's own result is that
// of the validation, which is why it is carried through to the inner callback.
void KktDevice::executeCheckKmTask(const QSharedPointer<Kkt::ITask> &task, const TaskBuilder::Build &build)
{
    const QString checkUuid = newUuid();
    Q_EMIT taskStartExecute(checkUuid, QStringLiteral("BeginMarkingCodeValidation"),
                            document(buildXmlDocument(build.commands)));
    executeCommand(build.commands, [this, task, checkUuid](const std::shared_ptr<Run> &check) {
        // After a failure only the failing answer is merged, so code and text belong to that
        // command and the earlier successes are left out.
        const IDriver::MitsuAnswer checked = parseAnswer(check->failed ? QList<IDriver::MitsuAnswer>{check->failure} : check->answers);
        Q_EMIT taskEndExecute(checkUuid, document(checked.answer), checked.code, checked.error);
        const QString declineUuid = newUuid();
        const QQueue<QByteArray> decline = taskBuilder.declineMarkingCode();
        Q_EMIT taskStartExecute(declineUuid, QStringLiteral("DeclineMarkingCode"), document(buildXmlDocument(decline)));
        executeCommand(decline, [this, task, checked, declineUuid](const std::shared_ptr<Run> &declined) {
            const IDriver::MitsuAnswer merged =
                parseAnswer(declined->failed ? QList<IDriver::MitsuAnswer>{declined->failure} : declined->answers);
            Q_EMIT taskEndExecute(declineUuid, document(merged.answer), merged.code, merged.error);
            // Told only after the decline has ended, so that the device is not released while its
            // commands are still running.
            Q_EMIT _taskExecuted(task, document(checked.answer), checked.code, checked.error);
            setBusy(false);
        });
    });
}

void KktDevice::executeAcceptKm(const QSharedPointer<Kkt::ITask> &task)
{
    // The cast relies on taskExecute, which sends only tasks of type AcceptMarkCodes here.
    const auto *accept = static_cast<const Kkt::AcceptMarkCodesTask *>(task.data());
    QList<QByteArray> codes;
    for (const QByteArray &code : accept->markCodes)
        if (!code.isEmpty())
            codes.append(code);
    // With no codes left after the empty ones are skipped, the task succeeds with an empty
    // document and sends nothing.
    if (codes.isEmpty()) {
        Q_EMIT _taskExecuted(task, document(QString()), 0, QString());
        setBusy(false);
        return;
    }
    const Kkt::ITask::EstimatedKmStatus status = accept->status;
    // A loop over asynchronous runs: the function handles one code and calls itself from the run's
    // callback with the next index. It holds a pointer to itself, which keeps it alive between the
    // steps, so the last step has to clear it.
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [this, task, codes, status, step](int index) {
        const QString uuid = newUuid();
        const QQueue<QByteArray> commands = taskBuilder.beginMarkingCodeValidation(codes.at(index), status, true);
        Q_EMIT taskStartExecute(uuid, QStringLiteral("AcceptMarkingCode"), document(buildXmlDocument(commands)));
        executeCommand(commands, [this, task, codes, uuid, index, step](const std::shared_ptr<Run> &run) {
            const IDriver::MitsuAnswer merged = parseAnswer(run->failed ? QList<IDriver::MitsuAnswer>{run->failure} : run->answers);
            if (task->journaled)
                Q_EMIT taskEndExecute(uuid, document(merged.answer), merged.code, merged.error);
            // The next code starts only when the commands of this one have ended, so their answers
            // can't mix.
            if (index + 1 < codes.size()) {
                (*step)(index + 1);
                return;
            }
            *step = nullptr; // breaks the cycle through the captured pointer
            // The values used from here on are the callback's own copies, so they outlast the
            // function just cleared.
            Q_EMIT _taskExecuted(task, document(merged.answer), merged.code, merged.error);
            setBusy(false);
        });
    };
    (*step)(0);
}

// Makes this driver available under the MITSU key. The entry holds factories only, so no device,
// settings page or parser is built until one is asked for. Devices and pages are created without a
// parent.
void registerDriver()
{
    Kkt::DriverEntry entry;
    entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new KktDevice(settings); };
    entry.deviceType = Kkt::IDevice::Mitsu;
    entry.settingsPage = [] { return new MitsuSettings(nullptr); };
    entry.answerParser = [] { return std::make_shared<AnswerParser>(); };
    Kkt::DeviceRegistry::instance()->registerDriver(Kkt::DeviceRegistry::MITSU, std::move(entry));
}

} // namespace Mitsu

/*
 * Plays a fiscal register behind a C interface: a caller creates a handle, opens it, sets a JSON
 * task, runs it and reads back the answer or the error. Each handle is a Register with its own
 * shift, counters and last error, while the faults, the request log and the call counts are shared
 * between handles. libfptr_process_json applies the armed faults first and only then lets
 * execute() change the register and build the answer. fptr_sim_control arms the faults, resets
 * state and reports the log. One mutex guards the shared state and the registers.
 */
#include "fptr10sim.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <cstring>
#include <map>

namespace {

// Error codes of the simulated register; 0 is success, as the driver expects.
enum SimError {
    NoError = 0,
    NotConnected = 2,
    BadJson = 12,
    UnknownType = 13,
    ShiftClosed = 68,
    ShiftOpen = 69,
    NoPayments = 146,
};

// The handle given out is the address of one of these; libfptr_create allocates it and
// libfptr_destroy deletes it. The shift, document and receipt numbers outlast a closed link and a
// reset command.
struct Register {
    int id = 0;
    QJsonObject settings;
    bool opened = false;
    // Stays here after the task has run, so processing again without setting the parameter repeats
    // the same task.
    QString paramIn;
    QString paramOut;
    int errorCode = 0;
    QString errorDescription;
    bool shiftOpen = false;
    int shiftNumber = 40;
    int documentNumber = 1200;
    int receiptNumber = 0;
    int markingPolls = 0;
};

// Armed through fptr_sim_control and shared between handles, so a count is used up by whichever
// handle runs a task first. The defaults mean no fault.
struct Faults {
    int failCode = 0;
    QString failDescription;
    int failCount = 0;
    // These tasks return -1 with an empty description, so the failure shows in the return value
    // alone.
    int zeroCodeFailures = 0;
    int longAnswerChars = 0;
    int longDescriptionChars = 0;
    int delayMs = 0;
    bool neverReady = false;
    // -1 means off, because 0 already means that the very next task loses the link.
    int dropAfter = -1;
    bool openFails = false;
    bool emptyAnswers = false;
    bool hold = false;
};

// Not recursive: the helpers in this namespace that use shared state rely on the calling export to
// hold it and must not lock it themselves.
QMutex lock;
QWaitCondition released;
std::map<int, Register *> registers;
int nextId = 1;
Faults faults;
QJsonArray requestLog;
int openCalls = 0;
int closeCalls = 0;

// A plain cast with no lookup in registers, so the handle must come from libfptr_create and not
// have been destroyed.
Register *reg(fptr_sim_handle handle)
{
    return static_cast<Register *>(handle);
}

// Copies text and its zero into a buffer of size characters; returns the size the whole
// text needs.
int copyOut(const QString &text, wchar_t *out, int size)
{
    // With "hello" and size 4, n is min(5, 3) = 3: the buffer gets "hel" and a zero, and 6 is
    // returned, which tells the caller that the text was cut. A null buffer or size 0 only
    // measures.
    const std::wstring wide = text.toStdWString();
    const int needed = int(wide.size()) + 1;
    if (out && size > 0) {
        const int n = std::min(needed - 1, size - 1);
        std::wmemcpy(out, wide.data(), size_t(n));
        out[n] = L'\0';
    }
    return needed;
}

QString padded(QString text, int chars)
{
    if (text.size() < chars)
        text += QString(chars - text.size(), u' ');
    return text;
}

void setError(Register *r, int code, const QString &description)
{
    r->errorCode = code;
    r->errorDescription = description;
}

bool isReceipt(const QString &type)
{
    static const QStringList receipts{"sell", "sellReturn", "buy", "buyReturn", "sellCorrection",
                                      "sellReturnCorrection", "buyCorrection", "buyReturnCorrection"};
    return receipts.contains(type);
}

// A local QDateTime prints in ISO form without an offset; converting it to a fixed offset from UTC
// makes the text carry one, such as +03:00.
QString atolTime()
{
    return QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc()).toString(Qt::ISODate);
}

// The register's work on one task; returns false (with the error set) when it refuses.
[[maybe_unused]] bool execute(Register *r, const QJsonObject &task, QJsonObject *answer)
{
    // Runs with the lock held. Each refusal comes before any counter moves, so a refused task
    // changes nothing but the error. Only libfptr_process_json calls this, and a build may leave
    // that export out, hence maybe_unused.
    const QString type = task.value(QLatin1String("type")).toString();
    if (isReceipt(type)) {
        if (!r->shiftOpen) {
            setError(r, ShiftClosed, QStringLiteral("Смена не открыта - операция невозможна"));
            return false;
        }
        if (task.value(QLatin1String("payments")).toArray().isEmpty()) {
            setError(r, NoPayments, QStringLiteral("Не указаны оплаты"));
            return false;
        }
        // On a fresh handle openShift takes document 1201, so the first sale is document 1202,
        // receipt 1. Its sign is 1202 * 7919 = 9518638, padded to 0009518638.
        ++r->documentNumber;
        ++r->receiptNumber;
        // Signs are ten digits and may well start with 0.
        const QString sign = QStringLiteral("%1").arg((r->documentNumber * 7919LL) % 1000000000LL, 10, 10, QChar(u'0'));
        *answer = QJsonObject{
            {"fiscalParams",
             QJsonObject{{"fiscalDocumentDateTime", atolTime()},
                         {"fiscalDocumentNumber", r->documentNumber},
                         {"fiscalDocumentSign", sign},
                         {"fiscalReceiptNumber", r->receiptNumber},
                         {"fnNumber", "9999078900012345"},
                         {"fnsUrl", "www.nalog.gov.ru"},
                         {"registrationNumber", "0000000001002003"},
                         {"shiftNumber", r->shiftNumber},
                         {"total", task.value(QLatin1String("total")).toDouble()}}},
            {"warnings", QJsonObject()}};
        return true;
    }
    if (type == QLatin1String("openShift") || type == QLatin1String("closeShift")) {
        const bool open = type == QLatin1String("openShift");
        if (r->shiftOpen == open) {
            setError(r, open ? ShiftOpen : ShiftClosed,
                     open ? QStringLiteral("Смена открыта - операция невозможна")
                          : QStringLiteral("Смена не открыта - операция невозможна"));
            return false;
        }
        if (open) {
            // Moves only on opening, so closeShift reports the number of the shift it closes. The
            // first shift of a new handle is 41.
            ++r->shiftNumber;
            r->receiptNumber = 0;
        }
        r->shiftOpen = open;
        ++r->documentNumber;
        *answer = QJsonObject{{"fiscalParams", QJsonObject{{"fiscalDocumentDateTime", atolTime()},
                                                           {"fiscalDocumentNumber", r->documentNumber},
                                                           {"shiftNumber", r->shiftNumber}}}};
        return true;
    }
    if (type == QLatin1String("getDeviceInfo")) {
        *answer = QJsonObject{{"deviceInfo", QJsonObject{{"modelName", "АТОЛ Симулятор"},
                                                         {"serial", "00106900000001"},
                                                         {"configurationVersion", "1.0"},
                                                         {"ffdVersion", "1.2"},
                                                         {"firmwareVersion", "5.8.100"}}}};
        return true;
    }
    if (type == QLatin1String("getDeviceStatus")) {
        *answer = QJsonObject{{"deviceStatus",
                               QJsonObject{{"shift", r->shiftOpen ? "opened" : "closed"},
                                           {"currentDateTime", atolTime()},
                                           {"paperPresent", true},
                                           {"coverOpened", false},
                                           {"fiscal", true},
                                           {"fnFiscal", true}}}};
        return true;
    }
    if (type == QLatin1String("getFnInfo")) {
        *answer = QJsonObject{{"fnInfo", QJsonObject{{"serial", "9999078900012345"},
                                                     {"version", "fn-2 v.1.0"},
                                                     {"validityDate", "2030-01-01T00:00:00+03:00"},
                                                     {"warnings", QJsonObject{{"needReplacement", false}}}}}};
        return true;
    }
    if (type == QLatin1String("ofdExchangeStatus")) {
        const QJsonObject none{{"code", 0}, {"description", "Ошибок нет"}};
        *answer = QJsonObject{
            {"errors", QJsonObject{{"fn", none}, {"network", none}, {"ofd", none},
                                   {"lastSuccessConnectionDateTime", atolTime()}}},
            {"status", QJsonObject{{"notSentCount", 0}, {"notSentFirstDocNumber", 0}}}};
        return true;
    }
    if (type == QLatin1String("getRegistrationInfo")) {
        *answer = QJsonObject{
            {"device", QJsonObject{{"registrationNumber", "0000000001002003"}}},
            {"ofd", QJsonObject{{"name", "ОФД Симулятор"}}},
            {"organization", QJsonObject{{"name", "ООО Ромашка"},
                                         {"vatin", "7700000000"},
                                         {"address", "Москва"},
                                         {"taxationTypes", QJsonArray{"osn"}}}}};
        return true;
    }
    if (type == QLatin1String("beginMarkingCodeValidation")) {
        r->markingPolls = 0;
        *answer = QJsonObject{};
        return true;
    }
    if (type == QLatin1String("getMarkingCodeValidationStatus")) {
        ++r->markingPolls;
        // Without the fault the very first poll is ready. Under neverReady the answer has no
        // onlineValidation, and only the caller's own limit ends the polling.
        const bool ready = !faults.neverReady;
        *answer = QJsonObject{{"ready", ready}};
        if (ready)
            answer->insert("onlineValidation", QJsonObject{{"itemInfoCheckResult",
                                                            QJsonObject{{"imcCheckFlag", true},
                                                                        {"imcCheckResult", true}}}});
        return true;
    }
    // Accepted without checks and without effect on the register: cashIn works with the shift
    // closed and takes no document number.
    static const QStringList quiet{"reportX", "cashIn", "cashOut", "openCashDrawer", "setDateTime", "nonFiscal",
                                   "acceptMarkingCode", "declineMarkingCode", "cancelMarkingCodeValidation",
                                   "clearMarkingCodeValidationResult", "continuePrint"};
    if (quiet.contains(type)) {
        // These answer with nothing at all.
        *answer = QJsonObject();
        return true;
    }
    setError(r, UnknownType, QStringLiteral("Неизвестный тип задания: %1").arg(type));
    return false;
}

} // namespace

int libfptr_create(fptr_sim_handle *handle)
{
    if (!handle)
        return -1;
    QMutexLocker locker(&lock);
    auto *r = new Register;
    r->id = nextId++;
    registers[r->id] = r;
    *handle = r;
    return 0;
}

// Clears the caller's variable as well, so a second call with the same variable returns -1 instead
// of deleting twice.
int libfptr_destroy(fptr_sim_handle *handle)
{
    if (!handle || !*handle)
        return -1;
    QMutexLocker locker(&lock);
    Register *r = reg(*handle);
    registers.erase(r->id);
    delete r;
    *handle = nullptr;
    return 0;
}

int libfptr_set_settings(fptr_sim_handle handle, const wchar_t *settings)
{
    QMutexLocker locker(&lock);
    reg(handle)->settings = QJsonDocument::fromJson(QString::fromWCharArray(settings).toUtf8()).object();
    return 0;
}

#ifndef FPTR_SIM_WITHOUT_OPEN
int libfptr_open(fptr_sim_handle handle)
{
    QMutexLocker locker(&lock);
    ++openCalls;
    // wait() gives up the lock while it sleeps, which lets fptr_sim_control in to end the hold.
    // The loop is needed because each set command wakes the waiters, even one that leaves hold on.
    while (faults.hold)
        released.wait(&lock);
    Register *r = reg(handle);
    if (faults.openFails) {
        r->opened = false;
        setError(r, NotConnected, QStringLiteral("Нет связи"));
        return -1;
    }
    r->opened = true;
    setError(r, NoError, QStringLiteral("Ошибок нет"));
    return 0;
}
#endif

// Does not wait on hold, so a link can be closed under a held task, which then wakes to find
// itself not connected.
int libfptr_close(fptr_sim_handle handle)
{
    QMutexLocker locker(&lock);
    ++closeCalls;
    reg(handle)->opened = false;
    return 0;
}

int libfptr_is_opened(fptr_sim_handle handle)
{
    QMutexLocker locker(&lock);
    return reg(handle)->opened ? 1 : 0;
}

void libfptr_set_param_str(fptr_sim_handle handle, int param, const wchar_t *value)
{
    QMutexLocker locker(&lock);
    if (param == FPTR_SIM_PARAM_JSON_DATA)
        reg(handle)->paramIn = QString::fromWCharArray(value);
}

#ifndef FPTR_SIM_WITHOUT_PROCESS_JSON
// Returns 0 or -1 and leaves the answer in paramOut. The order of the checks matters: a closed
// link is refused first and uses up no fault, then come the drop, the zero-code failures and the
// coded refusals, and only a task that passes them reaches execute().
int libfptr_process_json(fptr_sim_handle handle)
{
    int delay = 0;
    {
        // The delay is read under the lock but slept without it, so other handles and
        // fptr_sim_control are not blocked meanwhile.
        QMutexLocker locker(&lock);
        delay = faults.delayMs;
    }
    if (delay > 0)
        QThread::msleep(ulong(delay));

    QMutexLocker locker(&lock);
    while (faults.hold)
        released.wait(&lock);
    Register *r = reg(handle);
    // Emptied up front so that after a refusal the previous task's answer cannot be read as this
    // one's.
    r->paramOut.clear();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(r->paramIn.toUtf8(), &parseError);
    // Logged ahead of the checks, so refused tasks appear too, but after the hold, so a waiting
    // task does not appear yet.
    requestLog.append(QJsonObject{{"handle", r->id},
                                  {"task", doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(r->paramIn)}});
    if (!r->opened) {
        setError(r, NotConnected, QStringLiteral("Нет связи"));
        return -1;
    }
    // With dropAfter at 2, two tasks pass (2 to 1, then 1 to 0) and the third finds 0: the fault
    // disarms itself and this handle stays closed until it is opened again.
    if (faults.dropAfter == 0) {
        faults.dropAfter = -1;
        r->opened = false;
        setError(r, NotConnected, QStringLiteral("Нет связи"));
        return -1;
    }
    if (faults.dropAfter > 0)
        --faults.dropAfter;
    if (faults.zeroCodeFailures > 0) {
        --faults.zeroCodeFailures;
        setError(r, NoError, QString());
        return -1;
    }
    if (faults.failCount > 0) {
        --faults.failCount;
        setError(r, faults.failCode, faults.failDescription);
        return -1;
    }
    // Comes after the faults, so an armed failure hides bad text. A well-formed JSON array is
    // refused here too.
    if (!doc.isObject()) {
        setError(r, BadJson, QStringLiteral("Ошибка разбора JSON: %1").arg(parseError.errorString()));
        return -1;
    }
    QJsonObject answer;
    if (!execute(r, doc.object(), &answer))
        return -1;
    setError(r, NoError, QStringLiteral("Ошибок нет"));
    if (faults.emptyAnswers)
        r->paramOut = QString();
    else
        r->paramOut = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    if (faults.longAnswerChars > 0 && !faults.emptyAnswers)
        r->paramOut = padded(r->paramOut, faults.longAnswerChars);
    return 0;
}
#endif

#ifndef FPTR_SIM_WITHOUT_GET_PARAM_STR
int libfptr_get_param_str(fptr_sim_handle handle, int param, wchar_t *value, int size)
{
    QMutexLocker locker(&lock);
    return copyOut(param == FPTR_SIM_PARAM_JSON_DATA ? reg(handle)->paramOut : QString(), value, size);
}
#endif

int libfptr_error_code(fptr_sim_handle handle)
{
    QMutexLocker locker(&lock);
    return reg(handle)->errorCode;
}

// Pads on reading, not in the stored error, so the fault also acts on an error set earlier.
int libfptr_error_description(fptr_sim_handle handle, wchar_t *value, int size)
{
    QMutexLocker locker(&lock);
    return copyOut(padded(reg(handle)->errorDescription, faults.longDescriptionChars), value, size);
}

// The command runs on each call, even when reply is null or too short. Asking for the length first
// suits log, which changes nothing, but a repeated set arms its counts anew. The length here is in
// bytes.
int fptr_sim_control(const char *command, char *reply, int size)
{
    const QJsonObject cmd = QJsonDocument::fromJson(QByteArray(command)).object();
    const QString name = cmd.value(QLatin1String("cmd")).toString();
    QJsonObject out{{"ok", true}};
    {
        QMutexLocker locker(&lock);
        if (name == QLatin1String("reset")) {
            // This ends a hold too, so waiting calls go on once the lock is free. Links stay as
            // they are.
            faults = Faults();
            released.wakeAll();
            requestLog = QJsonArray();
            openCalls = closeCalls = 0;
            for (auto &[id, r] : registers) {
                r->shiftOpen = false;
                r->markingPolls = 0;
            }
        } else if (name == QLatin1String("set")) {
            if (cmd.contains("failNext")) {
                const QJsonObject fail = cmd.value("failNext").toObject();
                faults.failCode = fail.value("code").toInt();
                faults.failDescription = fail.value("description").toString();
                faults.failCount = fail.value("count").toInt(1);
            }
            // The current value serves as the default, so a key that is absent or of the wrong
            // type changes nothing: {"cmd":"set","delayMs":50} alters only the delay.
            faults.zeroCodeFailures = cmd.value("zeroCodeFailure").toInt(faults.zeroCodeFailures);
            faults.longAnswerChars = cmd.value("longAnswerChars").toInt(faults.longAnswerChars);
            faults.longDescriptionChars = cmd.value("longDescriptionChars").toInt(faults.longDescriptionChars);
            faults.delayMs = cmd.value("delayMs").toInt(faults.delayMs);
            faults.neverReady = cmd.value("neverReady").toBool(faults.neverReady);
            faults.dropAfter = cmd.value("dropAfter").toInt(faults.dropAfter);
            faults.openFails = cmd.value("openFails").toBool(faults.openFails);
            faults.emptyAnswers = cmd.value("emptyAnswers").toBool(faults.emptyAnswers);
            faults.hold = cmd.value("hold").toBool(faults.hold);
            released.wakeAll();
        } else if (name == QLatin1String("log")) {
            out.insert("requests", requestLog);
            out.insert("open", openCalls);
            out.insert("close", closeCalls);
            out.insert("handles", int(registers.size()));
        } else {
            out = QJsonObject{{"ok", false}, {"error", "unknown command"}};
        }
    }
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Compact);
    const int needed = int(text.size()) + 1;
    if (reply && size > 0) {
        const int n = std::min(needed - 1, size - 1);
        std::memcpy(reply, text.constData(), size_t(n));
        reply[n] = '\0';
    }
    return needed;
}

/*
 * Imitates a cash register driver in memory: a JSON request goes in through request(), handle()
 * works out the answer from the state of the register last configured, and response() copies that
 * answer out. Only one answer is kept, so a caller must collect it with response() before sending
 * the next request, or it is overwritten. Registers are created on first use of their uri and keep
 * shift, counters and cash until a reset. rr_sim_control() works on the same state from the side:
 * it sets faults, holds requests inside the library and reads back the log. One mutex guards that
 * shared state.
 */
#include "rrelectrosim.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstring>
#include <map>

namespace {

// The access password every request must carry.
constexpr int Password = 30;

// Starting values are those of a register with a closed shift: the first openShift makes the shift
// number 12 and the document number 301.
struct Register {
    QString serial;
    QString fnSerial;
    QString registrationNumber;
    bool shiftOpen = false;
    int shiftNumber = 11;
    int documentNumber = 300;
    int receiptNumber = 0;
    double cash = 0;
    qint64 clockOffsetSecs = 0;
    bool validating = false;
};

// Guards the state below except the atomic inside, which request() has to change before it takes
// the lock. handle() and registerFor() don't lock for themselves and rely on their caller holding
// it.
QMutex lock;
QWaitCondition released;
std::map<QString, Register> registers;
QString configured; // the uri of the last successful configure
QByteArray pending; // the answer response() hands out next
// The size the last request() returned. response() copies by this number and not by the real
// length of pending, which is how the size faults reach the caller.
int announced = 0;
QString fault;
QJsonObject failNext;
bool hold = false;
int held = 0;
QJsonArray requestLog;
int overlaps = 0;
QString clockOverride; // a register clock text given as it stands, when set
// Calls of request() currently in progress, counting those still waiting for the lock or for hold
// to end.
std::atomic<int> inside{0};

// Finds the register of a uri or creates it. The numbers come from the order of creation: the
// first register gets serial 004970000001, the second 004970000002. The reference stays good while
// other registers are added, since std::map doesn't move its elements, but a reset clears the map,
// so don't keep it past the lock.
Register &registerFor(const QString &uri)
{
    auto it = registers.find(uri);
    if (it == registers.end()) {
        Register r;
        const int n = int(registers.size()) + 1;
        r.serial = QStringLiteral("0049700%1").arg(n, 5, 10, QLatin1Char('0'));
        r.fnSerial = QStringLiteral("99990789%1").arg(n, 8, 10, QLatin1Char('0'));
        r.registrationNumber = QStringLiteral("00000000%1").arg(n, 8, 10, QLatin1Char('0'));
        it = registers.emplace(uri, r).first;
    }
    return it->second;
}

QJsonObject failed(int code, const QString &message)
{
    return {{"status", "failed"}, {"code", code}, {"message", message}};
}

QJsonObject completed(QJsonObject body = {})
{
    // An answer with a "status" object of its own (the OFD exchange) keeps it.
    if (!body.contains(QStringLiteral("status")))
        body.insert(QStringLiteral("status"), QStringLiteral("completed"));
    return body;
}

// The running clock is the host's time shifted by the register's own offset and written at UTC+3,
// whatever the host's time zone. The override replaces it for all registers at once and is not
// checked for being a date.
QString clockText(const Register &r)
{
    if (!clockOverride.isEmpty())
        return clockOverride;
    return QDateTime::currentDateTime().addSecs(r.clockOffsetSecs).toOffsetFromUtc(3 * 3600).toString(Qt::ISODate);
}

// Order matters here: configure is answered first and needs neither a connection nor a password,
// then come the connection check, the password check and the single commands. A refused command
// returns before it changes any counter. The attribute is needed because the RR_SIM_FOREIGN build
// never calls this function.
[[maybe_unused]] QJsonObject handle(const QJsonObject &req)
{
    const QString type = req.value("type").toString();
    if (type == QLatin1String("configure")) {
        const QString uri = req.value("uri").toString();
        if (!uri.startsWith(QLatin1String("serial://")) && !uri.startsWith(QLatin1String("tcp://")))
            return failed(3, QStringLiteral("Неверный адрес подключения"));
        // Creates the register now, so its serial number follows the order of configure calls.
        // Configuring another uri only switches the current register; the former one keeps its
        // shift and cash. A refused address leaves the earlier connection in force.
        registerFor(uri);
        configured = uri;
        return completed();
    }
    if (configured.isEmpty())
        return failed(4, QStringLiteral("Нет связи с ККТ"));
    // The password must be a JSON number: the text "30" is refused, as is a missing key, for which
    // toInt() falls back to -1.
    if (req.value("password").toInt(-1) != Password || !req.value("password").isDouble())
        return failed(5, QStringLiteral("Неверный пароль"));
    Register &r = registerFor(configured);

    if (type == QLatin1String("getDeviceStatus"))
        return completed({{"deviceStatus", QJsonObject{{"shift", r.shiftOpen ? "opened" : "closed"},
                                                        {"currentDateTime", clockText(r)}}}});
    if (type == QLatin1String("getDeviceInfo"))
        return completed({{"deviceInfo", QJsonObject{{"model", 67}, {"modelName", "RR-Electro RP-Sim"},
                                                      {"serial", r.serial}, {"configurationVersion", 1024},
                                                      {"ffdVersion", "1.2"}, {"fnFfdVersion", "1.2"},
                                                      {"firmwareVersion", "5.8.1"}, {"receiptLineLength", 48},
                                                      {"receiptLineLengthPix", 576}}}});
    if (type == QLatin1String("getFnInfo"))
        return completed({{"serial", r.fnSerial}, {"execution", "fn-2"}, {"livePhase", "fiscalMode"},
                          {"numberOfRegistrations", 1}, {"registrationsRemaining", 29},
                          {"validityDate", "2027-03-01T00:00:00.000Z"}, {"version", "fn v 2.13"},
                          {"warnings", QJsonObject{{"criticalError", false}, {"memoryOverflow", false},
                                                   {"needReplacement", false}, {"ofdTimeOut", false},
                                                   {"resourceExhausted", false}}}});
    // Two documents are reported as unsent, the first being one before the latest: with
    // documentNumber 300 these are 299 and 300. The answer brings its own "status" object, so
    // completed() adds no "completed" text.
    if (type == QLatin1String("ofdExchangeStatus"))
        return completed({{"status", QJsonObject{{"notSentCount", 2}, {"notSentFirstDocNumber", r.documentNumber - 1},
                                                 {"notSentFirstDocDateTime", clockText(r)},
                                                 {"lastSuccessKeysUpdate", "2026-01-10T10:00:00+03:00"}}},
                          {"errors", QJsonObject{{"documentNumber", 0}, {"fnCommandCode", 0},
                                                 {"network", QJsonObject{{"code", 0}, {"description", ""}}},
                                                 {"ofd", QJsonObject{{"code", 2}, {"description", "Нет связи с ОФД"}}},
                                                 {"fn", QJsonObject{{"code", 0}, {"description", ""}}}}},
                          {"warnings", QJsonObject{{"dataForSendIsEmpty", false}}}});
    if (type == QLatin1String("getRegistrationInfo"))
        return completed({{"device", QJsonObject{{"registrationNumber", r.registrationNumber}}},
                          {"ofd", QJsonObject{{"name", "ОФД Тест"}}},
                          {"organization", QJsonObject{{"name", "ООО Вантаро"}, {"vatin", "7700000000"},
                                                       {"paymentsAddress", "Москва"},
                                                       {"taxationTypes", QJsonArray{"osn", "usnIncome"}}}}});
    if (type == QLatin1String("openShift")) {
        if (r.shiftOpen)
            return failed(69, QStringLiteral("Смена открыта"));
        r.shiftOpen = true;
        // Opening and closing each use up a document number, but only opening moves the shift
        // number, so closeShift reports the same shift that openShift did.
        ++r.shiftNumber;
        ++r.documentNumber;
        return completed({{"fiscalParams", QJsonObject{{"shiftNumber", r.shiftNumber}, {"fiscalDocumentNumber", r.documentNumber}}}});
    }
    if (type == QLatin1String("closeShift")) {
        if (!r.shiftOpen)
            return failed(68, QStringLiteral("Смена не открыта"));
        r.shiftOpen = false;
        // Receipts are numbered within a shift, so the next shift starts again from 1, while
        // document numbers run on.
        r.receiptNumber = 0;
        ++r.documentNumber;
        return completed({{"fiscalParams", QJsonObject{{"shiftNumber", r.shiftNumber}, {"fiscalDocumentNumber", r.documentNumber}}}});
    }
    if (type == QLatin1String("reportX"))
        return completed();
    if (type == QLatin1String("cashIn") || type == QLatin1String("cashOut")) {
        const double sum = req.value("cashSum").toDouble();
        // Taking out exactly what is there is allowed: with 100 in cash, 150 is refused with code
        // 70 and 100 leaves 0. A missing cashSum counts as 0. Neither command looks at the shift,
        // and receipts don't change the cash.
        if (type == QLatin1String("cashOut") && sum > r.cash)
            return failed(70, QStringLiteral("Недостаточно наличных"));
        r.cash += type == QLatin1String("cashIn") ? sum : -sum;
        return completed();
    }
    if (type == QLatin1String("setDateTime")) {
        const QDateTime when = QDateTime::fromString(req.value("dateTime").toString(), QStringLiteral("yyyy.MM.dd hh:mm:ss"));
        if (!when.isValid())
            return failed(6, QStringLiteral("Неверная дата"));
        // Keeps the difference and not the time itself, so the clock goes on running after it is
        // set. The text is read as the host's local time; one an hour ahead stores 3600, one in
        // the past a negative number.
        r.clockOffsetSecs = QDateTime::currentDateTime().secsTo(when);
        return completed();
    }
    if (type == QLatin1String("nonFiscal"))
        return req.value("items").isArray() ? completed() : failed(7, QStringLiteral("Нет элементов"));
    if (type == QLatin1String("beginMarkingCodeValidation")) {
        if (req.value("params").toObject().value("imc").toString().isEmpty())
            return failed(8, QStringLiteral("Пустой код маркировки"));
        r.validating = true;
        return completed({{"onlineValidation", QJsonObject{{"itemInfoCheckResult", QJsonObject{{"imcCheckFlag", true}}}}}});
    }
    // Both replies end the validation in the same way, so a second accept or decline without a new
    // beginMarkingCodeValidation gets code 9.
    if (type == QLatin1String("acceptMarkingCode") || type == QLatin1String("declineMarkingCode")) {
        if (!r.validating)
            return failed(9, QStringLiteral("Код маркировки не проверяется"));
        r.validating = false;
        return completed();
    }
    static const QStringList receipts{"sell", "buy", "sellReturn", "buyReturn", "sellCorrection",
                                      "buyCorrection", "sellReturnCorrection", "buyReturnCorrection"};
    // The eight receipt types share one path. The shift is checked before the items, and both
    // before the counters move, so a refused receipt leaves no gap in the numbers. On a new
    // register, openShift takes document 301 and the first receipt gets document 302, receipt 1
    // and sign "3000000302". The total is echoed from the request, not added up from the items.
    if (receipts.contains(type)) {
        if (!r.shiftOpen)
            return failed(68, QStringLiteral("Смена не открыта"));
        if (!req.value("items").isArray())
            return failed(10, QStringLiteral("Нет позиций"));
        ++r.documentNumber;
        ++r.receiptNumber;
        return completed({{"fiscalParams",
                           QJsonObject{{"fiscalDocumentDateTime", clockText(r)},
                                       {"fiscalDocumentNumber", r.documentNumber},
                                       {"fiscalDocumentSign", QString::number(3000000000u + unsigned(r.documentNumber))},
                                       {"fiscalReceiptNumber", r.receiptNumber},
                                       {"total", req.value("total").toDouble()},
                                       {"shiftNumber", r.shiftNumber},
                                       {"fnNumber", r.fnSerial},
                                       {"registrationNumber", r.registrationNumber}}}});
    }
    return failed(2, QStringLiteral("Неизвестный тип запроса"));
}

// Cuts the text to size - 1 bytes to keep room for the zero: 10 bytes into a buffer of 5 give 4
// bytes and the zero. The cut goes by bytes and may split a UTF-8 character.
void writeText(const QByteArray &text, char *reply, int size)
{
    if (!reply || size <= 0)
        return;
    const int n = qMin(size - 1, int(text.size()));
    std::memcpy(reply, text.constData(), size_t(n));
    reply[n] = '\0';
}

} // namespace

namespace kkt_driver {

int request(const char *json)
{
    // Counted before the lock is taken; under the lock two calls could never be seen at once. The
    // call that finds another one already in adds the overlap.
    if (inside.fetch_add(1) > 0) {
        QMutexLocker locker(&lock);
        ++overlaps;
    }
    // Declared before the locker and so destroyed after it: the call counts as inside until its
    // lock is released, on each return path.
    struct Leave {
        ~Leave() { inside.fetch_sub(1); }
    } leave;

    QMutexLocker locker(&lock);
    if (hold) {
        ++held;
        // wait() gives up the lock while sleeping, which lets rr_sim_control() in to end the hold.
        // The loop checks again after waking, since hold may have been set anew by then.
        while (hold)
            released.wait(&lock);
        --held;
    }
    const QByteArray bytes = json ? QByteArray(json) : QByteArray();
    // A null pointer or broken JSON becomes an empty object. It is still logged, and handle()
    // refuses it with code 4 when nothing is configured, otherwise with code 5.
    const QJsonObject req = QJsonDocument::fromJson(bytes).object();
    // Logged after the hold, so a waiting request shows up only in "held". The uri is the one in
    // force before this request: the first configure is logged with an empty uri.
    requestLog.append(QJsonObject{{"thread", QString::number(quintptr(QThread::currentThreadId()))},
                                  {"uri", configured},
                                  {"request", req}});

    QJsonObject answer;
#ifdef RR_SIM_FOREIGN
    answer = completed({{"foreign", true}});
#else
    if (!failNext.isEmpty()) {
        // handle() is skipped, so the register's state stays as it was, even for a command that
        // would have succeeded.
        answer = failed(failNext.value("code").toInt(), failNext.value("message").toString());
        failNext = {};
    } else {
        answer = handle(req);
    }
#endif
    pending = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // Taken and cleared in one step, so a fault hits one exchange, and a configure request uses it
    // up too. The command has been carried out by now: a sell answered with a fault has still
    // moved the counters.
    const QString f = std::exchange(fault, QString());
    if (f == QLatin1String("requestZero")) {
        pending.clear();
        return 0;
    }
    if (f == QLatin1String("notJson"))
        pending = "<html>busy</html>";
    if (f == QLatin1String("failedNoCode"))
        pending = R"({"status":"failed","message":"Ошибка без кода"})";
    if (f == QLatin1String("responseFalse")) {
        pending.clear();
        // Promises a buffer size with nothing pending, so that request() looks successful and
        // response() then returns false.
        announced = 64;
        return announced;
    }
    // One more than the text, for the closing zero: the 17 bytes of the notJson answer are
    // announced as 18.
    announced = int(pending.size()) + 1;
    if (f == QLatin1String("noTerminator"))
        announced = int(pending.size());
    if (f == QLatin1String("sizeTooSmall"))
        announced = int(pending.size()) / 2;
    if (f == QLatin1String("hugeSize"))
        announced = 64 * 1024 * 1024;
    return announced;
}

#ifndef RR_SIM_WITHOUT_RESPONSE
bool response(char *buffer)
{
    QMutexLocker locker(&lock);
    if (pending.isEmpty() || !buffer)
        return false;
    // Exactly the announced size: a too small size leaves the answer cut and unterminated.
    const int n = qMin(announced, int(pending.size()));
    // With a normal answer n is the text length, one below announced, so the zero fits. For
    // "noTerminator" and "sizeTooSmall" n equals announced and no zero is written. For "hugeSize"
    // only the real text and its zero are written.
    std::memcpy(buffer, pending.constData(), size_t(n));
    if (n < announced)
        buffer[n] = '\0';
    // An answer can be fetched once; a second call returns false until the next request.
    pending.clear();
    return true;
}
#endif

} // namespace kkt_driver

int rr_sim_control(const char *command, char *reply, int size)
{
    const QJsonObject cmd = QJsonDocument::fromJson(QByteArray(command ? command : "")).object();
    const QString name = cmd.value("cmd").toString();
    QJsonObject out{{"ok", true}};
    QMutexLocker locker(&lock);
    if (name == QLatin1String("reset")) {
        registers.clear();
        configured.clear();
        pending.clear();
        fault.clear();
        failNext = {};
        requestLog = {};
        overlaps = 0;
        hold = false;
        clockOverride.clear();
        // Calls still waiting wake up after the reset and carry on against the emptied state, so
        // they appear in the new log. They lower held themselves, which is why it isn't set to 0
        // here.
        released.wakeAll();
    } else if (name == QLatin1String("set")) {
        // Only the keys present are changed, so switches can be set one at a time without
        // disturbing the others.
        if (cmd.contains("clockText"))
            clockOverride = cmd.value("clockText").toString();
        if (cmd.contains("fault"))
            fault = cmd.value("fault").toString();
        if (cmd.contains("failNext"))
            failNext = cmd.value("failNext").toObject();
        if (cmd.contains("hold")) {
            hold = cmd.value("hold").toBool();
            if (!hold)
                released.wakeAll();
        }
    } else if (name == QLatin1String("log")) {
        out = {{"requests", requestLog}, {"overlaps", overlaps}, {"inside", inside.load()}, {"held", held}};
    } else if (name == QLatin1String("register")) {
        // Asking for an unknown uri creates its register, which also takes the next serial number.
        const Register &r = registerFor(cmd.value("uri").toString());
        out = {{"serial", r.serial}, {"shiftOpen", r.shiftOpen}, {"shiftNumber", r.shiftNumber},
               {"documentNumber", r.documentNumber}, {"cash", r.cash}, {"clockOffsetSecs", r.clockOffsetSecs}};
    } else {
        out = {{"ok", false}};
    }
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Compact);
    writeText(text, reply, size);
    // Counts the full text and its zero even when the reply was cut or no buffer was given, so a
    // result above size tells the caller that the reply is incomplete.
    return int(text.size()) + 1;
}

/*
 * Passes JSON requests to a driver library and hands back its answers as futures. All drivers in
 * the process share one worker thread, the lane, so requests run one after another, and each job
 * first points the library at its own register if the last successful configure was for another. A
 * job and a timer compete to answer each exchange, and the first one wins. If a call is still
 * inside the library when the timer runs out, the lane is marked stuck and new requests are
 * refused until the call returns. Port or address must be set before connect(), as the uri is
 * built from them for each request.
 */
#include "rrelectro_driver.h"

#include "kkt/basefactory.h"
#include "kkt/driverfolder.h"
#include "kkt/kktexception.h"

#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

#ifdef Q_OS_WIN
const QString libraryFile = QStringLiteral("classic_json_fr_drv_ngx.dll");
// The exports are C++ functions, so they are looked up by mangled names, which differ between
// compilers. The parameter types are part of these names and must agree with the types callLibrary
// uses for its calls.
const QString requestSymbol = QStringLiteral("?request@kkt_driver@@YAHPEBD@Z");
const QString responseSymbol = QStringLiteral("?response@kkt_driver@@YA_NPEAD@Z");
#else
const QString libraryFile = QStringLiteral("libclassic_json_fr_drv_ngx.so");
const QString requestSymbol = QStringLiteral("_ZN10kkt_driver7requestEPKc");
const QString responseSymbol = QStringLiteral("_ZN10kkt_driver8responseEPc");
#endif

// Shared by all drivers; a change affects exchanges started afterwards.
std::atomic<int> timeoutMs{RRElectroDriver::defaultExchangeTimeoutMs};

// The library's one thread. Leaked on purpose: a call that never returns must not hold up
// the end of the process.
struct Lane {
    Lane()
    {
        // A request and the fetching of its response are two calls; with a second thread another
        // request could slip in between and the answers would be mixed up.
        pool.setMaxThreadCount(1);
        // A negative timeout keeps the idle thread alive, so the library is called from the same
        // thread throughout.
        pool.setExpiryTimeout(-1);
    }
    QThreadPool pool;
    // A call is still inside the library after its caller gave up on it.
    std::atomic<bool> stuck{false};
    QString configuredUri; // read and written on the lane only
};

// Called from the callers' threads and from the lane itself; the static local is initialised only
// once even then.
Lane &lane()
{
    static Lane *instance = new Lane;
    return *instance;
}

// A failure carries no text, so whoever parses its text for a status finds none and treats it as
// not completed.
RRElectroDriver::RRElectroAnswer failure(int code, const QString &message)
{
    return {QString(), code, message};
}

QString noAnswerText()
{
    return QObject::tr("Нет ответа от ККТ");
}

QString incompleteText()
{
    return QObject::tr("Неполный ответ ККТ");
}

// For the log only: the request goes through maskPasswords before it is written.
QString maskedRequest(const QString &json)
{
    return QString::fromUtf8(Kkt::BaseFactory::maskPasswords(QJsonDocument::fromJson(json.toUtf8()))
                                 .toJson(QJsonDocument::Compact));
}

// One request and its response, on the lane.
RRElectroDriver::RRElectroAnswer callLibrary(RRLibraryWrapper &wrapper, const QString &json)
{
    // Loaded at the first request, on the lane. A failed load is not remembered, so the next
    // request tries again.
    if (!wrapper.library) {
        // Only once no other local user can have put it there.
        QString error;
        wrapper.library = Kkt::loadDriverLibrary(wrapper.fileName, &error);
        if (!wrapper.library) {
            qCritical().noquote() << Q_FUNC_INFO << "library not loaded:" << wrapper.fileName << error;
            return failure(KktException::KktNotConnected, QObject::tr("Библиотека драйвера ККТ не найдена"));
        }
    }
    if (!wrapper.has("request") || !wrapper.has("response")) {
        qCritical().noquote() << Q_FUNC_INFO << "export missing in" << wrapper.fileName;
        return failure(KktException::KktNotConnected, QObject::tr("Библиотека драйвера ККТ не найдена"));
    }
    // The array must outlive the call, as the library gets only a pointer into it.
    const QByteArray bytes = json.toUtf8(); // QByteArray keeps a zero byte after its data
    // The result is the size of the buffer the response needs, its closing zero included.
    const int size = wrapper.call<int>("request", bytes.constData());
    if (size <= 0)
        return failure(KktException::KktTaskFailed, noAnswerText());
    // Checked before the buffer is allocated, so a senseless size can't claim that much memory.
    if (size > RRElectroDriver::maxAnswerSize)
        return failure(KktException::KktTaskFailed, incompleteText());
    std::vector<char> buffer(size_t(size), '\0');
    if (!wrapper.call<bool>("response", buffer.data()))
        return failure(KktException::KktTaskFailed, noAnswerText());
    // The answer "{}" with size 3 has its zero at index 2 and gives length 2. Without a zero
    // inside the buffer the text counts as cut off and is not parsed.
    const void *end = std::memchr(buffer.data(), '\0', buffer.size());
    if (!end)
        return failure(KktException::KktTaskFailed, incompleteText());
    const qsizetype length = static_cast<const char *>(end) - buffer.data();
    return RRElectroDriver::processAnswer(QString::fromUtf8(buffer.data(), length));
}

// Held jointly by the job and the timer, so it lasts until both are through. started tells the
// timer whether the job has had its turn or is still queued.
struct Exchange {
    QPromise<RRElectroDriver::RRElectroAnswer> promise;
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};

    // The first answer wins; false when the exchange was already answered.
    bool answer(const RRElectroDriver::RRElectroAnswer &value)
    {
        // Setting the flag and reading its old value are one atomic step, so of two answers at the
        // same moment only one reaches the promise.
        if (done.exchange(true))
            return false;
        promise.addResult(value);
        promise.finish();
        return true;
    }
};

} // namespace

RRLibraryWrapper::RRLibraryWrapper()
{
    functions.insert(QStringLiteral("request"), requestSymbol);
    functions.insert(QStringLiteral("response"), responseSymbol);
}

// The library is never unloaded: it stays for the process.
RRLibraryWrapper::~RRLibraryWrapper() = default;

bool RRLibraryWrapper::has(const char *shortName)
{
    return lookup(shortName) != nullptr;
}

// The result is kept per symbol, a null for a missing export included, so the library has to be
// loaded before the first lookup. An unknown short name gives null too.
QFunctionPointer RRLibraryWrapper::lookup(const char *shortName)
{
    const auto symbol = functions.constFind(QString::fromLatin1(shortName));
    if (symbol == functions.constEnd())
        return nullptr;
    auto it = resolved.constFind(*symbol);
    if (it == resolved.constEnd())
        it = resolved.insert(*symbol,
                             reinterpret_cast<QFunctionPointer>(Kkt::driverSymbol(library, symbol->toLatin1().constData())));
    return *it;
}

// The wrapper is shared because queued jobs hold it as well and may outlive the driver.
RRElectroDriver::RRElectroDriver(QObject *parent)
    : QObject(parent), m_wrapper(std::make_shared<RRLibraryWrapper>())
{
    // Only by absolute path: never the working folder, never a register's settings.
    m_wrapper->fileName = libraryPath();
}

RRElectroDriver::~RRElectroDriver() = default;

QString RRElectroDriver::libraryPath()
{
    return QDir(Kkt::driverFolder()).absoluteFilePath(libraryFile);
}

void RRElectroDriver::setExchangeTimeoutMs(int ms)
{
    if (ms > 0)
        timeoutMs.store(ms);
}

int RRElectroDriver::exchangeTimeoutMs()
{
    return timeoutMs.load();
}

// An empty value leaves the earlier one in place, as in the setters below. A serial port once set
// therefore can't be cleared here, and uri() prefers it to an address.
void RRElectroDriver::setComPort(const QString &comPort)
{
    if (!comPort.isEmpty())
        m_comPort = comPort;
}

void RRElectroDriver::setBaudRate(const QString &baudRate)
{
    if (!baudRate.isEmpty())
        m_baudRate = baudRate;
}

void RRElectroDriver::setIpAddress(const QString &ipAddress)
{
    if (!ipAddress.isEmpty())
        m_ipAddress = ipAddress;
}

void RRElectroDriver::setPort(int port)
{
    if (port != 0)
        m_port = port;
}

// The serial port wins when both are set. The uri also serves as the key by which the lane knows
// whether the library is set to this register, so any changed setting leads to a new configure.
// With neither set it is empty.
QString RRElectroDriver::uri() const
{
    if (!m_comPort.isEmpty())
        return QStringLiteral("serial://%1?timeout=%2&protocol=%3&baudrate=%4")
            .arg(m_comPort)
            .arg(m_timeout)
            .arg(m_protocol, m_baudRate);
    if (!m_ipAddress.isEmpty())
        return QStringLiteral("tcp://%1:%2?timeout=30000&plain_transfer=auto").arg(m_ipAddress).arg(m_port);
    return {};
}

void RRElectroDriver::connect()
{
    if (m_connecting)
        return;
    const QJsonObject configure{{QStringLiteral("type"), QStringLiteral("configure")},
                                {QStringLiteral("uri"), uri()}};
    // Set before exchange(), which on a stuck lane may emit kktConnectedChanged at once; a slot
    // calling connect() again then returns at the guard.
    m_connecting = true;
    const QFuture<RRElectroAnswer> answer =
        exchange(QString::fromUtf8(QJsonDocument(configure).toJson(QJsonDocument::Indented)), true);
    watchFinished(answer, this, [this](QFuture<RRElectroAnswer> future) {
        // A timeout or library error arrives with an empty text, so it ends as not connected like
        // any status other than "completed".
        const RRElectroAnswer result = future.isValid() && future.resultCount() > 0 ? future.result() : RRElectroAnswer();
        const QString status = QJsonDocument::fromJson(result.text.toUtf8()).object().value(QLatin1String("status")).toString();
        m_isConnected = status == QLatin1String("completed");
        Q_EMIT kktConnectedChanged(m_isConnected);
        // Dropped after the signal, so a slot that calls connect() directly from it still meets
        // the guard.
        m_connecting = false;
    });
}

QFuture<RRElectroDriver::RRElectroAnswer> RRElectroDriver::execTask(const QString &json)
{
    return exchange(json, false);
}

// Returns at once; the future is finished by the job, by the timer or, on a stuck lane, before
// this returns. configuring marks a request that is itself the configure, so that none is sent
// ahead of it.
QFuture<RRElectroDriver::RRElectroAnswer> RRElectroDriver::exchange(const QString &json, bool configuring)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->promise.start();
    QFuture<RRElectroAnswer> future = exchange->promise.future();

    Lane &l = lane();
    if (l.stuck.load()) {
        // The library still holds an earlier call: nothing more can go in.
        exchange->answer(failure(KktException::KktNotConnected, tr("Драйвер ККТ не отвечает")));
        // The loss of connection is signalled once; further refused requests find the flag already
        // down.
        if (m_isConnected) {
            m_isConnected = false;
            Q_EMIT kktConnectedChanged(false);
        }
        return future;
    }

    // The job holds copies only, never the driver: a device may go while its call runs.
    const QString uri = this->uri();
    const QString configure = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("configure")}, {QStringLiteral("uri"), uri}})
            .toJson(QJsonDocument::Compact));
    l.pool.start([exchange, wrapper = m_wrapper, json, uri, configure, configuring] {
        Lane &l = lane();
        // Set before done is read. The timer may see it and mark the lane stuck although this job
        // then leaves without entering the library, which is why the branch below takes the mark
        // back.
        exchange->started.store(true);
        if (exchange->done.load()) {
            l.stuck.store(false);
            return; // its caller gave up before its turn came
        }
        RRElectroAnswer answer;
        // Another driver may have pointed the library at its own register meanwhile. Tasks
        // alternating between registers A and B each need a configure, while two in a row for A
        // need only one.
        if (!configuring && l.configuredUri != uri) {
            const RRElectroAnswer configured = callLibrary(*wrapper, configure);
            const QString status =
                QJsonDocument::fromJson(configured.text.toUtf8()).object().value(QLatin1String("status")).toString();
            if (status == QLatin1String("completed")) {
                l.configuredUri = uri;
            } else {
                // After a failed configure it is unknown where the library points, so the uri is
                // forgotten and the task is not sent.
                l.configuredUri.clear();
                answer = failure(KktException::KktNotConnected,
                                 configured.message.isEmpty() ? QObject::tr("Нет связи с ККТ") : configured.message);
                if (!exchange->answer(answer))
                    qWarning().noquote() << Q_FUNC_INFO << "late configure answer dropped";
                l.stuck.store(false);
                return;
            }
        }
        answer = callLibrary(*wrapper, json);
        if (configuring) {
            const QString status =
                QJsonDocument::fromJson(answer.text.toUtf8()).object().value(QLatin1String("status")).toString();
            // Remembering the uri spares the next task of this register a second configure.
            l.configuredUri = status == QLatin1String("completed") ? uri : QString();
        }
        // The caller was already told of a failure although the library did come back, so the log
        // is the only trace of this outcome.
        if (!exchange->answer(answer)) {
            qWarning().noquote() << Q_FUNC_INFO << "late answer dropped for" << maskedRequest(json)
                                 << "code" << answer.code;
        }
        // The library has returned, so requests are accepted again.
        l.stuck.store(false);
    });

    // The time runs from queueing, not from the start of the call: with 30000 ms, a request
    // waiting 20000 ms behind another has 10000 ms left. A request still waiting is given up
    // without marking the lane stuck.
    QTimer::singleShot(exchangeTimeoutMs(), this, [exchange] {
        if (exchange->done.load())
            return;
        // Marked before the failure is handed out, so a caller that retries at once is refused and
        // not queued behind the hanging call.
        if (exchange->started.load())
            lane().stuck.store(true);
        if (exchange->answer(failure(KktException::KktTaskFailed, noAnswerText())))
            qCritical().noquote() << Q_FUNC_INFO << "no answer within" << exchangeTimeoutMs() << "ms";
    });
    return future;
}

// Only the status "failed" makes a failure; an object with another status, or none, is returned
// whole with code 0 for the caller to read. Text that is not a JSON object counts as incomplete.
RRElectroDriver::RRElectroAnswer RRElectroDriver::processAnswer(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return failure(KktException::KktTaskFailed, incompleteText());
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("status")).toString() != QLatin1String("failed"))
        return {text, 0, QString()};
    // A failure is never success: without a code of its own it gets -1.
    const int code = root.value(QLatin1String("code")).toInt();
    const QString message = Kkt::deviceText(root.value(QLatin1String("message")).toString());
    // A code from the register is passed on even with an empty message; the general text fills in
    // only where the code was missing, 0 or not a number.
    if (code != 0)
        return failure(code, message);
    return failure(-1, message.isEmpty() ? tr("Неизвестная ошибка ККТ") : message);
}

#include "moc_rrelectro_driver.cpp"

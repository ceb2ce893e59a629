#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

// The RR-Electro JSON driver library and its two exports, resolved on first use. Used only on
// the library's own thread (RRElectroDriver), so the tables need no lock.
class RRLibraryWrapper
{
public:
    RRLibraryWrapper();
    ~RRLibraryWrapper();
    RRLibraryWrapper(const RRLibraryWrapper &) = delete;
    RRLibraryWrapper &operator=(const RRLibraryWrapper &) = delete;

    // True when the export of this short name can be called.
    bool has(const char *shortName);

    // The export's result, or a value-initialised R when it is unknown or missing.
    template <typename R, typename... Args>
    R call(const char *shortName, Args... args)
    {
        const QFunctionPointer address = lookup(shortName);
        if (!address)
            return R();
        return reinterpret_cast<R (*)(Args...)>(address)(args...);
    }

    // The library file; loaded from exactly there, once it is trusted, and kept for the process.
    QString fileName;
    void *library = nullptr;
    QHash<QString, QFunctionPointer> resolved;
    QHash<QString, QString> functions;

private:
    QFunctionPointer lookup(const char *shortName);
};

// Requests to the RR-Electro driver library. The library keeps one connection and one answer
// for the whole process, so every exchange of every register runs on one thread of its own,
// one at a time, request and response together; each exchange configures the library for
// its register first when another one was configured last.
class RRElectroDriver : public QObject
{
    Q_OBJECT
public:
    struct RRElectroAnswer {
        QString text; // the register's whole JSON answer; empty on failure
        int code = 0;
        QString message;
    };

    static constexpr int defaultExchangeTimeoutMs = 60000;
    // An announced answer size beyond this is no answer this driver reads.
    static constexpr int maxAnswerSize = 16 * 1024 * 1024;

    explicit RRElectroDriver(QObject *parent = nullptr);
    ~RRElectroDriver() override;

    // The library's file under the driver folder (an absolute path).
    static QString libraryPath();
    // How long a task waits for one exchange; process-wide.
    static void setExchangeTimeoutMs(int ms);
    static int exchangeTimeoutMs();

    void setComPort(const QString &comPort);
    void setBaudRate(const QString &baudRate);
    void setIpAddress(const QString &ipAddress);
    void setPort(int port);
    QString comPort() const { return m_comPort; }
    QString ipAddress() const { return m_ipAddress; }
    bool connected() const { return m_isConnected; }
    // The connection string of the configure request; empty without settings.
    QString uri() const;

    // Sends the configure request unless one is pending; the result comes as
    // kktConnectedChanged, on this object's thread.
    void connect();
    // One exchange; the future always finishes with exactly one answer. Call on this
    // object's thread.
    QFuture<RRElectroAnswer> execTask(const QString &json);

    static RRElectroAnswer processAnswer(const QString &text);

Q_SIGNALS:
    void kktConnectedChanged(bool connected);

private:
    QFuture<RRElectroAnswer> exchange(const QString &json, bool configuring);

    int m_timeout = 1500;
    QString m_comPort;
    QString m_protocol = QStringLiteral("v1");
    QString m_baudRate = QStringLiteral("115200");
    bool m_isConnected = false;
    bool m_connecting = false;
    QString m_ipAddress;
    int m_port = 7778;
    std::shared_ptr<RRLibraryWrapper> m_wrapper;
};

Q_DECLARE_METATYPE(RRElectroDriver::RRElectroAnswer)

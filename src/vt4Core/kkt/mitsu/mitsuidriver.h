#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QTimer>

#include <memory>

class QTextCodec;

namespace Mitsu {

// Reads values out of a register answer text.
class MitsuParserHelper
{
public:
    // The first name='value' (either quote); empty when absent. The name is not anchored.
    static QString extractAttribute(const QString &name, const QString &text);
    // The text of the first <tag>text</tag>, "&quot;" read as a quote; empty when absent.
    static QString extractTag(const QString &tag, const QString &text);
};

// The register's command channel: one tag command at a time, each answered once. The links
// (serial, TCP) frame the commands and hand back complete answers.
class IDriver : public QObject
{
    Q_OBJECT
public:
    struct MitsuAnswer {
        QString answer;
        // 0 success; the register's error number (1 when it gave none above 0); -3 nothing
        // sent; -6 no or a broken answer. A register's number never becomes a negative code.
        int code = 0;
        QString error;
        // The error number as the register gave it, for its text; 0 for none.
        int deviceError = 0;
    };

    struct PromiseTask {
        std::shared_ptr<QPromise<MitsuAnswer>> promise;
        QByteArray command;
    };

    static constexpr int maxBodyBytes = 2040;
    static constexpr int defaultAnswerTimeoutMs = 30000;
    static constexpr int noiseQuietMs = 250;
    static constexpr int noiseReportMs = 10000;
    // Bytes of dropped data shown in a log line.
    static constexpr int logSampleBytes = 32;

    explicit IDriver(QObject *parent = nullptr);
    ~IDriver() override;

    // Every future finishes exactly once. An empty command is answered at once with success.
    QFuture<MitsuAnswer> execTask(const QByteArray &command);
    void connectToHost();
    void disconnectFromHost();

    // How long a sent command may wait for its answer.
    void setAnswerTimeoutMs(int ms) { m_answerTimeoutMs = ms; }
    int answerTimeoutMs() const { return m_answerTimeoutMs; }

    // The register's code page; null when this Qt lacks it.
    static QTextCodec *codec();
    // A UTF-8 command as the register reads it: Windows-1251, '"' as '\'', '₽' as 'р',
    // anything else the code page lacks as '?'. Empty when there is no code page.
    static QByteArray encode(const QByteArray &utf8Command);
    // One complete answer as the register sent it.
    static MitsuAnswer answerFrom(const QByteArray &bytes);

    static QString notSentText();
    static QString noAnswerText();
    static QString brokenAnswerText();

    virtual bool isConnected() const = 0;
    virtual bool isNull() const = 0;

Q_SIGNALS:
    void connected();
    void disconnected();
    void readyRead();
    void errorOccurred();
    void kktConnectedChanged(bool result);
    void timoutConnect();

protected:
    virtual void connectToKkt() = 0;
    virtual void disconnectFromKkt() = 0;
    // Sends one command; false when nothing could be sent (the command fails with -3).
    // A link may also send later (after connecting) and report through commandFailed.
    virtual bool write(const QByteArray &command) = 0;
    // The command in flight is given up: forget any partial answer.
    virtual void abortCommand() {}
    virtual int askTimeout() const = 0;

    // For the links: the answer to, or the failure of, the command in flight.
    void answerReceived(const QByteArray &bytes);
    void commandFailed(int code, const QString &text);
    bool commandOutstanding() const { return m_inFlight; }
    // Bytes that belong to no answer (line noise, a late answer): counted and logged as one
    // line per burst, once the line has been quiet for noiseQuietMs or every noiseReportMs
    // while it goes on, never chunk by chunk.
    void dropNoise(const QByteArray &bytes);

private Q_SLOTS:
    void start();
    void onConnected();
    void onDisconnected();
    void connectTimer();
    void onAnswerTimeout();

private:
    void finishHead(const MitsuAnswer &answer);
    void reportNoise();

    bool disconnectRequested = false;
    bool kktConnected = false;
    bool m_inFlight = false;
    int m_answerTimeoutMs = defaultAnswerTimeoutMs;
    QList<PromiseTask> queue;
    QTimer m_answerTimer;
    QTimer m_noiseTimer;
    QElapsedTimer m_noiseSince;
    qint64 m_noiseBytes = 0;
    QByteArray m_noiseSample;
};

} // namespace Mitsu

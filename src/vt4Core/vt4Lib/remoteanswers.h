#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

// Flow requests sent to another terminal that wait for their answers, matched by request id.
// An answer goes to its own request only; a request without an answer within the time-out
// gets its time-out call instead; an answer that comes later (or to nobody) is dropped.
// Main thread only.
class RemoteAnswers : public QObject
{
    Q_OBJECT
public:
    using Answer = std::function<void(const QString &message, const QString &description)>;
    using TimedOut = std::function<void()>;

    // `idKey`: the member of an answer that holds the request id.
    RemoteAnswers(QString idKey, int timeoutMs, QObject *parent = nullptr);

    void expect(const QString &id, Answer answer, TimedOut timedOut);
    // Hands the answer's "error_message" and "error_description" to its request; false when
    // no request waits for it.
    bool deliver(const QJsonObject &response);
    int waiting() const { return int(m_waiting.size()); }

private:
    struct Waiting
    {
        Answer answer;
        TimedOut timedOut;
    };
    QString m_idKey;
    int m_timeoutMs;
    QHash<QString, Waiting> m_waiting;
};

#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// One headless test terminal (tests/support/terminal) as a process, asked line by line.
// Its console log lines ("[...") and its "backsync" reports are kept apart from the answers.
class TerminalProcess
{
public:
    explicit TerminalProcess(const QString &program);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess &) = delete;
    TerminalProcess &operator=(const TerminalProcess &) = delete;

    // Starts the terminal on `dir` (made if missing) as point 7 of domain "cafe" with the
    // further options; true once it said "ready". port() is then the port it listens on.
    bool start(const QString &dir, const QString &uuid, int user, quint16 port, quint16 discovery,
               const QStringList &extra = {});
    void kill();
    // Asks the terminal to quit and waits, with the event loop running, until it has ended;
    // false when it is still running after `timeoutMs`.
    bool quit(int timeoutMs);
    // Waits, with the event loop running, until the process has ended of its own accord (a
    // "quit" sent with another command, say).
    bool ended(int timeoutMs);
    // How the process ended: its exit code, or -1 when it crashed or still runs.
    int exitCode() const;

    // The answer, or an empty text when none came within `timeoutMs` (a late one is dropped).
    // Lines of a command with several go in one write; the answer is the first line's.
    QString ask(const QString &command, int timeoutMs = 20000);
    // Asks until the answer is `expected`.
    bool waitFor(const QString &command, const QString &expected, int timeoutMs = 30000);

    // Console lines so far (with --logs), and the batches reported for the cloud.
    QStringList console();
    QList<QJsonObject> backsyncs();
    // Waits for a console line containing every one of `parts`; returns it or an empty text.
    QString waitForLine(const QStringList &parts, int timeoutMs = 30000);

    QString uuid() const { return m_uuid; }
    quint16 port() const { return m_port; }
    // The two forms of its identity: in messages ("pk-<uuid>") and in its handshake.
    QString messageId() const { return QStringLiteral("pk-") + m_uuid; }
    QString peerId() const { return m_uuid + QStringLiteral("-pk"); }

private:
    void take(const QString &line);
    void drain();
    QString next(int timeoutMs = 20000);

    QString m_program;
    QString m_uuid;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    QStringList m_answers;
    // Answers still to come to questions whose askers stopped waiting.
    int m_late = 0;
    QStringList m_console;
    QList<QJsonObject> m_backsyncs;
};

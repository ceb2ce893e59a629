/*
 * Runs one terminal program as a child process and turns its single stdout stream into answers,
 * console lines and backsync batches. start() must succeed before questions make sense; ask() then
 * writes a command and next() blocks until a line sorted as an answer is queued. Reading happens
 * only inside calls: drain() pulls complete lines and take() sorts each one. Console lines and
 * batches pile up across restarts of the same object.
 */
#include "terminalprocess.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>

TerminalProcess::TerminalProcess(const QString &program) : m_program(program) {}

TerminalProcess::~TerminalProcess()
{
    kill();
}

bool TerminalProcess::start(const QString &dir, const QString &uuid, int user, quint16 port, quint16 discovery,
                            const QStringList &extra)
{
    m_uuid = uuid;
    m_port = port;
    // A new process owes no answers; a count left from the previous one would make take() swallow
    // the "ready" line.
    m_late = 0;
    QDir().mkpath(dir);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QDir(dir).filePath(QStringLiteral("terminal.log")), QIODevice::Append);
    m_process->start(m_program, QStringList{"--data", dir, "--uuid", uuid, "--user", QString::number(user), "--point", "7",
                                            "--domain", "cafe", "--port", QString::number(port), "--discovery",
                                            QString::number(discovery)}
                                    + extra);
    // A terminal builds its database before it answers: slow on a loaded, instrumented run.
    if (!m_process->waitForStarted(60000))
        return false;
    // "ready" is queued like an answer. Over mqtt the line is "ready 0", and the requested port is
    // kept.
    const QString ready = next(120000);
    if (!ready.startsWith(QLatin1String("ready")))
        return false;
    // The port asked for may have been taken while the terminal started: it then listens on a
    // port above, which it names.
    if (const quint16 listening = ready.section(QLatin1Char(' '), 1, 1).toUShort(); listening != 0)
        m_port = listening;
    return true;
}

void TerminalProcess::kill()
{
    if (!m_process)
        return;
    // Output not drained before this is lost with the process object, and exitCode() gives -1 from
    // then on.
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

bool TerminalProcess::quit(int timeoutMs)
{
    if (!m_process)
        return true;
    // The process object stays after the end, so exitCode() can still be read.
    m_process->write("quit\n");
    return QTest::qWaitFor([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
}

bool TerminalProcess::ended(int timeoutMs)
{
    return !m_process || QTest::qWaitFor([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
}

int TerminalProcess::exitCode() const
{
    if (!m_process || m_process->state() != QProcess::NotRunning || m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

void TerminalProcess::take(const QString &line)
{
    if (line.startsWith(QLatin1Char('['))) {
        m_console.append(line);
    } else if (line.startsWith(QLatin1String("backsync "))) {
        // Everything from the third word on is the JSON, so spaces inside it survive.
        m_backsyncs.append(QJsonDocument::fromJson(line.section(QLatin1Char(' '), 2).toUtf8()).object());
    } else if (m_late > 0) {
        // The answer to a question asked before, whose asker stopped waiting.
        --m_late;
    } else {
        m_answers.append(line);
    }
}

void TerminalProcess::drain()
{
    // A line still without its newline stays buffered for a later call.
    while (m_process && m_process->canReadLine())
        take(QString::fromUtf8(m_process->readLine()).trimmed());
}

QString TerminalProcess::next(int timeoutMs)
{
    for (;;) {
        drain();
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        // The timeout covers each wait, not the whole call: a console line arriving starts it
        // afresh.
        if (!m_process || !m_process->waitForReadyRead(timeoutMs))
            return QString();
    }
}

QString TerminalProcess::ask(const QString &command, int timeoutMs)
{
    if (!m_process)
        return QString();
    m_process->write((command + QLatin1Char('\n')).toUtf8());
    // If "link" times out, m_late becomes 1; when "link 1" and then "unsent 0" arrive, the first
    // is dropped and the second answers the next question.
    const QString answer = next(timeoutMs);
    // Its answer may still come: it is dropped then, so that the next question gets its own.
    if (answer.isNull())
        ++m_late;
    return answer;
}

bool TerminalProcess::waitFor(const QString &command, const QString &expected, int timeoutMs)
{
    return QTest::qWaitFor([&] { return ask(command) == expected; }, timeoutMs);
}

QStringList TerminalProcess::console()
{
    if (m_process)
        m_process->waitForReadyRead(20);
    drain();
    return m_console;
}

QList<QJsonObject> TerminalProcess::backsyncs()
{
    if (m_process)
        m_process->waitForReadyRead(20);
    drain();
    return m_backsyncs;
}

QString TerminalProcess::waitForLine(const QStringList &parts, int timeoutMs)
{
    QString found;
    const bool came = QTest::qWaitFor(
        [&] {
            // The search covers all lines kept so far, oldest first, so one logged before the call
            // matches at once.
            for (const QString &line : console()) {
                bool all = true;
                for (const QString &part : parts)
                    all = all && line.contains(part);
                if (all) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return came ? found : QString();
}

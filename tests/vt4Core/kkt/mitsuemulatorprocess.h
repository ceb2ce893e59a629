/*
 * Launches the emulator, reads from its standard output which ports it took, and then talks to it
 * over a separate control port. One of the start methods must have returned true before the log,
 * state or fault calls can get an answer. Each of those opens a connection of its own, so none is
 * kept between calls.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include "testsupport.h"

// The register emulator as a child process: over loopback TCP on a free port, or on one end
// of a pty pair; its control channel gives the command log and sets faults.
class MitsuEmulatorProcess
{
public:
    ~MitsuEmulatorProcess() { stop(); }

    bool startTcp() { return start({QStringLiteral("--tcp"), QStringLiteral("0")}); }
    bool startSerial(const QString &pty) { return start({QStringLiteral("--serial"), pty}); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Kills at once and waits for the end, so the process is gone before QProcess is
        // destroyed.
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    int port() const { return m_port; }

    // Sends one line and blocks until a full line comes back. No connection gives an empty string;
    // the 5 seconds apply to each wait, not to the whole call.
    QString control(const QString &line)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_control));
        if (!socket.waitForConnected(5000))
            return QString();
        socket.write(line.toUtf8() + '\n');
        QByteArray reply;
        while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return QString::fromUtf8(reply).trimmed();
    }

    // Every command received, in order: {"raw": text, "elements": [{name, attrs, text, children}]}.
    QJsonArray log() { return QJsonDocument::fromJson(control(QStringLiteral("LOG")).toUtf8()).array(); }
    QStringList raws()
    {
        QStringList out;
        for (const QJsonValue &entry : log())
            out.append(entry.toObject().value(QLatin1String("raw")).toString());
        return out;
    }
    QJsonObject state() { return QJsonDocument::fromJson(control(QStringLiteral("STATE")).toUtf8()).object(); }
    bool fault(const QString &spec) { return control(QStringLiteral("FAULT ") + spec) == QLatin1String("OK"); }
    void clearLog() { control(QStringLiteral("CLEARLOG")); }

private:
    bool start(QStringList arguments)
    {
        // Port 0 leaves the choice of a free port to the system.
        arguments << QStringLiteral("--control") << QStringLiteral("0");
        // Errors go to the test's own output, while standard output stays readable for the port
        // lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(buildPath(VT_MITSU_EMULATOR_BIN), arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        const bool ready = QTest::qWaitFor(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains("CONTROL ");
            },
            15000);
        if (!ready)
            return false;
        // "TCP 40001" gives port 40001. Over serial there may be no such line, so only the control
        // port decides success.
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("TCP "))
                m_port = line.mid(4).trimmed().toInt();
            else if (line.startsWith("CONTROL "))
                m_control = line.mid(8).trimmed().toInt();
        }
        return m_control > 0;
    }

    QProcess m_process;
    int m_port = 0;
    int m_control = 0;
};

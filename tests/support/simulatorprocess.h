#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// A simulator program as a child process that prints the port it listens on as the first
// line of its output. Stopped at the latest when the object goes.
class SimulatorProcess
{
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();

    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts the program and waits (generously: the machine may be busy) for its port line.
    // Returns the port, 0 when the program did not start or printed no port.
    quint16 start(const QString &program, const QStringList &arguments);
    // Ends the process: the port then refuses connections.
    void stop();

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// What a control call over HTTPS trusts and shows: the CA that signed the server's
// certificate and, where the server asks for one, a client certificate with its key.
struct ControlTls {
    QString caCertificate;
    QString clientCertificate;
    QString clientKey;
};

// One blocking HTTP/1.1 exchange with a simulator's control API on 127.0.0.1:port: a JSON
// body out (none when empty), the JSON object of the reply back (empty on any failure).
QJsonObject httpControl(quint16 port, const QByteArray &method, const QString &path,
                        const QJsonObject &body = QJsonObject(), const std::optional<ControlTls> &tls = std::nullopt);

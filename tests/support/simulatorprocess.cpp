/*
 * Runs a simulator as a child process and talks to its control API over blocking sockets. start()
 * must read a port before calls can succeed: httpControl() returns an empty object at once for
 * port 0. Neither needs a running event loop.
 */
#include "simulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

quint16 SimulatorProcess::start(const QString &program, const QStringList &arguments)
{
    // Errors go to the test's own error output; standard output is kept for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000))
        return 0;
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of a second, so a process that exits early or the 20 second limit ends the
    // loop soon.
    while (!line.contains('\n') && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        if (m_process.waitForReadyRead(1000))
            line += m_process.readAllStandardOutput();
    }
    // All that was read has to be the number: "40123\n" gives 40123, other text gives 0.
    m_port = quint16(line.trimmed().toUInt());
    return m_port;
}

void SimulatorProcess::stop()
{
    // Goes by the process state and not by the port, so a program that started but printed no port
    // is ended too.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_port = 0;
}

QJsonObject httpControl(quint16 port, const QByteArray &method, const QString &path, const QJsonObject &body,
                        const std::optional<ControlTls> &tls)
{
    if (!port)
        return {};
    std::unique_ptr<QTcpSocket> socket;
    if (!tls) {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    } else {
        auto ssl = std::make_unique<QSslSocket>();
        QSslConfiguration config = ssl->sslConfiguration();
        // Replaces the default list, so only this CA is accepted for the server.
        config.setCaCertificates(QSslCertificate::fromPath(tls->caCertificate));
        QFile certificate(tls->clientCertificate);
        QFile key(tls->clientKey);
        // The client certificate is used only when both files open; otherwise the connection is
        // tried without one.
        if (!tls->clientCertificate.isEmpty() && certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            config.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
            config.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        }
        ssl->setSslConfiguration(config);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // This covers the TCP connection as well, so waitForConnected() below returns at once for
        // TLS.
        if (!ssl->waitForEncrypted(10000))
            return {};
        socket = std::move(ssl);
    }
    if (!socket->waitForConnected(10000))
        return {};
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: control\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n";
    request += payload;
    socket->write(request);
    socket->flush();

    // The reply is complete once its Content-Length bytes are in; the bound is generous
    // for a busy machine.
    QByteArray reply;
    // -1 means not known yet, for both values.
    qsizetype headerEnd = -1;
    qint64 length = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        // A head of 80 bytes with a length of 20 is complete at 104 bytes. The server may keep the
        // connection open, so its closing cannot be waited for.
        if (headerEnd >= 0 && length >= 0 && reply.size() - headerEnd - 4 >= length)
            break;
        // A quiet second on an open connection is no failure; only a closed one ends the wait
        // early.
        if (!socket->waitForReadyRead(1000) && socket->state() != QAbstractSocket::ConnectedState)
            break;
        reply += socket->readAll();
        if (headerEnd < 0 && (headerEnd = reply.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray &line : reply.left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
        }
    }
    if (headerEnd < 0)
        return {};
    // Without a Content-Length the length is still -1, and mid() takes all that came before the
    // close. A body cut short does not parse and gives an empty object.
    return QJsonDocument::fromJson(reply.mid(headerEnd + 4, length)).object();
}

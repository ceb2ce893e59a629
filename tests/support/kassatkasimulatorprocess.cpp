#include "kassatkasimulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

#ifndef VT_KASSATKA_SIMULATOR_BIN
#error "VT_KASSATKA_SIMULATOR_BIN must name the simulator binary"
#endif

KassatkaSimulatorProcess::KassatkaSimulatorProcess(const Tls &tls)
    : m_tls(tls)
{
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0")};
    if (!tls.certificate.isEmpty())
        arguments << QStringLiteral("--tls-cert") << tls.certificate << QStringLiteral("--tls-key") << tls.key;
    if (!tls.clientCa.isEmpty())
        arguments << QStringLiteral("--client-ca") << tls.clientCa;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(VT_KASSATKA_SIMULATOR_BIN), arguments);
    if (!m_process.waitForStarted(10000))
        return;
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.contains('\n') && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        if (m_process.waitForReadyRead(1000))
            line += m_process.readAllStandardOutput();
    }
    m_port = quint16(line.trimmed().toUInt());
}

KassatkaSimulatorProcess::~KassatkaSimulatorProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString KassatkaSimulatorProcess::address() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls.certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(m_port);
}

QJsonObject KassatkaSimulatorProcess::control(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    if (!m_port)
        return {};
    std::unique_ptr<QTcpSocket> socket;
    if (m_tls.certificate.isEmpty()) {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
    } else {
        auto ssl = std::make_unique<QSslSocket>();
        QSslConfiguration config = ssl->sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(m_tls.caCertificate));
        QFile certificate(m_tls.clientCertificate);
        QFile key(m_tls.clientKey);
        if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            config.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
            config.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        }
        ssl->setSslConfiguration(config);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        if (!ssl->waitForEncrypted(10000))
            return {};
        socket = std::move(ssl);
    }
    if (!socket->waitForConnected(10000))
        return {};
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray request = verb + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: control\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n";
    request += payload;
    socket->write(request);
    socket->flush();

    QByteArray reply;
    qsizetype headerEnd = -1;
    qint64 length = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (headerEnd >= 0 && length >= 0 && reply.size() - headerEnd - 4 >= length)
            break;
        if (!socket->waitForReadyRead(1000) && socket->state() != QAbstractSocket::ConnectedState)
            break;
        reply += socket->readAll();
        if (headerEnd < 0) {
            headerEnd = reply.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                for (const QByteArray &line : reply.left(headerEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
            }
        }
    }
    if (headerEnd < 0)
        return {};
    return QJsonDocument::fromJson(reply.mid(headerEnd + 4, length)).object();
}

QJsonArray KassatkaSimulatorProcess::requests(const QString &command)
{
    const QJsonArray all = control("GET", QStringLiteral("/__control/requests")).value(QStringLiteral("requests")).toArray();
    if (command.isEmpty())
        return all;
    QJsonArray matching;
    for (const QJsonValue &request : all) {
        if (request.toObject().value(QStringLiteral("command")).toString() == command)
            matching.append(request);
    }
    return matching;
}

QJsonArray KassatkaSimulatorProcess::printed()
{
    return control("GET", QStringLiteral("/__control/printed")).value(QStringLiteral("lines")).toArray();
}

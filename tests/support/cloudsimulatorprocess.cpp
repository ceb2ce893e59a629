#include "cloudsimulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

#ifndef VT_CLOUD_SIMULATOR_BIN
#error "VT_CLOUD_SIMULATOR_BIN must name the simulator binary"
#endif

CloudSimulatorProcess::CloudSimulatorProcess(const QString &certificatePath, const QString &keyPath,
                                             const QStringList &extraArguments)
    : m_certificatePath(certificatePath)
{
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0")};
    if (!certificatePath.isEmpty())
        arguments << QStringLiteral("--tls-cert") << certificatePath << QStringLiteral("--tls-key") << keyPath;
    arguments << extraArguments;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(binaryPath(), arguments);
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

CloudSimulatorProcess::~CloudSimulatorProcess()
{
    stop();
}

QString CloudSimulatorProcess::binaryPath()
{
    return QStringLiteral(VT_CLOUD_SIMULATOR_BIN);
}

QString CloudSimulatorProcess::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void CloudSimulatorProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_port = 0;
}

QJsonObject CloudSimulatorProcess::control(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    if (!m_port)
        return {};
    std::unique_ptr<QTcpSocket> socket;
    if (m_certificatePath.isEmpty()) {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
    } else {
        auto ssl = std::make_unique<QSslSocket>();
        QSslConfiguration config = ssl->sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(m_certificatePath));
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

QJsonArray CloudSimulatorProcess::requests(const QString &pathSuffix)
{
    const QJsonArray all = control("GET", QStringLiteral("/__control/requests")).value(QStringLiteral("requests")).toArray();
    if (pathSuffix.isEmpty())
        return all;
    QJsonArray matching;
    for (const QJsonValue &request : all) {
        if (request.toObject().value(QStringLiteral("path")).toString().endsWith(pathSuffix))
            matching.append(request);
    }
    return matching;
}

QJsonArray CloudSimulatorProcess::uploads()
{
    return control("GET", QStringLiteral("/__control/uploads")).value(QStringLiteral("uploads")).toArray();
}

QJsonArray CloudSimulatorProcess::logs()
{
    return control("GET", QStringLiteral("/__control/logs")).value(QStringLiteral("logs")).toArray();
}

QJsonArray CloudSimulatorProcess::rows(const QString &domain, const QString &table)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("domain"), domain);
    query.addQueryItem(QStringLiteral("table"), table);
    return control("GET", QStringLiteral("/__control/rows?") + query.toString(QUrl::FullyEncoded))
        .value(QStringLiteral("rows"))
        .toArray();
}

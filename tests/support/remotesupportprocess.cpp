#include "remotesupportprocess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>

#ifndef VT_REMOTE_SUPPORT_SIMULATOR_BIN
#error "VT_REMOTE_SUPPORT_SIMULATOR_BIN must name the simulator binary"
#endif

RemoteSupportProcess::RemoteSupportProcess(const QString &token)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(VT_REMOTE_SUPPORT_SIMULATOR_BIN),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"), token});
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

RemoteSupportProcess::~RemoteSupportProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString RemoteSupportProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

quint16 RemoteSupportProcess::udpPort()
{
    return quint16(state().value(QStringLiteral("udp_port")).toInt());
}

bool RemoteSupportProcess::play(const QString &code)
{
    return control("POST", QStringLiteral("/__control/play"), {{QStringLiteral("code"), code}})
        .value(QStringLiteral("sent"))
        .toBool();
}

bool RemoteSupportProcess::send(const QJsonObject &message)
{
    return control("POST", QStringLiteral("/__control/send"), {{QStringLiteral("message"), message}})
        .value(QStringLiteral("sent"))
        .toBool();
}

QJsonObject RemoteSupportProcess::control(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    if (!m_port)
        return {};
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(10000))
        return {};
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    socket.write(verb + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: control\r\nContent-Type: application/json\r\n"
                 + "Content-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
    socket.flush();

    QByteArray reply;
    qsizetype headerEnd = -1;
    qint64 length = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (headerEnd >= 0 && length >= 0 && reply.size() - headerEnd - 4 >= length)
            break;
        if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        reply += socket.readAll();
        if (headerEnd < 0 && (headerEnd = reply.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray &line : reply.left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
        }
    }
    if (headerEnd < 0)
        return {};
    return QJsonDocument::fromJson(reply.mid(headerEnd + 4, length)).object();
}

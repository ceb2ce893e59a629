/*
 * Runs the simulator and turns its control API into plain calls. The constructor starts the
 * process and waits for its port; after a failed start the port is 0, control() returns an empty
 * object, and play() and send() return false.
 */
#include "remotesupportprocess.h"
#include "testsupport.h"

#ifndef VT_REMOTE_SUPPORT_SIMULATOR_BIN
#error "VT_REMOTE_SUPPORT_SIMULATOR_BIN must name the simulator binary"
#endif

RemoteSupportProcess::RemoteSupportProcess(const QString &token)
{
    // Port 0 lets the simulator take a free port, which it reports on its output.
    m_simulator.start(buildPath(VT_REMOTE_SUPPORT_SIMULATOR_BIN),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"), token});
}

QString RemoteSupportProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

quint16 RemoteSupportProcess::udpPort()
{
    // 0 when the state has no such value.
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
    return httpControl(port(), verb, path, body);
}

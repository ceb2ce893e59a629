/*
 * Starts the simulator binary with arguments derived from the TLS settings and reaches its control
 * API on loopback. Whether a server certificate is set decides both the scheme in address() and
 * the TLS used by control(), so the two agree. The request and print queries go through control()
 * and unpack its JSON reply.
 */
#include "kassatkasimulatorprocess.h"
#include "buildpath.h"

#ifndef VT_KASSATKA_SIMULATOR_BIN
#error "VT_KASSATKA_SIMULATOR_BIN must name the simulator binary"
#endif

KassatkaSimulatorProcess::KassatkaSimulatorProcess(const Tls &tls)
    : m_tls(tls)
{
    // Port 0 leaves the choice of a free port to the system; port() gives the one in use.
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0")};
    if (!tls.certificate.isEmpty())
        arguments << QStringLiteral("--tls-cert") << tls.certificate << QStringLiteral("--tls-key") << tls.key;
    if (!tls.clientCa.isEmpty())
        arguments << QStringLiteral("--client-ca") << tls.clientCa;
    m_simulator.start(buildPath(VT_KASSATKA_SIMULATOR_BIN), arguments);
}

QString KassatkaSimulatorProcess::address() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls.certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(port());
}

QJsonObject KassatkaSimulatorProcess::control(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    // Left empty without a server certificate, so the call goes over plain HTTP.
    std::optional<ControlTls> tls;
    if (!m_tls.certificate.isEmpty())
        tls = ControlTls{m_tls.caCertificate, m_tls.clientCertificate, m_tls.clientKey};
    return httpControl(port(), verb, path, body, tls);
}

QJsonArray KassatkaSimulatorProcess::requests(const QString &command)
{
    const QJsonArray all = control("GET", QStringLiteral("/__control/requests")).value(QStringLiteral("requests")).toArray();
    // An empty command means no filter.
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

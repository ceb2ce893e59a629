/*
 * Starts the simulator as a child process and questions it over its HTTP control API. The query
 * methods go through control(), which sends one request to the child's current port, and each
 * takes one named array out of the JSON reply. A failed call yields an empty object, so to callers
 * it looks the same as an empty list.
 */
#include "cloudsimulatorprocess.h"
#include "testsupport.h"

#include <QUrlQuery>

#ifndef VT_CLOUD_SIMULATOR_BIN
#error "VT_CLOUD_SIMULATOR_BIN must name the simulator binary"
#endif

CloudSimulatorProcess::CloudSimulatorProcess(const QString &certificatePath, const QString &keyPath,
                                             const QStringList &extraArguments)
    : m_certificatePath(certificatePath)
{
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0")};
    // The certificate path alone switches HTTPS on; a key given without it is ignored.
    if (!certificatePath.isEmpty())
        arguments << QStringLiteral("--tls-cert") << certificatePath << QStringLiteral("--tls-key") << keyPath;
    arguments << extraArguments;
    m_simulator.start(binaryPath(), arguments);
}

QString CloudSimulatorProcess::binaryPath()
{
    return buildPath(VT_CLOUD_SIMULATOR_BIN);
}

QString CloudSimulatorProcess::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QJsonObject CloudSimulatorProcess::control(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    std::optional<ControlTls> tls;
    // Same test as in the constructor, so both ends agree on whether to speak TLS.
    if (!m_certificatePath.isEmpty())
        tls = ControlTls{m_certificatePath, QString(), QString()};
    return httpControl(port(), verb, path, body, tls);
}

QJsonArray CloudSimulatorProcess::requests(const QString &pathSuffix)
{
    const QJsonArray all = control("GET", QStringLiteral("/__control/requests")).value(QStringLiteral("requests")).toArray();
    if (pathSuffix.isEmpty())
        return all;
    QJsonArray matching;
    for (const QJsonValue &request : all) {
        // The filter runs here, on the full list: "/a" matches "/a" and "/v1/a" alike.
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

QJsonArray CloudSimulatorProcess::streams()
{
    return control("GET", QStringLiteral("/__control/streams")).value(QStringLiteral("streams")).toArray();
}

QJsonArray CloudSimulatorProcess::rows(const QString &domain, const QString &table)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("domain"), domain);
    query.addQueryItem(QStringLiteral("table"), table);
    // Encoded because a request target can't hold a raw space; one in a table name goes out as
    // %20.
    return control("GET", QStringLiteral("/__control/rows?") + query.toString(QUrl::FullyEncoded))
        .value(QStringLiteral("rows"))
        .toArray();
}

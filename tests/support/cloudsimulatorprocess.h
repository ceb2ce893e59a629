#pragma once

#include "simulatorprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The cloud simulator (simulators/cloud) as a child process on a free 127.0.0.1 port for the
// lifetime of the object, with blocking helpers for its control API.
class CloudSimulatorProcess
{
public:
    // With a certificate and key the simulator serves HTTPS; the control calls then trust
    // that certificate (and nothing else). Further arguments go to the simulator as they are.
    explicit CloudSimulatorProcess(const QString &certificatePath = QString(), const QString &keyPath = QString(),
                                   const QStringList &extraArguments = QStringList());

    CloudSimulatorProcess(const CloudSimulatorProcess &) = delete;
    CloudSimulatorProcess &operator=(const CloudSimulatorProcess &) = delete;

    static QString binaryPath();

    bool isRunning() const { return m_simulator.isRunning(); }
    quint16 port() const { return m_simulator.port(); }
    // "127.0.0.1:<port>", the form the program takes as its cloud host.
    QString host() const;
    // Ends the process: the port then refuses connections.
    void stop() { m_simulator.stop(); }

    // One control call; returns the reply object (empty on failure).
    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body = QJsonObject());

    void addFault(const QJsonObject &fault) { control("POST", QStringLiteral("/__control/faults"), fault); }
    void clearFaults() { control("DELETE", QStringLiteral("/__control/faults")); }
    void settings(const QJsonObject &values) { control("POST", QStringLiteral("/__control/settings"), values); }
    void reset() { control("POST", QStringLiteral("/__control/reset")); }
    void clearRequests() { control("DELETE", QStringLiteral("/__control/requests")); }
    // Requests received, optionally only those whose path ends with pathSuffix.
    QJsonArray requests(const QString &pathSuffix = QString());
    QJsonArray uploads();
    QJsonArray logs();
    // The answers slowed by the setting "link_bytes_per_second": {path, query, size, sent, state}.
    QJsonArray streams();
    QJsonArray rows(const QString &domain, const QString &table);

private:
    SimulatorProcess m_simulator;
    QString m_certificatePath;
};

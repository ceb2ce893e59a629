#pragma once

#include "simulatorprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The Kassatka register simulator (simulators/kassatka) as a child process on a free
// 127.0.0.1 port for the lifetime of the object, with blocking helpers for its control API.
class KassatkaSimulatorProcess
{
public:
    struct Tls {
        QString certificate; // the server's
        QString key;
        QString clientCa;    // required client certificates are signed by it
        QString caCertificate; // what the control calls trust
        QString clientCertificate;
        QString clientKey;
    };

    explicit KassatkaSimulatorProcess(const Tls &tls = Tls());

    KassatkaSimulatorProcess(const KassatkaSimulatorProcess &) = delete;
    KassatkaSimulatorProcess &operator=(const KassatkaSimulatorProcess &) = delete;

    bool isRunning() const { return m_simulator.isRunning(); }
    quint16 port() const { return m_simulator.port(); }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    QString address() const;

    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body = QJsonObject());
    void addFault(const QJsonObject &fault) { control("POST", QStringLiteral("/__control/faults"), fault); }
    void clearFaults() { control("DELETE", QStringLiteral("/__control/faults")); }
    void setState(const QJsonObject &state) { control("POST", QStringLiteral("/__control/state"), state); }
    void clearRequests() { control("DELETE", QStringLiteral("/__control/requests")); }
    // Requests received, [{command, body}], optionally of one command only.
    QJsonArray requests(const QString &command = QString());
    QJsonArray printed();

private:
    SimulatorProcess m_simulator;
    Tls m_tls;
};

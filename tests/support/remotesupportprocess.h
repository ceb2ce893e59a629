#pragma once

#include "simulatorprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The remote-support simulator (simulators/remote-support) as a child process on free
// 127.0.0.1 ports for the lifetime of the object, with blocking helpers for its control API.
class RemoteSupportProcess
{
public:
    explicit RemoteSupportProcess(const QString &token);

    RemoteSupportProcess(const RemoteSupportProcess &) = delete;
    RemoteSupportProcess &operator=(const RemoteSupportProcess &) = delete;

    bool isRunning() const { return m_simulator.isRunning(); }
    quint16 port() const { return m_simulator.port(); }
    quint16 udpPort();
    // "http://127.0.0.1:<port>", the form the configuration takes as its host.
    QString baseUrl() const;

    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body = QJsonObject());
    QJsonObject state() { return control("GET", QStringLiteral("/__control/state")); }
    QJsonArray requests() { return control("GET", QStringLiteral("/__control/requests")).value(QStringLiteral("requests")).toArray(); }
    void addFault(const QJsonObject &fault) { control("POST", QStringLiteral("/__control/faults"), fault); }
    bool play(const QString &code);
    bool send(const QJsonObject &message);

private:
    SimulatorProcess m_simulator;
};

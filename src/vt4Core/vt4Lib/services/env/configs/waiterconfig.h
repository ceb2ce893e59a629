#pragma once

#include "services/env/iconfig.h"

#include <QList>
#include <QString>

// Where this terminal's waiter client connects; row "waiter-config".
class WaiterConfig : public IConfig
{
public:
    WaiterConfig();
    explicit WaiterConfig(const QJsonObject &json);

    QString name() const override { return QStringLiteral("waiter-config"); }
    // The image compared by the environment: the host as resolved when the record was built.
    QJsonObject toJSON() const override;
    // The object to write back to the `config` table. Unlike toJSON() it keeps the stored
    // host fields that resolution dropped (an unreachable host, the candidate list), so a
    // read while the network is down followed by a write does not lose the host.
    QJsonObject toStoredJSON() const;

    // Replaces host_ip by the first candidate in a local subnet; true when one was found.
    bool resolveHostIp();

    QList<QString> ip_hosts;
    QString host_ip;
    int port = 3000;
    int user_id = 0;

    // The machine's view of the network; replaceable so tests need no particular interfaces.
    using AddressLister = QList<QString> (*)();
    using AddressResolver = QString (*)(const QList<QString> &hosts);
    static void setNetworkFunctions(AddressLister lister, AddressResolver resolver);

private:
    bool m_fromStore = false;
    QString m_storedHostIp;
    QList<QString> m_storedIpHosts;
};

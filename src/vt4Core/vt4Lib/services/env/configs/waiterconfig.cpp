/*
 * Works out which address the waiter client should use from a stored record and the machine's
 * network interfaces. A default-built object lists the local addresses; one read from JSON checks
 * its stored host or candidates against the local subnets. The raw stored values are kept beside
 * the resolved ones, so that toJSON() shows the outcome and toStoredJSON() can fall back to what
 * was read. Both network functions are reached through replaceable pointers.
 */
#include "waiterconfig.h"

#include "services/env/jsonread.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkInterface>

#include <atomic>

using namespace JsonRead;

namespace {

bool usableInterface(const QNetworkInterface &iface)
{
    const auto flags = iface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack);
}

// IPv4 addresses of the running, non-loopback interfaces, without link-local and multicast.
QList<QString> localAddresses()
{
    QList<QString> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!usableInterface(iface))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal() || ip.isMulticast())
                continue;
            result.append(ip.toString());
        }
    }
    return result;
}

// The first text that is an address in the subnet of a running local IPv4 interface.
QString reachableAddress(const QList<QString> &hosts)
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    // The order of hosts decides, not that of the interfaces: an earlier candidate wins on
    // whichever interface it matches. No connection is tried.
    for (const QString &host : hosts) {
        QHostAddress candidate;
        // QHostAddress::setAddress() only parses literal addresses, so a host name such as
        // "localhost" is passed over rather than looked up.
        if (!candidate.setAddress(host) || candidate.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        for (const QNetworkInterface &iface : interfaces) {
            if (!usableInterface(iface))
                continue;
            const auto entries = iface.addressEntries();
            for (const QNetworkAddressEntry &entry : entries) {
                const QHostAddress ip = entry.ip();
                if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
                    continue;
                const quint32 mask = entry.netmask().toIPv4Address();
                if ((ip.toIPv4Address() & mask) == (candidate.toIPv4Address() & mask))
                    return host;
            }
        }
    }
    return QString();
}

std::atomic<WaiterConfig::AddressLister> g_lister{&localAddresses};
std::atomic<WaiterConfig::AddressResolver> g_resolver{&reachableAddress};

} // namespace

void WaiterConfig::setNetworkFunctions(AddressLister lister, AddressResolver resolver)
{
    // A null pointer puts the built-in function back, so the stored pointers can be called without
    // a check.
    g_lister.store(lister ? lister : &localAddresses);
    g_resolver.store(resolver ? resolver : &reachableAddress);
}

WaiterConfig::WaiterConfig()
    : ip_hosts(g_lister.load()())
{
}

// The member m_storedHostIp is declared after host_ip and so copies it as read, before the body
// replaces it.
WaiterConfig::WaiterConfig(const QJsonObject &json)
    : host_ip(toString(json, QStringLiteral("host_ip")))
    , port(toInt(json, QStringLiteral("port"), 3000))
    , user_id(toInt(json, QStringLiteral("user_id"), 0))
    , m_fromStore(true)
    , m_storedHostIp(host_ip)
{
    const QJsonArray stored = toArray(json, QStringLiteral("ip_hosts"));
    for (const QJsonValue &v : stored)
        m_storedIpHosts.append(v.toString());

    if (!host_ip.isEmpty()) {
        // The resolver looks only at non-loopback interfaces and would drop these two, so they are
        // kept as they are.
        if (host_ip == QLatin1String("127.0.0.1") || host_ip == QLatin1String("localhost"))
            return;
        // An unreachable host leaves host_ip empty. In this branch ip_hosts stays empty too, and
        // the candidates live on only in m_storedIpHosts.
        host_ip = g_resolver.load()({host_ip});
        return;
    }
    ip_hosts = m_storedIpHosts;
    host_ip = g_resolver.load()(ip_hosts);
}

bool WaiterConfig::resolveHostIp()
{
    // The old host_ip is not kept on failure: without a match it becomes empty.
    host_ip = g_resolver.load()(ip_hosts);
    return !host_ip.isEmpty();
}

namespace {

QJsonObject image(const QList<QString> &hosts, int port, const QString &hostIp, int userId)
{
    QJsonArray list;
    for (const QString &h : hosts)
        list.append(h);
    return QJsonObject{
        {QStringLiteral("ip_hosts"), list},
        {QStringLiteral("port"), port},
        {QStringLiteral("host_ip"), hostIp},
        {QStringLiteral("user_id"), userId},
    };
}

} // namespace

QJsonObject WaiterConfig::toJSON() const
{
    return image(ip_hosts, port, host_ip, user_id);
}

QJsonObject WaiterConfig::toStoredJSON() const
{
    if (!m_fromStore)
        return toJSON();
    return image(ip_hosts.isEmpty() ? m_storedIpHosts : ip_hosts, port,
                 host_ip.isEmpty() ? m_storedHostIp : host_ip, user_id);
}

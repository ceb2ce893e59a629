/*
 * Reads the machine's interfaces and does IPv4 arithmetic on dotted texts and QHostAddress values.
 * The listing methods and the reachability check share one filter for interfaces that are up and
 * not loopback. The mask methods turn texts into four bytes, combine them byte by byte and format
 * the result again.
 */
#include "networkutils.h"

#include <QJsonObject>
#include <QNetworkInterface>

namespace {

bool isUsableInterface(const QNetworkInterface &iface)
{
    return iface.flags().testFlag(QNetworkInterface::IsUp) && !iface.flags().testFlag(QNetworkInterface::IsLoopBack);
}

bool isIPv4(const QHostAddress &ip)
{
    return ip.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

QStringList NetworkUtils::getAllLocalAddresses()
{
    QStringList result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!isUsableInterface(iface))
            continue;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (!isIPv4(ip) || ip.isLoopback())
                continue;
            const quint32 value = ip.toIPv4Address();
            // Compares the upper 16 bits with 169.254, which is 43518 as one number.
            const bool linkLocal = (value >> 16) == ((169u << 8) | 254u);
            // The top four bits are 1110 for first octets 224 to 239.
            const bool multicast = (value >> 28) == 0xEu;
            if (!linkLocal && !multicast)
                result << ip.toString();
        }
    }
    return result;
}

QJsonArray NetworkUtils::selectNetworkParams()
{
    QJsonArray result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!isUsableInterface(iface))
            continue;
        const auto type = iface.type();
        // Other known types, such as virtual or point-to-point interfaces, are left out.
        if (type != QNetworkInterface::Ethernet && type != QNetworkInterface::Wifi && type != QNetworkInterface::Unknown)
            continue;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (!isIPv4(entry.ip()))
                continue;
            result.append(QJsonObject{
                {QStringLiteral("name"), iface.name()},
                {QStringLiteral("ip"), entry.ip().toString()},
                {QStringLiteral("mask"), entry.netmask().toString()},
            });
        }
    }
    return result;
}

QString NetworkUtils::getNetworkAddress(const QString &ip, const QString &mask)
{
    quint8 a[4];
    quint8 m[4];
    stringToBytes(ip, a);
    stringToBytes(mask, m);
    quint8 out[4];
    for (int i = 0; i < 4; ++i)
        out[i] = a[i] & m[i];
    return bytesToString(out);
}

QString NetworkUtils::getBroadcastAddress(const QString &address, const QString &mask)
{
    quint8 a[4];
    quint8 m[4];
    stringToBytes(address, a);
    stringToBytes(mask, m);
    quint8 out[4];
    // The inner cast drops the high bits that ~ sets after promotion to int. For address byte 77
    // and mask byte 192 the inverted mask is 63, and 77 OR 63 gives 127.
    for (int i = 0; i < 4; ++i)
        out[i] = quint8(a[i] | quint8(~m[i]));
    return bytesToString(out);
}

bool NetworkUtils::isSameSubnet(const QHostAddress &a, const QHostAddress &b, const QHostAddress &mask)
{
    // XOR leaves the bits in which the addresses differ, and the mask drops those of the host
    // part. A zero mask therefore makes any two addresses match.
    return ((a.toIPv4Address() ^ b.toIPv4Address()) & mask.toIPv4Address()) == 0;
}

QHostAddress NetworkUtils::incrementIPv4(const QHostAddress &address)
{
    QStringList parts = address.toString().split(QLatin1Char('.'));
    // Text that is not four dotted parts, as from a null or ordinary IPv6 address, gives a null
    // address.
    if (parts.size() != 4)
        return {};
    for (int i = 3; i >= 0; --i) {
        const int octet = parts.at(i).toInt();
        if (octet <= 254) {
            parts[i] = QString::number(octet + 1);
            return QHostAddress(parts.join(QLatin1Char('.')));
        }
        parts[i] = QStringLiteral("0");
    }
    return {};
}

// Expects four bytes, the leftmost octet first.
QString NetworkUtils::bytesToString(const quint8 *bytes)
{
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

void NetworkUtils::stringToBytes(const QString &text, quint8 *bytes)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Only the low eight bits are kept, so 300 becomes 44. Parts after the fourth are ignored.
    for (int i = 0; i < 4; ++i)
        bytes[i] = i < parts.size() ? quint8(parts.at(i).toUInt() & 0xFF) : 0;
}

QString NetworkUtils::resolveReachableAddress(const QStringList &hosts)
{
    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (isUsableInterface(iface))
            entries << iface.addressEntries();
    }
    return resolveReachableAddress(hosts, entries);
}

// The order of hosts decides, not that of the interfaces, and the match is returned exactly as it
// was passed in.
QString NetworkUtils::resolveReachableAddress(const QStringList &hosts, const QList<QNetworkAddressEntry> &entries)
{
    for (const QString &host : hosts) {
        QHostAddress address;
        if (!address.setAddress(host) || !isIPv4(address))
            continue;
        for (const QNetworkAddressEntry &entry : entries) {
            if (!isIPv4(entry.ip()) || entry.ip().isLoopback())
                continue;
            if (isSameSubnet(address, entry.ip(), entry.netmask()))
                return host;
        }
    }
    return {};
}

#pragma once

#include <QHostAddress>
#include <QJsonArray>
#include <QList>
#include <QNetworkAddressEntry>
#include <QString>
#include <QStringList>

// IPv4 helpers over the machine's interface list and dotted address texts. Stateless.
class NetworkUtils
{
public:
    NetworkUtils() = default;

    // Usable IPv4 addresses of the interfaces that are up (no loopback, link-local or multicast).
    static QStringList getAllLocalAddresses();
    // {"name", "ip", "mask"} of every IPv4 entry of the up Ethernet, Wi-Fi and unknown interfaces.
    static QJsonArray selectNetworkParams();
    // ip AND mask.
    static QString getNetworkAddress(const QString &ip, const QString &mask);
    // The last address of the subnet: address OR NOT mask.
    static QString getBroadcastAddress(const QString &address, const QString &mask);
    static bool isSameSubnet(const QHostAddress &a, const QHostAddress &b, const QHostAddress &mask);
    // The next IPv4 address; null after 255.255.255.255.
    static QHostAddress incrementIPv4(const QHostAddress &address);
    static QString bytesToString(const quint8 *bytes);
    // Missing or non-numeric parts give 0.
    static void stringToBytes(const QString &text, quint8 *bytes);
    // The first host (an address literal; names are skipped, never looked up) that lies in a
    // subnet of an up, non-loopback interface; a null text when none does.
    static QString resolveReachableAddress(const QStringList &hosts);
    static QString resolveReachableAddress(const QStringList &hosts, const QList<QNetworkAddressEntry> &entries);
};

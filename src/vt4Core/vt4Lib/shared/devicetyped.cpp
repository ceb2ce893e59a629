/*
 * Holds the known ports of each equipment kind and builds a device description by looking the port
 * up in them. DeviceSearcher scans these same lists joined together, so a port added here is also
 * scanned by default.
 */
#include "devicetyped.h"

#include <QCoreApplication>

const QList<int> DeviceTyped::kktPorts{5555, 555, 4778};
const QList<int> DeviceTyped::printerPorts{9100, 6001};
const QList<int> DeviceTyped::scalesPorts{};
const QList<int> DeviceTyped::acquiringPorts{8888, 4001};

QJsonObject DeviceTyped::getInfoDevice(const QHostAddress &address, int port)
{
    QString type = QCoreApplication::translate("DeviceTyped", "Неизвестное устройство");
    // The first list holding the port decides, so 9100 gives the printer type; a port in none
    // keeps the unknown type set above.
    if (kktPorts.contains(port))
        type = QCoreApplication::translate("DeviceTyped", "Ккт");
    else if (printerPorts.contains(port))
        type = QCoreApplication::translate("DeviceTyped", "Принтер");
    else if (scalesPorts.contains(port))
        type = QCoreApplication::translate("DeviceTyped", "Весы");
    else if (acquiringPorts.contains(port))
        type = QCoreApplication::translate("DeviceTyped", "Эквайринг");

    return QJsonObject{
        {QStringLiteral("ip"), address.toString()},
        {QStringLiteral("port"), port},
        {QStringLiteral("macAddress"), QStringLiteral("48:00:44:44:66:55")},
        {QStringLiteral("type"), type},
    };
}

#include "devicetyped.h"

const QList<int> DeviceTyped::kktPorts{5555, 555, 4778};
const QList<int> DeviceTyped::printerPorts{9100, 6001};
const QList<int> DeviceTyped::scalesPorts{};
const QList<int> DeviceTyped::acquiringPorts{8888, 4001};

QJsonObject DeviceTyped::getInfoDevice(const QHostAddress &address, int port)
{
    QString type = QStringLiteral("Неизвестное устройство");
    if (kktPorts.contains(port))
        type = QStringLiteral("Ккт");
    else if (printerPorts.contains(port))
        type = QStringLiteral("Принтер");
    else if (scalesPorts.contains(port))
        type = QStringLiteral("Весы");
    else if (acquiringPorts.contains(port))
        type = QStringLiteral("Эквайринг");

    return QJsonObject{
        {QStringLiteral("ip"), address.toString()},
        {QStringLiteral("port"), port},
        {QStringLiteral("macAddress"), QStringLiteral("48:00:44:44:66:55")},
        {QStringLiteral("type"), type},
    };
}

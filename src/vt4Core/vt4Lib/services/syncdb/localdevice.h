#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// A device heard by the inter-terminal sync: a terminal's heartbeat or a peer's handshake.
struct LocalDevice {
    QString name;
    QString uuid;
    // The kind of device ("terminal" for this system's terminals).
    QString type;
    // Unix seconds at which the device was last heard.
    qint64 lastHeartbeat = 0;
    bool is_master = false;

    // Fills the record from "name", "uuid", "type" (texts; empty when missing or not strings)
    // and "is_master" (false unless a JSON boolean), and stamps it with the current time.
    void fromJson(const QJsonObject &object);
};

Q_DECLARE_METATYPE(LocalDevice)

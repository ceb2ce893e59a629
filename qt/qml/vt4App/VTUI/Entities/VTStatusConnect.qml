import QtQuick
import vt4App

// The header's connection button: one icon for the cloud link and, when the point's
// terminals sync over the local network, that link too. Both local transports share the icons.
ImageButton {
    id: root

    required property bool httpConnected
    required property bool localSyncIsEnabled
    required property bool localSyncIsConnected

    // The icon for a state; a function so the table can be checked on its own.
    function iconFor(http, localEnabled, localConnected) {
        const cloud = http ? "connect-cloud" : "disconnect-cloud"
        if (!localEnabled)
            return "qrc:/icons/connect/" + cloud + ".svg"
        return "qrc:/icons/connect/" + cloud + (localConnected ? "-connect-mqtt" : "-disconnect-mqtt") + ".svg"
    }

    size: "xl"
    source: root.iconFor(root.httpConnected, root.localSyncIsEnabled, root.localSyncIsConnected)
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// One found device: its kind icon, kind and how it is reached. Takes no clicks.
Rectangle {
    id: root

    required property string type
    required property string connectionType
    required property string ip
    required property int port
    required property string mac

    readonly property string kindIcon: {
        switch (root.type) {
        case "Принтер": return "qrc:/icons/printer-gray.svg"
        case "Ккт": return "qrc:/icons/terminal-gray.svg"
        case "Эквайринг": return "qrc:/icons/acquiring-gray.svg"
        case "Весы": return "qrc:/icons/scales-gray.svg"
        default: return "qrc:/icons/warning-gray.svg"
        }
    }
    readonly property string connectionIcon: {
        switch (root.connectionType) {
        case "ip": return "qrc:/icons/world-white.svg"
        case "bluetooth": return "qrc:/icons/bluetooth-white.svg"
        default: return ""
        }
    }
    // Technical formats, the same in every language.
    readonly property string connectionText: root.connectionType === "ip"
                                             ? "IP: %1:%2".arg(root.ip).arg(root.port)
                                             : "%1 %2".arg(root.connectionType).arg(root.mac)

    width: ListView.view ? ListView.view.width : DpiSettings.scaling(400)
    height: DpiSettings.scaling(64)
    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundMain

    Row {
        x: DpiSettings.scaling(12)
        y: DpiSettings.scaling(12)
        height: DpiSettings.scaling(40)
        spacing: DpiSettings.scaling(8)

        Image {
            objectName: "kindIcon"
            anchors.verticalCenter: parent.verticalCenter
            width: DpiSettings.scaling(32)
            height: DpiSettings.scaling(32)
            sourceSize.width: width
            sourceSize.height: height
            smooth: true
            source: root.kindIcon
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter

            Text {
                text: root.type
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(16)
                font.weight: Font.DemiBold
            }

            Text {
                objectName: "connectionLine"
                text: root.connectionText
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(12)
                font.weight: Font.DemiBold
            }
        }
    }

    Image {
        objectName: "connectionIcon"
        x: root.width - width - DpiSettings.scaling(12)
        y: DpiSettings.scaling(22)
        width: DpiSettings.scaling(20)
        height: DpiSettings.scaling(20)
        sourceSize.width: width
        sourceSize.height: height
        visible: root.connectionIcon !== ""
        source: root.connectionIcon
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Search for printers, registers, acquiring terminals and scales nearby: a switch that starts
// and stops the search, and what it found. Nothing can be chosen or configured here.
Rectangle {
    id: root

    // Found devices (rows: type, connectionType, ip, port, mac).
    property var deviceModel
    readonly property bool searching: searchSwitch.checked

    signal startedSearching()
    signal stoppedSearching()

    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundBasic

    Text {
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        text: qsTr("Поиск оборудования")
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(16)
        font.weight: Font.Medium
    }

    VTSwitch {
        id: searchSwitch

        objectName: "searchSwitch"
        x: root.width - width - DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        padding: 0
        checked: false
        onToggled: searchSwitch.checked ? root.startedSearching() : root.stoppedSearching()
    }

    Text {
        objectName: "searchHint"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(73)
        width: root.width - DpiSettings.scaling(48)
        wrapMode: Text.WordWrap
        text: searchSwitch.checked
              ? qsTr("Убедитесь, что на оборудовании, которое вы хотите подключить, включен режим сопряжения  ")
              : qsTr("Включите поиск, чтобы подключить оборудование поблизости")
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(14)
    }

    ListView {
        objectName: "foundList"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(113)
        width: root.width - DpiSettings.scaling(48)
        height: root.height - DpiSettings.scaling(125)
        spacing: DpiSettings.scaling(8)
        clip: true
        visible: searchSwitch.checked
        model: root.deviceModel

        delegate: DeviceSearchDelegate {}
    }
}

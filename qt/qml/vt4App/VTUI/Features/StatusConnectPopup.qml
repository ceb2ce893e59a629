import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Details behind the connection button: cloud state, unsent changes, last cloud sync, the
// local link and the terminals heard on the local network. Shows only what it is given.
Popup {
    id: root

    required property bool httpConnected
    required property bool localSyncIsEnabled
    required property bool localSyncIsConnected
    required property string typeLocalSync
    required property var localDeviceModel
    property int allOperationCount: 0
    property real lastUpdate: 0

    // Digits with a space before each group of three from the right: 1234567 -> "1 234 567".
    function groupDigits(value) {
        const number = Math.trunc(Number(value) || 0)
        const digits = String(Math.abs(number))
        let out = ""
        for (let i = 0; i < digits.length; ++i) {
            if (i > 0 && (digits.length - i) % 3 === 0)
                out += " "
            out += digits[i]
        }
        return (number < 0 ? "-" : "") + out
    }

    // The time of day for a sync made today, else its date. Worked out again only when
    // `lastUpdate` changes, so a popup left open over midnight keeps the time.
    function lastSyncText(seconds) {
        const moment = new Date(seconds * 1000)
        const locale = Qt.locale()
        const day = moment.toLocaleString(locale, "d MMM yyyy")
        if (new Date().toLocaleString(locale, "d MMM yyyy") === day)
            return moment.toLocaleString(locale, "hh:mm")
        return day
    }

    y: parent ? parent.height : 0
    width: DpiSettings.scaling(418)
    height: content.height + DpiSettings.scaling(36)
    padding: 0
    margins: DpiSettings.scaling(8)
    dim: false
    modal: false
    closePolicy: Popup.CloseOnPressOutsideParent

    background: Rectangle {
        radius: DpiSettings.scaling(12)
        color: Theme.colorBackgroundAdditive
    }

    contentItem: Item {
        Column {
            id: content

            x: DpiSettings.scaling(16)
            y: DpiSettings.scaling(20)
            width: root.width - DpiSettings.scaling(32)
            spacing: DpiSettings.scaling(12)

            StatusRow {
                objectName: "cloudRow"
                title: qsTr("Статус соединения с облаком:")
                value: root.httpConnected ? "Online" : "Offline"
                valueColor: root.httpConnected ? Theme.colorGreen : Theme.colorRed
            }

            StatusRow {
                objectName: "unsyncedRow"
                title: qsTr("Всего несинхронизировано операций:")
                value: root.groupDigits(root.allOperationCount)
                valueColor: Theme.colorTextPrimary
            }

            StatusRow {
                objectName: "lastSyncRow"
                title: qsTr("Последняя синхронизация:")
                value: root.lastSyncText(root.lastUpdate)
                valueColor: Theme.colorTextPrimary
            }

            StatusRow {
                objectName: "localRow"
                visible: root.localSyncIsEnabled
                title: qsTr("Локальный статус соединения (%1)").arg(root.typeLocalSync)
                value: root.localSyncIsConnected ? "Online" : "Offline"
                valueColor: root.localSyncIsConnected ? Theme.colorGreen : Theme.colorRed
            }

            Flow {
                objectName: "devices"
                width: parent.width
                spacing: DpiSettings.scaling(12)

                Repeater {
                    objectName: "deviceRepeater"
                    model: root.localDeviceModel

                    delegate: Row {
                        required property string name

                        height: DpiSettings.scaling(20)
                        spacing: DpiSettings.scaling(4)

                        // Every listed terminal is one heard from recently: always green.
                        Item {
                            width: DpiSettings.scaling(8)
                            height: parent.height

                            Rectangle {
                                y: 6
                                width: DpiSettings.scaling(8)
                                height: DpiSettings.scaling(8)
                                radius: DpiSettings.scaling(4)
                                color: Theme.colorGreen
                            }
                        }

                        Label {
                            height: parent.height
                            verticalAlignment: Text.AlignVCenter
                            text: name
                            color: Theme.colorTextPrimary
                            font.pixelSize: DpiSettings.scaling(14)
                        }
                    }
                }
            }
        }
    }

    component StatusRow: Item {
        property alias title: titleLabel.text
        property alias value: valueLabel.text
        property alias valueColor: valueLabel.color

        width: parent ? parent.width : 0
        height: DpiSettings.scaling(20)

        Label {
            id: titleLabel

            anchors.verticalCenter: parent.verticalCenter
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(14)
        }

        Label {
            id: valueLabel

            objectName: "value"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: DpiSettings.scaling(14)
            font.weight: Font.DemiBold
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The other devices of the point that the inter-terminal sync hears from, each with the age of
// its last sign of life. Look only: rows take no clicks.
Rectangle {
    id: root

    // The local sync service's device list (rows: name, uuid, type, isMaster, lastHeartbeat).
    required property var model
    // Unix seconds with their fraction; a test pins the clock through it.
    property var clock: function() { return Date.now() / 1000 }

    // Age in whole seconds; a heartbeat ahead of the local clock counts as just heard.
    function ageOf(lastHeartbeat) {
        return Math.max(0, Math.trunc(root.clock() - Number(lastHeartbeat)))
    }

    function livenessColor(age) {
        if (age < 10)
            return Theme.colorGreen
        if (age < 30)
            return Theme.colorOrange
        return Theme.colorRed
    }

    function kindWord(type) {
        switch (type) {
        case "terminal": return qsTr("Терминал")
        case "kitchen": return qsTr("Кухня")
        case "package": return qsTr("Сборка")
        case "queue": return qsTr("Очередь")
        default: return ""
        }
    }

    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundBasic

    Text {
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        text: qsTr("Устройства в сети")
        color: Theme.colorTextPrimary
        font.pixelSize: 16
    }

    ListView {
        id: list

        objectName: "deviceList"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(64)
        width: root.width - DpiSettings.scaling(48)
        height: root.height - DpiSettings.scaling(64)
        spacing: DpiSettings.scaling(12)
        bottomMargin: DpiSettings.scaling(8)
        clip: true
        interactive: list.contentHeight > list.height
        boundsBehavior: Flickable.StopAtBounds
        model: root.model

        delegate: Item {
            id: row

            required property int index
            required property string name
            required property string uuid
            required property string type
            required property bool isMaster
            required property var lastHeartbeat
            // Whole seconds since the last sign of life; 0 until the first tick.
            property int diff: 0
            readonly property color liveness: root.livenessColor(row.diff)

            objectName: "deviceRow_" + row.index
            width: ListView.view ? ListView.view.width : 0
            height: DpiSettings.scaling(48)

            Timer {
                interval: 1000
                repeat: true
                running: root.visible
                onTriggered: row.diff = root.ageOf(row.lastHeartbeat)
            }

            Row {
                id: content

                anchors.fill: parent
                spacing: DpiSettings.scaling(8)

                Rectangle {
                    objectName: "statusDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: DpiSettings.scaling(8)
                    height: DpiSettings.scaling(8)
                    radius: DpiSettings.scaling(4)
                    color: row.liveness

                    SequentialAnimation on opacity {
                        loops: Animation.Infinite
                        running: root.visible

                        NumberAnimation { from: 0; to: 1; duration: 1000 }
                        NumberAnimation { from: 1; to: 0; duration: 1000 }
                    }
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 20
                    text: row.name
                    color: Theme.colorTextPrimary
                    font.pixelSize: 14
                }

                Item { width: DpiSettings.scaling(8); height: 1 }

                VTBadge {
                    objectName: "kindBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    size: "m"
                    type: "system"
                    text: root.kindWord(row.type)
                }

                Item { width: DpiSettings.scaling(8); height: 1; visible: row.isMaster }

                VTBadge {
                    objectName: "masterBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.isMaster
                    size: "m"
                    type: "secondary"
                    text: qsTr("Главный")
                }

                Text {
                    objectName: "ageLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, content.width - x)
                    horizontalAlignment: Text.AlignRight
                    text: " -%1 c".arg(row.diff)
                    color: row.liveness
                    font.pixelSize: 14
                }
            }

            VTDivider {
                anchors.bottom: parent.bottom
                width: parent.width
            }
        }
    }
}

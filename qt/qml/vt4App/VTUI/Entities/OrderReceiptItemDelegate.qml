import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import vt4App

// One item row of an order card: quantity, name, age and kitchen state.
Rectangle {
    id: root

    property real receiptItemQuantity: 0
    property var receiptItemName
    property var measurement
    property string receiptItemTime: "00:00"
    property var receiptItemColor
    property var receiptItemStaus
    property color statusColor: Theme.colorBackgroundLight
    property string timeView: "00:00"

    // General number format, at most six significant digits, no trailing zeros: 2, 1.5, 0.333333.
    function quantityText(quantity) {
        const number = Number(quantity)
        if (!isFinite(number))
            return "0"
        return String(parseFloat(number.toPrecision(6)))
    }

    function refreshAge() {
        root.timeView = Utils.getTimePeriod(root.receiptItemTime)
    }

    height: content.height + DpiSettings.scaling(16)
    radius: DpiSettings.scaling(8)
    color: Theme.colorBackgroundMain

    Component.onCompleted: {
        root.refreshAge()
        ageTimer.start()
    }

    Timer {
        id: ageTimer

        interval: 1000
        repeat: true
        onTriggered: root.refreshAge()
    }

    // The department stripe, rounded only on its left corners.
    Item {
        width: DpiSettings.scaling(4)
        height: root.height
        clip: true

        Rectangle {
            objectName: "stripe"
            width: DpiSettings.scaling(4) + radius
            height: parent.height
            radius: DpiSettings.scaling(8)
            color: root.receiptItemColor ? root.receiptItemColor : Theme.colorBrand
        }
    }

    Column {
        id: content

        x: DpiSettings.scaling(12)
        y: DpiSettings.scaling(8)
        width: root.width - DpiSettings.scaling(24)
        spacing: DpiSettings.scaling(8)

        Item {
            width: parent.width
            height: Math.max(DpiSettings.scaling(20), nameLabel.height)

            // Widened for quantities like "0.5 шт" that do not fit the 42.
            Rectangle {
                id: quantityBox

                width: Math.max(DpiSettings.scaling(42), quantityLabel.implicitWidth + DpiSettings.scaling(8))
                height: DpiSettings.scaling(20)
                radius: DpiSettings.scaling(4)
                color: "transparent"
                border.width: 1
                border.color: Theme.colorIconSecondary

                Label {
                    id: quantityLabel

                    objectName: "quantity"
                    anchors.centerIn: parent
                    text: qsTr("%1 %2").arg(root.quantityText(root.receiptItemQuantity))
                                       .arg(root.measurement ? root.measurement : "")
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(12)
                    font.weight: Font.DemiBold
                }
            }

            Label {
                id: nameLabel

                objectName: "name"
                x: quantityBox.width + DpiSettings.scaling(4)
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - DpiSettings.scaling(128)
                text: root.receiptItemName ? root.receiptItemName : ""
                wrapMode: Text.WordWrap
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(16)
            }

            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: DpiSettings.scaling(4)

                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: DpiSettings.scaling(12)
                    height: DpiSettings.scaling(12)

                    Image {
                        id: clockIcon

                        anchors.fill: parent
                        sourceSize.width: width
                        sourceSize.height: height
                        source: "qrc:/icons/clock-white.svg"
                    }

                    // The white clock would vanish on the light palette; the kit tints pictures there.
                    ColorOverlay {
                        anchors.fill: clockIcon
                        source: clockIcon
                        color: Theme.colorIconPrimary
                        visible: !Theme.isDark
                    }
                }

                Label {
                    objectName: "age"
                    width: Math.max(DpiSettings.scaling(35), implicitWidth)
                    text: root.timeView
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(12)
                    font.bold: true
                }
            }
        }

        Item {
            width: parent.width
            height: DpiSettings.scaling(16)

            Rectangle {
                objectName: "badge"
                anchors.right: parent.right
                anchors.rightMargin: DpiSettings.scaling(20) - DpiSettings.scaling(12)
                width: stateLabel.implicitWidth + DpiSettings.scaling(12)
                height: DpiSettings.scaling(16)
                radius: DpiSettings.scaling(32)
                color: root.statusColor

                Label {
                    id: stateLabel

                    objectName: "state"
                    anchors.centerIn: parent
                    text: root.receiptItemStaus ? root.receiptItemStaus : ""
                    color: Theme.colorTextButton
                    font.pixelSize: DpiSettings.scaling(10)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The head of an order card: number in view, order number and time, table and hall, age, waiter.
Column {
    id: root

    property var delegateNumber: 0
    property var orderNumber: 0
    property var orderTimeStart: "00:00"
    property var orderTable: ""
    property var orderHall: ""
    property var waiterName: ""
    property var inWorkTime: "00:00"

    spacing: DpiSettings.scaling(4)

    Item {
        width: root.width
        height: DpiSettings.scaling(24)

        Row {
            height: parent.height
            spacing: DpiSettings.scaling(8)

            Rectangle {
                width: DpiSettings.scaling(24)
                height: DpiSettings.scaling(24)
                radius: DpiSettings.scaling(4)
                color: Theme.colorBackgroundMain

                Label {
                    objectName: "cardNumber"
                    anchors.centerIn: parent
                    text: root.delegateNumber ? root.delegateNumber : 0
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(12)
                    font.bold: true
                }
            }

            Image {
                y: DpiSettings.scaling(3)
                width: DpiSettings.scaling(18)
                height: DpiSettings.scaling(18)
                sourceSize.width: width
                sourceSize.height: height
                source: "qrc:/icons/cafe-gray.svg"
            }

            // A number or a time wider than its place pushes the rest on rather than losing
            // digits; the line has room for about two more.
            Row {
                width: Math.max(DpiSettings.scaling(76), numberLabel.width + spacing + timeLabel.width)
                height: parent.height
                spacing: DpiSettings.scaling(4)

                Label {
                    id: numberLabel

                    objectName: "orderNumber"
                    width: Math.max(DpiSettings.scaling(39), implicitWidth)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: "#" + root.orderNumber
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(14)
                    font.weight: Font.DemiBold
                }

                Label {
                    id: timeLabel

                    objectName: "orderTime"
                    width: Math.max(DpiSettings.scaling(36), implicitWidth)
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    text: Utils.getTime(root.orderTimeStart)
                    color: Theme.colorTextSecondary
                    font.pixelSize: DpiSettings.scaling(14)
                }
            }

            Row {
                id: place

                readonly property bool hasTable: String(root.orderTable || "") !== ""
                readonly property bool hasHall: String(root.orderHall || "") !== ""

                // What lies between the order number and the age box: 162 at the nominal sizes,
                // less when a long number, a long age or a wide font widens a neighbour.
                readonly property real room: Math.max(0, ageBox.x - x)

                width: Math.min(DpiSettings.scaling(141), room)
                height: parent.height
                spacing: DpiSettings.scaling(4)

                // Beside a hall the table takes 50, or up to 87 for a longer name, and the hall
                // what is left of the 162 the two share; neither reaches under the age box.
                Label {
                    id: tableLabel

                    objectName: "table"
                    visible: place.hasTable
                    width: place.hasHall
                           ? Math.min(place.room, Math.max(DpiSettings.scaling(50), Math.min(implicitWidth, DpiSettings.scaling(87))))
                           : place.width
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: qsTr("%1 стол").arg(root.orderTable)
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(14)
                    font.weight: Font.DemiBold
                }

                Label {
                    objectName: "hall"
                    // Gone when a long table name leaves it no room at all.
                    visible: place.hasHall && width > 0
                    width: place.hasTable
                           ? Math.max(0, Math.min(DpiSettings.scaling(158), place.room - DpiSettings.scaling(4)) - tableLabel.width)
                           : place.width
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: place.hasHall ? root.orderHall : ""
                    color: Theme.colorTextSecondary
                    font.pixelSize: DpiSettings.scaling(14)
                }
            }
        }

        // The box grows to the left for an age of a hundred hours or a wide font.
        Rectangle {
            id: ageBox

            objectName: "ageBox"
            anchors.right: parent.right
            width: Math.max(DpiSettings.scaling(84), DpiSettings.scaling(14.5 + 12 + 4 + 14.5) + ageLabel.width)
            height: DpiSettings.scaling(24)
            radius: DpiSettings.scaling(4)
            color: Theme.colorBackgroundMain

            Image {
                x: DpiSettings.scaling(14.5)
                y: DpiSettings.scaling(6)
                width: DpiSettings.scaling(12)
                height: DpiSettings.scaling(12)
                sourceSize.width: width
                sourceSize.height: height
                source: Theme.isDark ? "qrc:/icons/stopwatch-white.svg" : "qrc:/icons/stopwatch-gray.svg"
            }

            Label {
                id: ageLabel

                objectName: "age"
                anchors.right: parent.right
                anchors.rightMargin: DpiSettings.scaling(14.5)
                width: Math.max(DpiSettings.scaling(35), implicitWidth)
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                text: root.inWorkTime
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(14)
                font.weight: Font.DemiBold
            }
        }
    }

    Row {
        height: DpiSettings.scaling(20)
        spacing: DpiSettings.scaling(8)

        Image {
            y: DpiSettings.scaling(2)
            width: DpiSettings.scaling(16)
            height: DpiSettings.scaling(16)
            sourceSize.width: width
            sourceSize.height: height
            source: "qrc:/icons/waiter-gray.svg"
        }

        Label {
            objectName: "waiter"
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: root.waiterName ? root.waiterName : ""
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(14)
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// One entry of the settings list: an icon on a coloured tile and its label.
Rectangle {
    id: root

    property string image: ""
    property string text: ""
    property string action: ""
    property color backgroundImageColor: Theme.colorBrand
    property bool isSelected: false

    signal clicked(string action)

    height: DpiSettings.scaling(56)
    radius: DpiSettings.scaling(8)
    color: mouseArea.pressed || root.isSelected ? Theme.colorSelected : "transparent"

    Row {
        x: DpiSettings.scaling(12)
        y: DpiSettings.scaling(12)
        width: root.width - DpiSettings.scaling(24)
        height: DpiSettings.scaling(32)
        spacing: DpiSettings.scaling(16)

        Rectangle {
            id: tile

            width: DpiSettings.scaling(32)
            height: DpiSettings.scaling(32)
            radius: DpiSettings.scaling(6)
            color: root.backgroundImageColor

            Image {
                x: DpiSettings.scaling(4)
                y: DpiSettings.scaling(4)
                width: DpiSettings.scaling(24)
                height: DpiSettings.scaling(24)
                sourceSize.width: width
                sourceSize.height: height
                smooth: true
                source: root.image
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - tile.width - parent.spacing
            wrapMode: Text.WordWrap
            text: root.text
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(16)
            font.weight: Font.DemiBold
        }
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked(root.action)
    }
}

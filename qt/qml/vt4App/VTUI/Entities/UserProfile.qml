import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The signed-in user's card in the header: avatar, full name and role. A click reports
// itself; the header opens its menu.
Rectangle {
    id: root

    required property string firstname
    required property string lastname
    required property string post
    readonly property string fullName: root.firstname + " " + root.lastname

    signal clicked(var mouse)

    width: DpiSettings.scaling(274)
    height: DpiSettings.scaling(64)
    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundBasic

    // The name lines are neither elided nor clipped: a name that does not fit hides them.
    TextMetrics {
        id: nameMetrics

        text: root.fullName
        font: nameLabel.font
    }

    Row {
        x: DpiSettings.scaling(12)
        y: DpiSettings.scaling(12)
        spacing: DpiSettings.scaling(12)

        WaiterAvatar {
            firstname: root.firstname
            lastname: root.lastname
        }

        Column {
            objectName: "nameLines"
            anchors.verticalCenter: parent.verticalCenter
            spacing: DpiSettings.scaling(2)
            visible: nameMetrics.advanceWidth < root.width

            Label {
                id: nameLabel

                width: DpiSettings.scaling(162)
                text: root.fullName
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(14)
                font.weight: Font.DemiBold
            }

            Label {
                width: DpiSettings.scaling(162)
                text: root.post
                color: Theme.colorTextSecondary
                font.pixelSize: DpiSettings.scaling(12)
            }
        }
    }

    Image {
        anchors.right: parent.right
        anchors.rightMargin: DpiSettings.scaling(12)
        anchors.verticalCenter: parent.verticalCenter
        width: DpiSettings.scaling(24)
        height: DpiSettings.scaling(24)
        sourceSize.width: width
        sourceSize.height: height
        source: "qrc:/icons/arrow-down-blue.svg"
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => root.clicked(mouse)
    }
}

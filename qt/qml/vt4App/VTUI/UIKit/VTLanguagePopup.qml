import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import vt4App

// Language list of the on-screen keyboard. It reports a choice and leaves closing to
// its user.
Popup {
    id: root

    required property var model

    signal clicked(string code)

    width: DpiSettings.scaling(150)
    height: Math.min(root.width, column.height)
    modal: false
    dim: false
    padding: 0
    closePolicy: Popup.CloseOnPressOutsideParent

    background: Rectangle {
        radius: 8
        color: "#353535"
        layer.enabled: true
        layer.effect: DropShadow {
            radius: 8
            samples: 4
            horizontalOffset: 0
            verticalOffset: 0
            color: "#80000000"
        }
    }

    contentItem: Flickable {
        contentWidth: width
        contentHeight: column.height
        interactive: contentHeight > height
        clip: true

        Column {
            id: column

            width: root.width

            Repeater {
                model: root.model

                delegate: Label {
                    required property var modelData

                    width: column.width
                    height: DpiSettings.scaling(25)
                    leftPadding: DpiSettings.scaling(8)
                    verticalAlignment: Text.AlignVCenter
                    text: modelData.title
                    color: lineArea.pressed && lineArea.containsMouse ? "#4389CB" : "#FFFFFF"

                    MouseArea {
                        id: lineArea

                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.clicked(modelData.code)
                    }
                }
            }
        }
    }
}

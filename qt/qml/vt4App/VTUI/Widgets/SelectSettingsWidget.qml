pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import vt4App

// A one-of-many choice: the row whose action equals `currentAction` is checked. A click only
// reports the row; the check mark follows the owner's value.
Rectangle {
    id: root

    // Entries with "name" and "action".
    required property var model
    required property string currentAction

    signal clicked(string action)

    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundBasic

    ListView {
        id: list

        objectName: "choiceList"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        width: root.width - DpiSettings.scaling(48)
        height: root.height - DpiSettings.scaling(24)
        clip: true
        interactive: list.contentHeight > list.height
        boundsBehavior: Flickable.StopAtBounds
        model: root.model

        delegate: Item {
            id: row

            required property var modelData
            required property int index

            width: list.width
            height: DpiSettings.scaling(40)

            VTRadioButton {
                objectName: "choice_" + row.modelData.action
                x: DpiSettings.scaling(12)
                width: list.width - DpiSettings.scaling(24)
                height: DpiSettings.scaling(40)
                padding: 0
                font.pixelSize: DpiSettings.scaling(16)
                font.weight: Font.Normal
                text: row.modelData.name
                checked: row.modelData.action === root.currentAction
                onClicked: {
                    list.currentIndex = row.index
                    root.clicked(row.modelData.action)
                }
            }

            VTDivider {
                anchors.bottom: parent.bottom
                width: parent.width
            }
        }
    }
}

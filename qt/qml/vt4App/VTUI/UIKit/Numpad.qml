import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import vt4App

// Twelve round touch keys that only report which key was clicked (press and release
// inside the key).
GridLayout {
    id: root

    property bool enableDeleted: true
    property bool enableComma: true

    signal numpadClicked(int num)
    signal commaClicked()
    signal deleteClicked()

    rows: 4
    columns: 3
    rowSpacing: DpiSettings.scaling(24)
    columnSpacing: DpiSettings.scaling(24)
    clip: true

    Repeater {
        model: ["1", "2", "3", "4", "5", "6", "7", "8", "9"]

        delegate: RoundKey {
            required property string modelData

            objectName: "digit_" + modelData
            text: modelData
            filledWhenPressed: true
            onClicked: root.numpadClicked(parseInt(modelData, 10))
        }
    }

    // The hidden comma keeps its cell, so "0" stays in the middle column.
    Item {
        objectName: "commaCell"
        Layout.preferredWidth: DpiSettings.scaling(64)
        Layout.preferredHeight: DpiSettings.scaling(64)

        RoundKey {
            objectName: "commaKey"
            anchors.fill: parent
            visible: root.enableComma
            enabled: root.enableComma
            text: ","
            onClicked: root.commaClicked()
        }
    }

    RoundKey {
        objectName: "digit_0"
        text: "0"
        onClicked: root.numpadClicked(0)
    }

    Item {
        objectName: "deleteKey"
        Layout.preferredWidth: DpiSettings.scaling(64)
        Layout.preferredHeight: DpiSettings.scaling(64)
        visible: root.enableDeleted
        enabled: root.enableDeleted

        Image {
            id: deleteImage

            anchors.centerIn: parent
            source: "qrc:/icons/delete-grey.svg"
            visible: false
        }

        ColorOverlay {
            anchors.fill: deleteImage
            source: deleteImage
            color: Theme.colorTextPrimary
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.deleteClicked()
        }
    }

    component RoundKey: Rectangle {
        id: key

        property alias text: caption.text
        // Only the digit keys 1 to 9 fill with the brand colour while pressed.
        property bool filledWhenPressed: false
        readonly property bool pressed: keyArea.pressed

        signal clicked()

        Layout.preferredWidth: DpiSettings.scaling(64)
        Layout.preferredHeight: DpiSettings.scaling(64)
        implicitWidth: DpiSettings.scaling(64)
        implicitHeight: DpiSettings.scaling(64)
        radius: width / 2
        border.width: 1
        border.color: key.pressed ? Theme.colorBrand : Theme.colorTextSecondary
        color: key.pressed && key.filledWhenPressed ? Theme.colorBrand : "transparent"

        Behavior on color {
            enabled: key.filledWhenPressed
            ColorAnimation { duration: 100 }
        }

        Label {
            id: caption

            anchors.centerIn: parent
            color: key.pressed && key.filledWhenPressed ? Theme.colorTextButton : Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(24)
        }

        MouseArea {
            id: keyArea

            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: key.clicked()
        }
    }
}

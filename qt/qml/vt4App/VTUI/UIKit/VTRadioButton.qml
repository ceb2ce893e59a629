import QtQuick
import QtQuick.Controls.Basic
import vt4App

// List choice that only reports clicks: the owner decides what is checked.
RadioButton {
    id: root

    property color textColor: Theme.colorTextPrimary
    property color checkedColor: Theme.colorGreen
    property color uncheckedColor: Theme.colorStrokeLight
    property bool mirror: false

    indicator: Rectangle {
        implicitWidth: DpiSettings.scaling(18)
        implicitHeight: DpiSettings.scaling(18)
        x: root.mirror ? 0 : root.width - width
        y: (root.height - height) / 2
        radius: DpiSettings.scaling(9)
        color: "transparent"
        border.width: 1
        border.color: root.checked ? root.checkedColor : root.uncheckedColor

        Rectangle {
            anchors.centerIn: parent
            width: DpiSettings.scaling(9)
            height: DpiSettings.scaling(9)
            radius: DpiSettings.scaling(5)
            visible: root.checked
            color: root.checked ? root.checkedColor : root.uncheckedColor
        }
    }

    contentItem: Text {
        leftPadding: root.mirror ? root.indicator.width + root.spacing : 0
        rightPadding: root.mirror ? 0 : root.indicator.width + root.spacing
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: root.text
        font: root.font
        color: root.textColor
    }

    // Takes every press, so the button's own toggling never runs.
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}

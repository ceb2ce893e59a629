import QtQuick
import vt4App

// Blinking cursor delegate of a text input: 600 ms on, 600 ms off while the input
// shows its cursor.
Rectangle {
    id: root

    property bool isError: false

    width: 1
    height: 12
    visible: false
    color: root.isError ? Theme.colorRed : Theme.colorBrand

    SequentialAnimation {
        running: root.parent ? root.parent.cursorVisible === true : false
        loops: Animation.Infinite
        onRunningChanged: if (!running) root.visible = false

        PropertyAction { target: root; property: "visible"; value: true }
        PauseAnimation { duration: 600 }
        PropertyAction { target: root; property: "visible"; value: false }
        PauseAnimation { duration: 600 }
    }
}

import QtQuick
import vt4App

// One-pixel line, kept centred when the host makes the divider taller.
Item {
    id: root

    property color color: Theme.colorStrokeDark

    height: 1

    Rectangle {
        y: Math.floor((root.height - 1) / 2)
        width: root.width
        height: 1
        color: root.color
    }
}

import QtQuick
import vt4App

// Rounded bottom panel; the panel sits one pixel below the stroke strip, which leaves a
// line of the stroke colour along the top edge and corners.
Item {
    id: root

    property double radius: DpiSettings.scaling(12)
    property color color: Theme.colorBackgroundPrimary

    width: parent ? parent.width : 0
    height: DpiSettings.scaling(104)

    Rectangle {
        width: root.width
        height: DpiSettings.scaling(24)
        radius: root.radius
        color: Theme.colorStrokeDark
    }

    Rectangle {
        y: 1
        width: root.width
        height: root.height
        radius: root.radius
        color: root.color
    }
}

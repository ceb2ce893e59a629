pragma Singleton
import QtQuick

// Screen density and the one scaling function of the kit. Lengths are written for
// 160 dpi; screens below 120 dpi are drawn at nominal size.
QtObject {
    id: root

    property real pix: Screen.pixelDensity
    property real dpi: pix * 25.4

    function scaling(x) {
        return root.dpi < 120 ? x : x * root.dpi / 160
    }
}

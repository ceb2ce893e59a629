import QtQuick
import QtQuick.Controls.Basic
import vt4App

// One entry of the combo box list: green when current, brand colour at half opacity
// under the pointer.
ItemDelegate {
    id: root

    required property int index
    property bool isCurrentIndex: false
    property color popupColor: Theme.colorBackgroundBasic

    width: parent ? parent.width : 0
    height: DpiSettings.scaling(48)
    padding: 0

    HoverHandler {
        id: hover

        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        color: root.isCurrentIndex ? Theme.colorGreen
                                   : (hover.hovered ? Theme.colorBrand : root.popupColor)
        opacity: hover.hovered && !root.isCurrentIndex ? 0.5 : 1
    }

    contentItem: Label {
        height: root.height
        leftPadding: DpiSettings.scaling(16)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: root.text
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(16)
    }
}

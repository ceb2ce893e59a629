import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Key label shown and hidden only by its owner: no time-out, no automatic close.
ToolTip {
    id: root

    property string toolTipText: ""

    width: DpiSettings.scaling(24)
    height: DpiSettings.scaling(24)
    padding: 0
    closePolicy: Popup.NoAutoClose
    timeout: -1

    contentItem: Label {
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.toolTipText
        color: Theme.colorTextButton
        font.pixelSize: DpiSettings.scaling(12)
        font.bold: true
    }

    background: Rectangle {
        radius: DpiSettings.scaling(4)
        color: Theme.colorIconSubsidiary
    }
}

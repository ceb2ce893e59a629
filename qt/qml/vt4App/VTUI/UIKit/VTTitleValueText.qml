import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Read-only fact: a caption with a colon above its value.
Column {
    id: root

    required property string title
    required property string value
    property int valuePixelSize: DpiSettings.scaling(16)
    property int titlePixelSize: DpiSettings.scaling(14)
    property int valueWeight: Font.Medium
    property int titleWeight: Font.Normal

    spacing: DpiSettings.scaling(4)

    Label {
        text: qsTr("%1:").arg(root.title)
        color: Theme.colorTextSecondary
        font.pixelSize: root.titlePixelSize
        font.weight: root.titleWeight
    }

    Label {
        text: root.value
        color: Theme.colorTextPrimary
        font.pixelSize: root.valuePixelSize
        font.weight: root.valueWeight
    }
}

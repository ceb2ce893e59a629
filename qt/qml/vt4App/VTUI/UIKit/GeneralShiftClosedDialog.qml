import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import vt4App

// Notice without buttons while no general shift is open; its owner destroys it.
Dialog {
    id: root

    property var backgroundItem: root.parent && root.parent.Window.window
                                 ? root.parent.Window.window.contentItem : null

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: DpiSettings.scaling(384)
    height: DpiSettings.scaling(172)
    padding: 0
    modal: true
    // Holds the keys while it is up: nothing reaches the page under it.
    focus: true
    dim: true
    closePolicy: Popup.NoAutoClose
    background: Item {}

    T.Overlay.modal: Rectangle {
        color: "#AA000000"

        FastBlur {
            anchors.fill: parent
            z: -1
            source: root.backgroundItem
            radius: DpiSettings.scaling(48)
        }
    }

    VTFonts {
        id: fonts
    }

    contentItem: Rectangle {
        color: Theme.colorBackgroundPrimary
        radius: DpiSettings.scaling(12)

        Image {
            x: (parent.width - width) / 2
            y: DpiSettings.scaling(24)
            width: DpiSettings.scaling(32)
            height: DpiSettings.scaling(32)
            sourceSize.width: width
            sourceSize.height: height
            source: "qrc:/icons/attention-red.svg"
        }

        Label {
            x: (parent.width - width) / 2
            y: DpiSettings.scaling(76)
            width: DpiSettings.scaling(336)
            height: DpiSettings.scaling(24)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Общая смена не открыта")
            color: Theme.colorTextPrimary
            font.family: fonts.onest
            font.weight: Font.DemiBold
            font.bold: true
            font.pixelSize: DpiSettings.scaling(18)
        }

        Label {
            x: (parent.width - width) / 2
            y: DpiSettings.scaling(108)
            width: DpiSettings.scaling(336)
            height: DpiSettings.scaling(40)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            text: qsTr("Сообщите администратору или откройте общую смену на главном терминале")
            color: Theme.colorTextPrimary
            font.family: fonts.onest
            font.weight: Font.Normal
            font.pixelSize: DpiSettings.scaling(14)
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Hint bubble on how to call up the hot-key labels; stays until closed.
Popup {
    id: root

    width: DpiSettings.scaling(312)
    height: DpiSettings.scaling(64)
    padding: 0
    modal: false
    dim: false
    closePolicy: Popup.NoAutoClose

    background: Rectangle {
        color: Theme.colorBackgroundSecondary
        radius: DpiSettings.scaling(12)
    }

    contentItem: Item {
        Label {
            x: DpiSettings.scaling(12)
            y: DpiSettings.scaling(12)
            width: DpiSettings.scaling(260)
            height: DpiSettings.scaling(40)
            // Kept clear of the close button: a wide fallback font shrinks to fit.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: DpiSettings.scaling(10)
            text: qsTr("Для вызова горячих клавиш нажмите") + "\n" + qsTr("и удерживайте Back Space")
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(14)
            font.weight: Font.DemiBold
        }

        ImageButton {
            objectName: "closeButton"
            x: root.width - width - DpiSettings.scaling(8)
            y: 8
            type: "clear"
            size: "xxs"
            source: "qrc:/icons/close-gray.svg"
            onClicked: root.close()
        }
    }
}

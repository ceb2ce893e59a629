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

    // A hint, not a dialog: a page that becomes current opens it, also while a dialog is up,
    // and the overlay stacks what opens last on top. The open dialogs and their veils are put
    // back above it, in their order. (A negative z would put the hint under the overlay item
    // itself, which then keeps the pointer from its close button.)
    onVisibleChanged: {
        const item = root.visible ? root.contentItem.parent : null
        const layer = item ? item.parent : null
        if (!layer)
            return
        const below = []
        for (let i = 0; i < layer.children.length && layer.children[i] !== item; ++i)
            below.push(layer.children[i])
        if (!below.some((other) => other.visible && other.width === layer.width && other.height === layer.height))
            return
        // Moving a dialog takes the keys from it: they go back where they were.
        const focused = layer.Window.activeFocusItem
        for (const other of below) {
            other.parent = null
            other.parent = layer
        }
        if (focused && !focused.activeFocus)
            focused.forceActiveFocus()
    }

    background: Rectangle {
        color: Theme.colorBackgroundSecondary
        radius: DpiSettings.scaling(12)
    }

    contentItem: Item {
        VTFonts {
            id: fonts
        }

        Label {
            objectName: "hint"
            x: DpiSettings.scaling(12)
            y: DpiSettings.scaling(12)
            width: DpiSettings.scaling(260)
            height: DpiSettings.scaling(40)
            // The kit's typeface fits the longer Russian line at full size; only a wide fallback
            // font shrinks, to keep clear of the close button.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: DpiSettings.scaling(10)
            text: qsTr("Для вызова горячих клавиш нажмите") + "\n" + qsTr("и удерживайте Back Space")
            color: Theme.colorTextPrimary
            font.family: fonts.onest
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

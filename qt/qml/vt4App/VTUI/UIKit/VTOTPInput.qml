import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Boxes of a short numeric code. The host feeds characters one at a time; each shows in
// clear for `maskInterval` ms, or until the next one comes, and is then masked.
Row {
    id: root

    property string password: ""
    property var model: []
    property int length: 4
    property bool isError: false
    property string maskSymbol: "•"
    property int maskInterval: 500

    signal filled()

    function addLetter(letter) {
        if (root.password.length < root.length) {
            if (root.password.length > 0)
                root.model[root.model.length - 1].isNew = false
            root.password += String(letter)
            // A new list makes every box read the model again.
            root.model = root.model.concat([{ letter: letter, isNew: true }])
        }
        if (root.password.length === root.length)
            root.filled()
    }

    function popLetter() {
        if (root.password.length === 0)
            return
        root.password = root.password.slice(0, -1)
        root.model = root.model.slice(0, -1)
    }

    function isFull() {
        return root.password.length === root.length
    }

    function reset() {
        root.password = ""
        root.model = []
    }

    spacing: DpiSettings.scaling(16)

    Repeater {
        model: root.length

        delegate: Label {
            id: box

            required property int index
            readonly property var entry: box.index < root.model.length ? root.model[box.index] : null
            readonly property bool isNext: root.password.length > 0 && box.index === root.password.length

            width: DpiSettings.scaling(42)
            height: DpiSettings.scaling(58)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: box.entry === null ? "" : (box.entry.isNew ? String(box.entry.letter) : root.maskSymbol)
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(24)
            font.bold: true

            background: Rectangle {
                radius: DpiSettings.scaling(16)
                color: Theme.colorBackgroundSecondary
                border.width: root.isError || box.isNext ? DpiSettings.scaling(1) : 0
                border.color: root.isError ? Theme.colorRed : Theme.colorBrand
            }

            Timer {
                interval: root.maskInterval
                running: box.entry !== null && box.entry.isNew
                onTriggered: {
                    box.entry.isNew = false
                    root.modelChanged()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import vt4App

// Full-window editor for touch screens: a copy of the field's text, the keyboard or the
// digit pad, and a hide strip. Enter writes the copy back; any other way out drops it.
Dialog {
    id: root

    readonly property var keyboardArea: editArea.textArea
    required property var backgroundItem
    property var textInput: null

    // Writes the edit back into the field and closes.
    function apply() {
        if (root.textInput)
            root.textInput.text = editArea.text
        internal.dropFocus()
        root.close()
    }

    // Closes without writing back.
    function dismiss() {
        internal.dropFocus()
        root.close()
    }

    parent: T.Overlay.overlay
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: DpiSettings.scaling(8)
    dim: true
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Item {}

    // Each assignment loads the field, the same field again included.
    onTextInputChanged: internal.load()

    T.Overlay.modeless: Rectangle {
        color: "#AA000000"

        FastBlur {
            anchors.fill: parent
            z: -1
            source: root.backgroundItem
            radius: DpiSettings.scaling(48)
        }
    }

    QtObject {
        id: internal

        readonly property int hints: root.textInput && root.textInput.inputMethodHints !== undefined
                                     ? root.textInput.inputMethodHints : Qt.ImhNone
        readonly property bool digitsOnly: internal.hints === Qt.ImhDigitsOnly

        function load() {
            if (!root.textInput)
                return
            editArea.text = root.textInput.text
            editArea.textArea.cursorVisible = true
            editArea.textArea.cursorPosition = editArea.text.length
        }

        function dropFocus() {
            editArea.textArea.focus = false
            if (root.textInput)
                root.textInput.focus = false
        }
    }

    contentItem: Item {
        MouseArea {
            objectName: "outsideArea"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: column.top
            onClicked: root.dismiss()
        }

        Column {
            id: column

            anchors.bottom: parent.bottom
            width: parent.width

            VTTextArea {
                id: editArea

                width: column.width
            }

            Item {
                width: column.width
                height: DpiSettings.scaling(20)
            }

            VTVirtualKeyboard {
                id: keyboard

                objectName: "keyboard"
                visible: !internal.digitsOnly
                textInput: editArea.textArea
                cursorPosition: editArea.textArea.cursorPosition
                enableCaps: internal.hints !== Qt.ImhUppercaseOnly && internal.hints !== Qt.ImhLowercaseOnly
                onEnterClicked: root.apply()

                // A Binding, not a plain one: the caps key may write the flag, and the next
                // field's hints must still reach it.
                Binding on isForeveUpper {
                    value: internal.hints === Qt.ImhUppercaseOnly
                }
            }

            VTVirtualNumpad {
                id: numpad

                objectName: "numpad"
                visible: internal.digitsOnly
                textInput: editArea.textArea
                cursorPosition: editArea.textArea.cursorPosition
                onEnterClicked: root.apply()
            }

            Item {
                width: column.width
                height: DpiSettings.scaling(37)

                Image {
                    id: hideIcon

                    x: DpiSettings.scaling(20)
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    source: Theme.isDark ? "qrc:/icons/hide-keyboard-grey.svg" : "qrc:/icons/hide-keyboard-white.svg"

                    MouseArea {
                        objectName: "hideArea"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.dismiss()
                    }
                }
            }
        }
    }
}

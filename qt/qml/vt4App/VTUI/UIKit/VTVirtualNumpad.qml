import QtQuick
import QtQuick.Layouts
import vt4App
import "keyboardedit.js" as KeyboardEdit

// On-screen digit pad of the keyboard dialog; types into `textInput` like the keyboard.
Item {
    id: root

    required property var textInput
    required property int cursorPosition
    readonly property int wrem: Math.trunc(DpiSettings.scaling(55))
    readonly property int hrem: Math.trunc(DpiSettings.scaling(55))

    signal enterClicked()

    function pressKeyboard(text) {
        root.textInput.insert(root.cursorPosition, text)
    }

    function pressRemoveKyeboard() {
        KeyboardEdit.removeBefore(root.textInput, root.cursorPosition)
    }

    width: parent ? parent.width : 0
    height: column.height

    // A hidden pad (closed dialog) must not go on deleting.
    onVisibleChanged: if (!root.visible) repeatTimer.stop()

    Timer {
        id: repeatTimer

        interval: 50
        repeat: true
        onTriggered: root.pressRemoveKyeboard()
    }

    Column {
        id: column

        x: root.width / 2 - column.width / 2
        spacing: DpiSettings.scaling(5)

        RowLayout {
            CaptionKeys { model: LanguageKeyboard.numpads[0] }
        }

        RowLayout {
            CaptionKeys { model: LanguageKeyboard.numpads[1] }

            PadKey {
                icon: Theme.isDark ? "qrc:/icons/space-white.svg" : "qrc:/icons/space-black.svg"
                onClicked: root.pressKeyboard(" ")
            }
        }

        RowLayout {
            CaptionKeys { model: LanguageKeyboard.numpads[2] }

            PadKey {
                objectName: "deleteKey"
                type: "second"
                icon: Theme.isDark ? "qrc:/icons/delete-white.svg" : "qrc:/icons/delete-black.svg"
                onClicked: root.pressRemoveKyeboard()
                onPressAndHold: repeatTimer.start()
                onReleased: repeatTimer.stop()
            }
        }

        RowLayout {
            CaptionKeys { model: LanguageKeyboard.numpads[3] }

            PadKey {
                objectName: "enterKey"
                type: "second"
                text: qsTr("Ввод")
                onClicked: root.enterClicked()
            }
        }
    }

    component PadKey: VTKeyboardButton {
        Layout.preferredWidth: root.wrem
        Layout.preferredHeight: root.hrem
    }

    component CaptionKeys: Repeater {
        delegate: Component {
            PadKey {
                required property string modelData

                objectName: "key_" + modelData
                text: modelData
                onClicked: root.pressKeyboard(modelData)
            }
        }
    }
}

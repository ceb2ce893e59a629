import QtQuick
import QtQuick.Layouts
import vt4App
import "keyboardedit.js" as KeyboardEdit

// Full on-screen keyboard of four rows typing into `textInput` at `cursorPosition`.
// Its shift, caps lock, layout and mode live as long as the keyboard does.
Item {
    id: root

    required property var textInput
    required property int cursorPosition
    readonly property int wrem: Math.trunc((parent ? parent.width : 0) / 12)
    readonly property int hrem: Math.trunc(DpiSettings.scaling(55))
    property bool enableCaps: true
    property bool isUpper: false
    property bool isForeveUpper: false
    property string currentCode: LanguageKeyboard.defaultCode
    property bool isDig: false
    readonly property string currentKeyboard: root.isDig ? "dig" : root.currentCode

    signal enterClicked()

    function pressKeyboard(text) {
        root.textInput.insert(root.cursorPosition, text)
        if (root.isUpper)
            root.isUpper = false
    }

    function pressRemoveKyeboard() {
        KeyboardEdit.removeBefore(root.textInput, root.cursorPosition)
    }

    width: parent ? parent.width : 0
    height: column.height

    // A hidden keyboard (closed dialog) must not go on deleting.
    onVisibleChanged: if (!root.visible) repeatTimer.stop()

    QtObject {
        id: internal

        readonly property var rows: LanguageKeyboard.keyboards[root.currentKeyboard] || [[], [], []]
        readonly property bool upper: root.isForeveUpper || root.isUpper
        readonly property string capsIcon: root.isForeveUpper
                                           ? (Theme.isDark ? "qrc:/icons/caps-filled-line-white.svg" : "qrc:/icons/caps-filled-line-black.svg")
                                           : root.isUpper
                                             ? (Theme.isDark ? "qrc:/icons/caps-filled-white.svg" : "qrc:/icons/caps-filled-black.svg")
                                             : (Theme.isDark ? "qrc:/icons/caps-white.svg" : "qrc:/icons/caps-black.svg")
    }

    Timer {
        id: repeatTimer

        interval: 50
        repeat: true
        onTriggered: root.pressRemoveKyeboard()
    }

    Column {
        id: column

        width: root.width
        spacing: DpiSettings.scaling(5)

        RowLayout {
            width: column.width
            LetterKeys { model: internal.rows[0] }
        }

        RowLayout {
            width: column.width
            LetterKeys { model: internal.rows[1] }
        }

        RowLayout {
            width: column.width

            Key {
                objectName: "capsKey"
                visible: !root.isDig
                enabled: root.enableCaps
                Layout.preferredWidth: 1.3 * root.wrem
                icon: internal.capsIcon
                onClicked: {
                    if (root.isForeveUpper) {
                        root.isForeveUpper = false
                        root.isUpper = false
                    } else {
                        root.isUpper = !root.isUpper
                    }
                }
                onDoubleClicked: root.isForeveUpper = true
            }

            LetterKeys { model: internal.rows[2] }

            Key {
                objectName: "deleteKey"
                Layout.preferredWidth: 1.3 * root.wrem
                icon: Theme.isDark ? "qrc:/icons/delete-white.svg" : "qrc:/icons/delete-black.svg"
                onClicked: root.pressRemoveKyeboard()
                onPressAndHold: repeatTimer.start()
                onReleased: repeatTimer.stop()
            }
        }

        RowLayout {
            width: column.width

            Key {
                objectName: "modeKey"
                Layout.preferredWidth: root.wrem
                type: "second"
                text: root.isDig ? "AБВ" : "?123"
                onClicked: root.isDig = !root.isDig
            }

            Key {
                id: languageKey

                objectName: "languageKey"
                Layout.preferredWidth: root.wrem
                icon: "qrc:/icons/globe-gray.svg"
                onClicked: languagePopup.open()

                VTLanguagePopup {
                    id: languagePopup

                    objectName: "languagePopup"
                    x: 0
                    y: -languagePopup.height - DpiSettings.scaling(8)
                    model: LanguageKeyboard.availbaleCodes
                    onClicked: (code) => {
                        languagePopup.close()
                        root.currentCode = code
                    }
                }
            }

            Key {
                Layout.preferredWidth: root.wrem
                text: ","
                onClicked: root.pressKeyboard(",")
            }

            Key {
                objectName: "spaceKey"
                Layout.fillWidth: true
                icon: Theme.isDark ? "qrc:/icons/space-white.svg" : "qrc:/icons/space-black.svg"
                onClicked: root.pressKeyboard(" ")
            }

            Key {
                Layout.preferredWidth: root.wrem
                text: "."
                onClicked: root.pressKeyboard(".")
            }

            Key {
                objectName: "enterKey"
                Layout.preferredWidth: 2 * root.wrem
                type: "second"
                text: qsTr("Ввод")
                onClicked: root.enterClicked()
            }
        }
    }

    component Key: VTKeyboardButton {
        Layout.preferredHeight: root.hrem
    }

    // Keys of one layout row share the free width equally; the caption is what gets typed.
    component LetterKeys: Repeater {
        delegate: Component {
            Key {
                required property string modelData

                objectName: "key_" + modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: internal.upper ? modelData.toUpperCase() : modelData.toLowerCase()
                onClicked: root.pressKeyboard(text)
            }
        }
    }
}

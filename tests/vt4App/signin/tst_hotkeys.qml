import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The hot-key item: the key table of the keypad and the main keyboard, and the Backspace hold
// sequences, sent from C++ with the auto-repeat flag that the QML test API cannot set.
TestCase {
    id: testCase

    name: "HotKeys"
    width: 400
    height: 200
    visible: true
    when: windowShown

    readonly property var signalNames: ["numpadNumberKeyPressed", "keyZeroPressed", "keyPlusPressed", "keyMinusPressed",
        "keySlashPressed", "keyAsteriskPressed", "keyEnterPressed", "keyCommaPressed", "backSpaceToClosePressed",
        "backSpacePressed", "backSpaceReleased"]
    property var log: []

    HotKeys {
        id: hotKeys

        onNumpadNumberKeyPressed: function (number) { testCase.log.push("numpadNumberKeyPressed:" + number) }
        onKeyZeroPressed: testCase.log.push("keyZeroPressed")
        onKeyPlusPressed: testCase.log.push("keyPlusPressed")
        onKeyMinusPressed: testCase.log.push("keyMinusPressed")
        onKeySlashPressed: testCase.log.push("keySlashPressed")
        onKeyAsteriskPressed: testCase.log.push("keyAsteriskPressed")
        onKeyEnterPressed: testCase.log.push("keyEnterPressed")
        onKeyCommaPressed: testCase.log.push("keyCommaPressed")
        onBackSpaceToClosePressed: testCase.log.push("backSpaceToClosePressed")
        onBackSpacePressed: testCase.log.push("backSpacePressed")
        onBackSpaceReleased: testCase.log.push("backSpaceReleased")
    }

    TextField {
        id: field

        y: 100
    }

    function init() {
        hotKeys.backSpaceCount = 0
        hotKeys.forceActiveFocus()
        log = []
    }

    function send(key, modifiers, autoRepeat, release) {
        fixture.key(testCase.Window.window, key, modifiers, autoRepeat, release)
    }

    function press(key, modifiers) {
        send(key, modifiers, false, false)
        send(key, modifiers, false, true)
    }

    // A held Backspace: the first press, the auto-repeats, the physical release.
    function hold(repeats) {
        fixture.holdKey(testCase.Window.window, Qt.Key_Backspace, repeats)
    }

    function test_keys_data() {
        const K = Qt.KeypadModifier
        return [
            { tag: "keypad 5", key: Qt.Key_5, mods: K, out: ["numpadNumberKeyPressed:5"] },
            { tag: "keypad 1", key: Qt.Key_1, mods: K, out: ["numpadNumberKeyPressed:1"] },
            { tag: "keypad 9", key: Qt.Key_9, mods: K, out: ["numpadNumberKeyPressed:9"] },
            { tag: "keypad 0", key: Qt.Key_0, mods: K, out: ["keyZeroPressed"] },
            { tag: "keypad +", key: Qt.Key_Plus, mods: K, out: ["keyPlusPressed"] },
            { tag: "keypad -", key: Qt.Key_Minus, mods: K, out: ["keyMinusPressed"] },
            { tag: "keypad /", key: Qt.Key_Slash, mods: K, out: ["keySlashPressed"] },
            { tag: "keypad *", key: Qt.Key_Asterisk, mods: K, out: ["keyAsteriskPressed"] },
            { tag: "keypad .", key: Qt.Key_Period, mods: K, out: ["keyCommaPressed"] },
            { tag: "keypad Enter", key: Qt.Key_Enter, mods: K, out: ["keyEnterPressed"] },
            { tag: "keypad = (none)", key: Qt.Key_Equal, mods: K, out: [] },
            { tag: "keypad , (none)", key: Qt.Key_Comma, mods: K, out: [] },
            { tag: "keypad Return (none)", key: Qt.Key_Return, mods: K, out: [] },
            { tag: "keypad 5 with Num Lock off (none)", key: Qt.Key_Clear, mods: K, out: [] },
            { tag: "keypad Home with Num Lock off (none)", key: Qt.Key_Home, mods: K, out: [] },
            { tag: "main 7", key: Qt.Key_7, mods: 0, out: ["numpadNumberKeyPressed:7"] },
            { tag: "main 0", key: Qt.Key_0, mods: 0, out: ["keyZeroPressed"] },
            { tag: "main +", key: Qt.Key_Plus, mods: 0, out: ["keyPlusPressed"] },
            { tag: "main =", key: Qt.Key_Equal, mods: 0, out: ["keyPlusPressed"] },
            { tag: "main -", key: Qt.Key_Minus, mods: 0, out: ["keyMinusPressed"] },
            { tag: "main /", key: Qt.Key_Slash, mods: 0, out: ["keySlashPressed"] },
            { tag: "main Shift+8 as *", key: Qt.Key_Asterisk, mods: Qt.ShiftModifier, out: ["keyAsteriskPressed"] },
            { tag: "main Control+1", key: Qt.Key_1, mods: Qt.ControlModifier, out: ["numpadNumberKeyPressed:1"] },
            { tag: "main ,", key: Qt.Key_Comma, mods: 0, out: ["keyCommaPressed"] },
            { tag: "main .", key: Qt.Key_Period, mods: 0, out: ["keyCommaPressed"] },
            { tag: "main Enter", key: Qt.Key_Enter, mods: 0, out: ["keyEnterPressed"] },
            { tag: "main Return", key: Qt.Key_Return, mods: 0, out: ["keyEnterPressed"] },
            { tag: "main Backspace", key: Qt.Key_Backspace, mods: 0, out: ["backSpaceToClosePressed"] },
            { tag: "main letter (none)", key: Qt.Key_A, mods: 0, out: [] },
            { tag: "main Escape (none)", key: Qt.Key_Escape, mods: 0, out: [] },
        ]
    }

    function test_keys(data) {
        press(data.key, data.mods)
        compare(log, data.out)
        compare(hotKeys.backSpaceCount, 0)
    }

    function test_heldKeyRepeats() {
        send(Qt.Key_Plus, 0, false, false)
        send(Qt.Key_Plus, 0, true, false)
        send(Qt.Key_Plus, 0, true, false)
        send(Qt.Key_Plus, 0, false, true)
        compare(log, ["keyPlusPressed", "keyPlusPressed", "keyPlusPressed"])
    }

    function test_backspaceHolds() {
        hold(5)
        compare(log, ["backSpaceToClosePressed", "backSpacePressed"], "first hold")
        compare(hotKeys.backSpaceCount, 2)
        log = []
        hold(3)
        compare(log, ["backSpaceToClosePressed", "backSpaceReleased", "backSpaceReleased", "backSpaceReleased"],
                "second hold")
        compare(hotKeys.backSpaceCount, 0)
        log = []
        hold(2)
        compare(log, ["backSpaceToClosePressed", "backSpacePressed"], "and again from the start")
        compare(hotKeys.backSpaceCount, 2)
    }

    function test_shortPressBetweenHolds() {
        hold(4)
        compare(hotKeys.backSpaceCount, 2)
        log = []
        press(Qt.Key_Backspace, 0)
        compare(log, ["backSpaceToClosePressed"], "a short press emits only the close signal")
        compare(hotKeys.backSpaceCount, 0)
        log = []
        hold(2)
        compare(log, ["backSpaceToClosePressed", "backSpacePressed"], "the next hold starts the hints again")
        compare(hotKeys.backSpaceCount, 2)
    }

    function test_counterWhileHeld() {
        send(Qt.Key_Backspace, 0, false, false)
        send(Qt.Key_Backspace, 0, true, false)
        compare(hotKeys.backSpaceCount, 1)
        send(Qt.Key_Backspace, 0, true, true)
        compare(hotKeys.backSpaceCount, 1, "an auto-repeated release counts nothing")
        send(Qt.Key_Backspace, 0, true, false)
        compare(log, ["backSpaceToClosePressed", "backSpacePressed"], "nothing more while held")
        send(Qt.Key_Backspace, 0, false, true)
        compare(hotKeys.backSpaceCount, 2)
    }

    function test_focusedFieldTakesTheKeys() {
        field.forceActiveFocus()
        press(Qt.Key_5, Qt.KeypadModifier)
        press(Qt.Key_Enter, 0)
        hold(3)
        compare(log, [])
        compare(hotKeys.backSpaceCount, 0)
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// Keys, the on-screen keyboard and digit pads, and the language popup.
TestCase {
    id: testCase

    name: "Keyboard"
    width: 800
    height: 600
    visible: true
    when: windowShown

    Component {
        id: keyboardHost

        Item {
            property alias edit: edit
            property alias keyboard: keyboard

            width: 720
            height: 500

            TextArea {
                id: edit

                width: 300
                height: 40
            }

            VTVirtualKeyboard {
                id: keyboard

                y: 100
                textInput: edit
                cursorPosition: edit.cursorPosition
            }
        }
    }

    Component {
        id: padHost

        Item {
            property alias edit: edit
            property alias pad: pad

            width: 400
            height: 400

            TextArea {
                id: edit

                width: 300
                height: 40
            }

            VTVirtualNumpad {
                id: pad

                y: 60
                textInput: edit
                cursorPosition: edit.cursorPosition
            }
        }
    }

    Component {
        id: numpadComponent

        Numpad {}
    }

    Component {
        id: keyComponent

        VTKeyboardButton {
            width: 40
            height: 40
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function cleanup() {
        Theme.theme = "dark"
    }

    function press(item) {
        mousePress(item)
        mouseRelease(item)
    }

    function key(host, name) {
        const item = findChild(host, name)
        verify(item, name)
        return item
    }

    function test_keyDoublePress() {
        const button = createTemporaryObject(keyComponent, testCase, { type: "second" })
        const clicked = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" })
        const doubled = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "doubleClicked" })
        compare(button.color, Theme.colorBackgroundAdditive)
        mousePress(button)
        compare(clicked.count, 1, "acts when the press begins")
        compare(button.color, Theme.colorBrand)
        mouseMove(button, 100, 100, -1, Qt.LeftButton)
        compare(button.color, Theme.colorBackgroundAdditive)
        mouseRelease(button, 100, 100)
        clicked.clear()
        mouseDoubleClickSequence(button)
        compare(clicked.count, 2)
        compare(doubled.count, 1)
    }

    function test_capsShiftAndLock() {
        const host = createTemporaryObject(keyboardHost, testCase)
        const caps = key(host, "capsKey")
        press(caps)
        press(key(host, "key_Й"))
        press(key(host, "key_Ц"))
        compare(host.edit.text, "Йц")
        mouseDoubleClickSequence(caps)
        verify(host.keyboard.isForeveUpper)
        press(key(host, "key_Й"))
        press(key(host, "key_Ц"))
        compare(host.edit.text, "ЙцЙЦ")
        // A double press while locked leaves the lock on.
        mouseDoubleClickSequence(caps)
        verify(host.keyboard.isForeveUpper)
        press(caps)
        verify(!host.keyboard.isForeveUpper)
        verify(!host.keyboard.isUpper)
        press(key(host, "key_Й"))
        compare(host.edit.text, "ЙцЙЦй")
    }

    function test_spaceUsesUpShift() {
        const host = createTemporaryObject(keyboardHost, testCase)
        press(key(host, "capsKey"))
        press(key(host, "spaceKey"))
        press(key(host, "key_Й"))
        compare(host.edit.text, " й")
    }

    function test_inertCaps() {
        const host = createTemporaryObject(keyboardHost, testCase)
        host.keyboard.enableCaps = false
        press(key(host, "capsKey"))
        verify(!host.keyboard.isUpper)
        press(key(host, "key_Й"))
        compare(host.edit.text, "й")
    }

    function test_delete_data() {
        return [
            { tag: "atEnd", cursor: 3, text: "ab", position: 2 },
            { tag: "inside", cursor: 1, text: "bc", position: 0 },
            { tag: "atStart", cursor: 0, text: "abc", position: 0 }
        ]
    }

    function test_delete(data) {
        for (const host of [createTemporaryObject(keyboardHost, testCase), createTemporaryObject(padHost, testCase)]) {
            host.edit.text = "abc"
            host.edit.cursorPosition = data.cursor
            press(key(host, "deleteKey"))
            compare(host.edit.text, data.text)
            compare(host.edit.cursorPosition, data.position)
        }
    }

    function test_deleteTakesWholeSurrogatePair() {
        const host = createTemporaryObject(keyboardHost, testCase)
        host.edit.text = "a\u{1F600}"
        host.edit.cursorPosition = 3
        press(key(host, "deleteKey"))
        compare(host.edit.text, "a")
        compare(host.edit.cursorPosition, 1)
    }

    function test_deleteHoldRepeatsUntilRelease() {
        const host = createTemporaryObject(keyboardHost, testCase)
        host.edit.text = "x".repeat(400)
        host.edit.cursorPosition = 400
        const deleteKey = key(host, "deleteKey")
        mousePress(deleteKey)
        compare(host.edit.text.length, 399)
        tryVerify(() => host.edit.text.length < 397, 20000)
        mouseRelease(deleteKey)
        const left = host.edit.text.length
        wait(200)
        compare(host.edit.text.length, left)
    }

    function test_modeAndLanguage() {
        const host = createTemporaryObject(keyboardHost, testCase)
        const mode = key(host, "modeKey")
        compare(mode.text, "?123")
        press(mode)
        compare(mode.text, "AБВ")
        compare(host.keyboard.currentKeyboard, "dig")
        verify(!key(host, "capsKey").visible)
        press(key(host, "languageKey"))
        const popup = key(host, "languagePopup")
        verify(popup.visible)
        compare(popup.height, 50)
        // Choosing a language while symbols show changes nothing until letters return.
        popup.clicked("en-US")
        verify(!popup.visible)
        compare(host.keyboard.currentCode, "en-US")
        compare(host.keyboard.currentKeyboard, "dig")
        press(mode)
        compare(host.keyboard.currentKeyboard, "en-US")
        // The rebuilt row is laid out on the next polish.
        tryVerify(() => key(host, "key_p").x > key(host, "key_q").x)
        press(key(host, "key_q"))
        compare(host.edit.text, "q")
    }

    function test_enterOnlyEmits() {
        const host = createTemporaryObject(keyboardHost, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: host.keyboard, signalName: "enterClicked" })
        press(key(host, "enterKey"))
        compare(spy.count, 1)
        compare(host.edit.text, "")
    }

    function test_padKeysInsertAtCursor() {
        const host = createTemporaryObject(padHost, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: host.pad, signalName: "enterClicked" })
        host.edit.text = "12"
        host.edit.cursorPosition = 1
        function caption(text) {
            return key(host, "key_" + text)
        }
        mousePress(caption("5"))
        compare(host.edit.text, "152", "inserted on press")
        mouseRelease(caption("5"))
        press(caption("-"))
        press(caption(","))
        compare(host.edit.text, "15-,2")
        press(key(host, "enterKey"))
        compare(spy.count, 1)
        compare(host.edit.text, "15-,2")
    }

    function test_numpadReleaseInside() {
        const pad = createTemporaryObject(numpadComponent, testCase)
        compare(pad.implicitWidth, 240)
        compare(pad.implicitHeight, 328)
        const spy = createTemporaryObject(spyComponent, testCase, { target: pad, signalName: "numpadClicked" })
        const seven = key(pad, "digit_7")
        mousePress(seven)
        compare(seven.border.color, Theme.colorBrand)
        tryCompare(seven, "color", Theme.colorBrand)
        compare(spy.count, 0)
        mouseRelease(seven)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 7)
        compare(typeof spy.signalArguments[0][0], "number")
        press(key(pad, "digit_0"))
        compare(spy.signalArguments[1][0], 0)
        // Slid off before release: nothing.
        mousePress(seven)
        mouseMove(seven, 200, 200, -1, Qt.LeftButton)
        mouseRelease(seven, 200, 200)
        compare(spy.count, 2)
    }

    function test_numpadHiddenKeys() {
        const pad = createTemporaryObject(numpadComponent, testCase, { enableComma: false, enableDeleted: false })
        const comma = createTemporaryObject(spyComponent, testCase, { target: pad, signalName: "commaClicked" })
        const del = createTemporaryObject(spyComponent, testCase, { target: pad, signalName: "deleteClicked" })
        const cell = key(pad, "commaCell")
        press(cell)
        compare(comma.count, 0)
        verify(!key(pad, "commaKey").visible)
        // "0" keeps the middle column.
        compare(key(pad, "digit_0").x, key(pad, "digit_8").x)
        verify(!key(pad, "deleteKey").visible)
        compare(del.count, 0)
        pad.enableComma = true
        press(key(pad, "commaKey"))
        compare(comma.count, 1)
    }

    function test_languagePopupLines() {
        const host = createTemporaryObject(keyboardHost, testCase)
        press(key(host, "languageKey"))
        const popup = key(host, "languagePopup")
        const spy = createTemporaryObject(spyComponent, testCase, { target: popup, signalName: "clicked" })
        compare(popup.width, 150)
        const column = popup.contentItem.contentItem.children[0]
        const english = column.children[1]
        compare(english.text, "English")
        // Slid off: nothing; a click reports the code and leaves closing to the user.
        mousePress(english)
        mouseMove(english, 300, 300, -1, Qt.LeftButton)
        mouseRelease(english, 300, 300)
        compare(spy.count, 0)
        popup.clicked.disconnect(popup.close)
        press(english)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "en-US")
        compare(host.keyboard.currentCode, "en-US")
    }
}

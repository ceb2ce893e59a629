import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// Menu popup, status dialog, footer and the keyboard dialog.
TestCase {
    id: testCase

    name: "Dialogs"
    width: 900
    height: 800
    visible: true
    when: windowShown

    Component {
        id: popupHost

        Item {
            property alias popup: popup

            width: 400
            height: 60

            VTPopup {
                id: popup

                y: 60
                model: [
                    { type: "support", icon: "qrc:/icons/close-gray.svg", text: "Техническая поддержка" },
                    { type: "settings", icon: "qrc:/icons/close-gray.svg", text: "Настройки", points: 2 },
                    { type: "package", icon: "qrc:/icons/close-gray.svg", text: "Экран сборки" }
                ]
            }
        }
    }

    Component {
        id: statusComponent

        StatusDialog {}
    }

    Component {
        id: shiftComponent

        GeneralShiftClosedDialog {}
    }

    Component {
        id: helpComponent

        HelpPopup {}
    }

    Component {
        id: footerHost

        Item {
            property alias footer: footer

            width: 384
            height: 72

            DialogFooter {
                id: footer
            }
        }
    }

    Component {
        id: dialogHost

        Item {
            property alias field: field
            property alias digits: digits
            property alias dialog: dialog

            anchors.fill: parent

            TextField {
                id: field

                text: "abc"
            }

            TextField {
                id: digits

                y: 50
                text: "12"
                inputMethodHints: Qt.ImhDigitsOnly
            }

            VTKeyboardDialog {
                id: dialog

                backgroundItem: testCase
            }
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    // Releases where the press was, also when the press closed the dialog holding the key.
    function press(item) {
        const point = item.mapToItem(testCase, item.width / 2, item.height / 2)
        mousePress(item)
        mouseRelease(testCase, point.x, point.y)
    }

    // VTPopup

    function test_popupNext() {
        const host = createTemporaryObject(popupHost, testCase)
        const popup = host.popup
        popup.next()
        compare(popup.selected, -1, "closed: unchanged")
        popup.open()
        const seen = []
        for (let i = 0; i < 4; ++i) {
            popup.next()
            seen.push(popup.selected)
        }
        compare(seen, [0, 1, 2, 0])
        popup.close()
        compare(popup.selected, -1)
        popup.open()
        compare(popup.selected, -1)
    }

    // WCAG contrast of two opaque colours.
    function contrast(a, b) {
        const channel = (c) => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
        const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        const la = luminance(a)
        const lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // The chosen row's icon stands on the brand tile: in the light palette, whose icons are
    // grey, it is drawn in a colour that reads there; the dark palette keeps its white icons.
    function test_popupChosenIconReadsOnTheBrandTile_data() {
        return [
            { tag: "light", theme: "light", tinted: true },
            { tag: "dark", theme: "dark", tinted: false }
        ]
    }

    function test_popupChosenIconReadsOnTheBrandTile(data) {
        Theme.theme = data.theme
        try {
            const host = createTemporaryObject(popupHost, testCase)
            const popup = host.popup
            popup.open()
            tryCompare(popup, "opened", true)
            popup.next()
            const tints = []
            const collect = (item) => {
                if (item.objectName === "activeIconTint")
                    tints.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    collect(item.children[i])
            }
            collect(popup.contentItem)
            compare(tints.length, 3)
            compare(tints[0].visible, data.tinted)
            verify(!tints[1].visible)
            if (data.tinted)
                verify(contrast(tints[0].color, Theme.colorBrand) >= 4.5, "contrast " + contrast(tints[0].color, Theme.colorBrand))
        } finally {
            Theme.theme = "dark"
        }
    }

    function test_popupEnter() {
        const host = createTemporaryObject(popupHost, testCase)
        const popup = host.popup
        const spy = createTemporaryObject(spyComponent, testCase, { target: popup, signalName: "clicked" })
        popup.open()
        popup.keyEnterPressed()
        compare(spy.count, 0)
        popup.next()
        popup.next()
        popup.keyEnterPressed()
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "settings")
        verify(popup.visible, "the owner closes it")
        popup.selected = 7
        popup.keyEnterPressed()
        compare(spy.count, 1)
    }

    function test_popupEscapeAndOutsidePress() {
        const host = createTemporaryObject(popupHost, testCase)
        const popup = host.popup
        popup.open()
        keyClick(Qt.Key_Escape)
        verify(popup.visible)
        mouseClick(testCase, 10, 10)
        verify(popup.visible, "a press on the parent leaves it open")
        mouseClick(testCase, 850, 750)
        verify(!popup.visible)
    }

    // StatusDialog

    function icon(dialog) {
        return findChild(dialog.contentItem, "statusIcon")
    }

    function test_statusShowPicksIcon_data() {
        return [
            { tag: "omitted", args: ["Ошибка", "Текст"], icon: "qrc:/icons/attention-red.svg", isError: true },
            { tag: "false", args: ["Готово", "Текст", false], icon: "qrc:/icons/attention-green.svg", isError: false },
            { tag: "true", args: ["Ошибка", "", true], icon: "qrc:/icons/attention-red.svg", isError: true }
        ]
    }

    function test_statusShowPicksIcon(data) {
        const dialog = createTemporaryObject(statusComponent, testCase)
        dialog.show.apply(dialog, data.args)
        verify(dialog.visible)
        compare(dialog.isError, data.isError)
        compare(dialog.text, data.args[0])
        compare(icon(dialog).source, Qt.resolvedUrl(data.icon))
    }

    function test_statusStaysOpen() {
        const dialog = createTemporaryObject(statusComponent, testCase)
        const accepted = createTemporaryObject(spyComponent, testCase, { target: dialog, signalName: "accepted" })
        const rejected = createTemporaryObject(spyComponent, testCase, { target: dialog, signalName: "rejected" })
        dialog.show("Ошибка", "")
        keyClick(Qt.Key_Escape)
        mouseClick(testCase, 5, 5)
        verify(dialog.visible)
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
        compare(accepted.count, 1)
        mouseClick(findChild(dialog.contentItem, "rejectButton"))
        compare(rejected.count, 1)
        verify(dialog.visible, "the owner closes it")
        compare(dialog.width, 384)
    }

    function test_escapeClosesNoneOfThese_data() {
        return [
            { tag: "StatusDialog", component: statusComponent },
            { tag: "GeneralShiftClosedDialog", component: shiftComponent },
            { tag: "HelpPopup", component: helpComponent }
        ]
    }

    function test_escapeClosesNoneOfThese(data) {
        const overlay = createTemporaryObject(data.component, testCase)
        overlay.open()
        keyClick(Qt.Key_Escape)
        mouseClick(testCase, 5, 5)
        verify(overlay.visible)
    }

    function test_helpPopupClosesWithItsButton() {
        const popup = createTemporaryObject(helpComponent, testCase)
        popup.open()
        mouseClick(findChild(popup.contentItem, "closeButton"))
        verify(!popup.visible)
    }

    function test_statusDisabledAccept() {
        const dialog = createTemporaryObject(statusComponent, testCase, { enableAccept: false })
        const accepted = createTemporaryObject(spyComponent, testCase, { target: dialog, signalName: "accepted" })
        dialog.open()
        const accept = findChild(dialog.contentItem, "acceptButton")
        verify(!accept.enabled)
        mouseClick(accept)
        compare(accepted.count, 0)
    }

    function test_footerButtons_data() {
        return [
            { tag: "withReject", visibleReject: true, fullWidth: false },
            { tag: "acceptOnly", visibleReject: false, fullWidth: true }
        ]
    }

    function test_footerButtons(data) {
        const host = createTemporaryObject(footerHost, testCase)
        const footer = host.footer
        footer.visibleReject = data.visibleReject
        const accept = findChild(footer, "acceptButton")
        const reject = findChild(footer, "rejectButton")
        compare(reject.visible, data.visibleReject)
        compare(reject.text, "Отмена")
        compare(accept.text, "Продолжить")
        compare(accept.height, 40, "size s")
        if (data.fullWidth)
            compare(accept.width, footer.width - 48)
        else
            compare(accept.width, accept.contentWidth)
        compare(accept.x + accept.width, footer.width - 24)
        compare(footer.height, 72)
    }

    function test_footerKeepsNaturalWidthWhenAsked() {
        const host = createTemporaryObject(footerHost, testCase)
        host.footer.visibleReject = false
        host.footer.fullWidthAccept = false
        const accept = findChild(host.footer, "acceptButton")
        compare(accept.width, accept.contentWidth)
    }

    // VTKeyboardDialog

    function openFor(host, field) {
        host.dialog.textInput = field
        host.dialog.open()
        verify(host.dialog.visible)
        // The rows are laid out on the next polish.
        const keys = findChild(host.dialog.contentItem, field.inputMethodHints === Qt.ImhDigitsOnly ? "numpad" : "keyboard")
        tryVerify(() => keys.height > 0 && keys.y > 0)
    }

    function keyboardKey(host, name) {
        const keyboard = findChild(host.dialog.contentItem, "keyboard")
        const item = findChild(keyboard, name)
        verify(item, name)
        return item
    }

    function test_dialogEnterWritesBack() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.field)
        compare(host.dialog.keyboardArea.text, "abc")
        compare(host.dialog.keyboardArea.cursorPosition, 3)
        press(keyboardKey(host, "key_Й"))
        press(keyboardKey(host, "enterKey"))
        verify(!host.dialog.visible)
        compare(host.field.text, "abcй")
        verify(!host.field.focus)
    }

    function test_dialogHideDropsEdit() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.field)
        press(keyboardKey(host, "deleteKey"))
        compare(host.dialog.keyboardArea.text, "ab")
        mouseClick(findChild(host.dialog.contentItem, "hideArea"))
        verify(!host.dialog.visible)
        compare(host.field.text, "abc")
        // The next opening starts again from the field's own text.
        openFor(host, host.field)
        compare(host.dialog.keyboardArea.text, "abc")
        compare(host.dialog.keyboardArea.cursorPosition, 3)
    }

    function test_dialogTapAboveDropsEdit() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.field)
        press(keyboardKey(host, "key_Й"))
        mouseClick(findChild(host.dialog.contentItem, "outsideArea"))
        verify(!host.dialog.visible)
        compare(host.field.text, "abc")
    }

    function test_dialogEscapeClosesWithoutWriting() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.field)
        press(keyboardKey(host, "key_Й"))
        keyClick(Qt.Key_Escape)
        verify(!host.dialog.visible)
        compare(host.field.text, "abc")
    }

    function test_dialogLoadsOnEveryAssignment() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.field)
        press(keyboardKey(host, "key_Й"))
        // The same field assigned again reloads its text.
        host.dialog.textInput = host.field
        compare(host.dialog.keyboardArea.text, "abc")
        host.dialog.textInput = host.digits
        compare(host.dialog.keyboardArea.text, "12")
        compare(host.dialog.keyboardArea.cursorPosition, 2)
    }

    function test_dialogPadOrKeyboard_data() {
        return [
            { tag: "digitsOnly", hints: Qt.ImhDigitsOnly, pad: true, caps: true, lock: false },
            { tag: "digitsAndMore", hints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText, pad: false, caps: true, lock: false },
            { tag: "upperOnly", hints: Qt.ImhUppercaseOnly, pad: false, caps: false, lock: true },
            { tag: "lowerOnly", hints: Qt.ImhLowercaseOnly, pad: false, caps: false, lock: false },
            { tag: "none", hints: Qt.ImhNone, pad: false, caps: true, lock: false }
        ]
    }

    function test_dialogPadOrKeyboard(data) {
        const host = createTemporaryObject(dialogHost, testCase)
        host.field.inputMethodHints = data.hints
        openFor(host, host.field)
        const keyboard = findChild(host.dialog.contentItem, "keyboard")
        const pad = findChild(host.dialog.contentItem, "numpad")
        compare(pad.visible, data.pad)
        compare(keyboard.visible, !data.pad)
        compare(keyboard.enableCaps, data.caps)
        compare(keyboard.isForeveUpper, data.lock)
        if (!data.pad) {
            press(keyboardKey(host, "key_Й"))
            compare(host.dialog.keyboardArea.text, data.lock ? "abcЙ" : "abcй")
        }
    }

    // The caps key may write the lock flag; the next field's hints still reach it.
    function test_dialogHintsReachLockAfterCapsUse() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.field)
        const keyboard = findChild(host.dialog.contentItem, "keyboard")
        mouseDoubleClickSequence(keyboardKey(host, "capsKey"))
        press(keyboardKey(host, "capsKey"))
        verify(!keyboard.isForeveUpper)
        host.digits.inputMethodHints = Qt.ImhUppercaseOnly
        host.dialog.textInput = host.digits
        verify(keyboard.isForeveUpper)
    }

    function test_dialogPadEnterWritesBack() {
        const host = createTemporaryObject(dialogHost, testCase)
        openFor(host, host.digits)
        const pad = findChild(host.dialog.contentItem, "numpad")
        press(findChild(pad, "key_5"))
        press(findChild(pad, "enterKey"))
        compare(host.digits.text, "125")
    }

    function test_deleteHoldStopsWhenDialogCloses() {
        const host = createTemporaryObject(dialogHost, testCase)
        host.field.text = "y".repeat(400)
        openFor(host, host.field)
        const deleteKey = keyboardKey(host, "deleteKey")
        const point = deleteKey.mapToItem(testCase, deleteKey.width / 2, deleteKey.height / 2)
        mousePress(deleteKey)
        tryVerify(() => host.dialog.keyboardArea.text.length < 397, 20000)
        host.dialog.close()
        const left = host.dialog.keyboardArea.text.length
        wait(200)
        compare(host.dialog.keyboardArea.text.length, left)
        mouseRelease(testCase, point.x, point.y)
    }

    function test_keyboardStateKeptAcrossOpenings() {
        const host = createTemporaryObject(dialogHost, testCase)
        const keyboard = findChild(host.dialog.contentItem, "keyboard")
        openFor(host, host.field)
        keyboard.currentCode = "en-US"
        host.dialog.dismiss()
        openFor(host, host.digits)
        host.digits.inputMethodHints = Qt.ImhNone
        openFor(host, host.field)
        compare(keyboard.currentKeyboard, "en-US")
    }
}

import QtQuick
import QtTest
import vt4App

// Text field, text area, cursor and the PIN input.
TestCase {
    id: testCase

    name: "Fields"
    width: 500
    height: 400
    visible: true
    when: windowShown

    Component {
        id: inputComponent

        VTTextInput {}
    }

    Component {
        id: areaComponent

        VTTextArea {}
    }

    Component {
        id: otpComponent

        VTOTPInput {}
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function cleanup() {
        Theme.theme = "dark"
    }

    function background(input) {
        return input.textField.background
    }

    function footerLabel(input) {
        return input.children[2]
    }

    function test_headerOfSpacesCollapses() {
        const input = createTemporaryObject(inputComponent, testCase, { headerText: "   ", text: "  " })
        compare(input.headerLabel.height, 0)
        verify(input.isEmpty)
        input.headerText = "Домен"
        compare(input.headerLabel.height, 24)
        const area = createTemporaryObject(areaComponent, testCase, { headerText: "  " })
        compare(area.headerLabel.height, 0)
    }

    function test_errorShowsAndTypingClearsIt() {
        const input = createTemporaryObject(inputComponent, testCase, { footerText: "Введите домен" })
        input.isError = true
        compare(background(input).border.width, 1)
        compare(background(input).border.color, Theme.colorRed)
        compare(footerLabel(input).height, 16)
        verify(footerLabel(input).visible)
        input.textField.forceActiveFocus()
        keyClick(Qt.Key_A)
        compare(input.text, "a")
        verify(!input.isError)
        compare(footerLabel(input).height, 0)
        // Still focused: the border stays, now in the brand colour.
        compare(background(input).border.color, Theme.colorBrand)
    }

    function test_focusBorderAndCursor() {
        const input = createTemporaryObject(inputComponent, testCase)
        compare(background(input).border.width, 0)
        input.textField.forceActiveFocus()
        compare(background(input).border.width, 1)
        compare(background(input).border.color, Theme.colorBrand)
        const cursor = input.textField.cursorDelegate ? findCursor(input.textField) : null
        verify(cursor)
        tryCompare(cursor, "visible", true, 20000)
        compare(cursor.color, Theme.colorBrand)
        input.isError = true
        compare(cursor.color, Theme.colorRed)
        input.textField.focus = false
        testCase.forceActiveFocus()
        compare(background(input).border.width, 1, "error keeps the border")
        input.isError = false
        compare(background(input).border.width, 0)
        tryCompare(cursor, "visible", false, 20000)
    }

    function findCursor(field) {
        for (let i = 0; i < field.children.length; ++i) {
            const child = field.children[i]
            if (child.isError !== undefined && child.width === 1)
                return child
        }
        return null
    }

    function test_padding_data() {
        return [
            { tag: "none", props: {}, left: 12, right: 12 },
            { tag: "beforeIcon", props: { beforeIcon: "qrc:/icons/close-gray.svg" }, left: 48, right: 12 },
            { tag: "afterText", props: { afterText: "₽" }, left: 12, right: 48 },
            { tag: "afterIconAndText", props: { afterIcon: "qrc:/icons/close-gray.svg", afterText: "₽" }, left: 12, right: 48 }
        ]
    }

    function test_padding(data) {
        const input = createTemporaryObject(inputComponent, testCase, data.props)
        compare(input.textField.leftPadding, data.left)
        compare(input.textField.rightPadding, data.right)
    }

    function test_iconClicks() {
        const input = createTemporaryObject(inputComponent, testCase, {
            beforeIcon: "qrc:/icons/close-gray.svg", afterIcon: "qrc:/icons/close-gray.svg"
        })
        const before = createTemporaryObject(spyComponent, testCase, { target: input, signalName: "beforeIconClicked" })
        const after = createTemporaryObject(spyComponent, testCase, { target: input, signalName: "afterIconClicked" })
        mouseClick(findChild(input, "beforeIconArea"))
        mouseClick(findChild(input, "afterIconArea"))
        compare(before.count, 1)
        compare(after.count, 1)
    }

    // With a text on the right the icon is neither shown nor clickable.
    function test_afterTextWinsOverIcon() {
        const input = createTemporaryObject(inputComponent, testCase, {
            afterIcon: "qrc:/icons/close-gray.svg", afterText: "₽"
        })
        compare(findChild(input, "afterIconArea"), null)
        compare(findChild(input, "afterSlot").item.text, "₽")
    }

    function test_leftSlot_data() {
        return [
            { tag: "emptyIcon", icon: "", custom: false, loaded: false },
            { tag: "icon", icon: "qrc:/icons/close-gray.svg", custom: false, loaded: true },
            { tag: "customWithoutIcon", icon: "", custom: true, loaded: true }
        ]
    }

    Component {
        id: customLeft

        Rectangle {
            objectName: "custom"
            width: 10
            height: 10
        }
    }

    function test_leftSlot(data) {
        const input = createTemporaryObject(inputComponent, testCase, { beforeIcon: data.icon })
        if (data.custom)
            input.beforeComponent = customLeft
        const slot = findChild(input, "beforeSlot")
        compare(slot.item !== null, data.loaded)
        if (data.custom) {
            compare(slot.item.objectName, "custom")
            compare(input.textField.leftPadding, 12)
        }
    }

    function test_resetClearsTextAndError() {
        const input = createTemporaryObject(inputComponent, testCase, { text: "abc" })
        input.isError = true
        input.reset()
        compare(input.text, "")
        verify(!input.isError)
        const area = createTemporaryObject(areaComponent, testCase, { text: "x\ny" })
        area.clearArea()
        compare(area.text, "")
    }

    // PIN input.

    function boxes(otp) {
        const result = []
        for (let i = 0; i < otp.children.length; ++i)
            if (otp.children[i].entry !== undefined)
                result.push(otp.children[i])
        return result
    }

    function test_pinDigitMasksAfterInterval() {
        const otp = createTemporaryObject(otpComponent, testCase, { maskInterval: 100 })
        otp.addLetter(1)
        const box = boxes(otp)
        compare(box[0].text, "1")
        compare(otp.password, "1")
        compare(box[1].background.border.width, 1)
        compare(box[1].background.border.color, Theme.colorBrand)
        compare(box[0].background.border.width, 0)
        tryCompare(box[0], "text", "•", 20000)
    }

    function test_pinNextDigitMasksAtOnce() {
        const otp = createTemporaryObject(otpComponent, testCase, { maskInterval: 60000 })
        otp.addLetter("1")
        otp.addLetter("2")
        const box = boxes(otp)
        compare(box[0].text, "•")
        compare(box[1].text, "2")
    }

    function test_pinFilledOnceThenAgainWhenFull() {
        const otp = createTemporaryObject(otpComponent, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: otp, signalName: "filled" })
        for (const digit of [1, 2, 3])
            otp.addLetter(digit)
        compare(spy.count, 0)
        otp.addLetter(4)
        compare(spy.count, 1)
        verify(otp.isFull())
        otp.addLetter(5)
        compare(otp.password, "1234")
        compare(otp.model.length, 4)
        compare(spy.count, 2)
        // No box is outlined on a full input.
        verify(boxes(otp).every(box => box.background.border.width === 0))
    }

    function test_pinPop() {
        const otp = createTemporaryObject(otpComponent, testCase)
        otp.popLetter()
        compare(otp.password, "")
        verify(boxes(otp).every(box => box.background.border.width === 0))
        otp.addLetter(1)
        otp.addLetter(2)
        otp.popLetter()
        compare(otp.password, "1")
        compare(boxes(otp)[1].text, "")
        compare(boxes(otp)[1].background.border.width, 1)
    }

    function test_pinResetDuringClearDisplay() {
        const otp = createTemporaryObject(otpComponent, testCase, { maskInterval: 100 })
        otp.addLetter(7)
        otp.reset()
        compare(otp.password, "")
        compare(otp.model.length, 0)
        wait(200)
        verify(boxes(otp).every(box => box.text === ""))
        // A digit entered after the reset gets its own full interval.
        otp.addLetter(8)
        compare(boxes(otp)[0].text, "8")
    }

    function test_pinErrorAndLength() {
        const otp = createTemporaryObject(otpComponent, testCase, { isError: true })
        compare(boxes(otp).length, 4)
        verify(boxes(otp).every(box => box.background.border.width === 1
                                      && box.background.border.color === Theme.colorRed))
        otp.length = 6
        const spy = createTemporaryObject(spyComponent, testCase, { target: otp, signalName: "filled" })
        compare(boxes(otp).length, 6)
        for (let i = 0; i < 6; ++i)
            otp.addLetter(i)
        compare(spy.count, 1)
        compare(otp.password, "012345")
    }
}

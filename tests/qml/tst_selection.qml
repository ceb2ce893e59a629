import QtQuick
import QtTest
import vt4App

// Combo box, radio button, switch and the toolbar.
TestCase {
    id: testCase

    name: "Selection"
    width: 600
    height: 500
    visible: true
    when: windowShown

    Component {
        id: comboComponent

        VTComboBox {
            model: ["Debug", "Info", "Warning", "Critical", "Fatal"]
        }
    }

    Component {
        id: radioComponent

        VTRadioButton {
            width: 200
            height: 40
            text: "Русский"
        }
    }

    Component {
        id: switchComponent

        VTSwitch {
            text: "Использовать https"
        }
    }

    Component {
        id: toolBarComponent

        VTToolBar {
            width: 475
            model: [
                { name: "Все заказы", number: 3, type: "allOrders" },
                { name: "Готовы", number: 1, type: "readyOrders" },
                { name: "Готовятся", number: 2, type: "currentOrders" }
            ]
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function cleanup() {
        Theme.theme = "dark"
    }

    function test_comboReportsRow() {
        const combo = createTemporaryObject(comboComponent, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: combo, signalName: "activated" })
        compare(combo.currentIndex, 0)
        compare(combo.displayText, "Debug")
        compare(combo.indicator.rotation, 0)
        mouseClick(combo)
        verify(combo.popup.visible)
        const list = combo.popup.contentItem
        tryVerify(() => list.itemAtIndex(2) !== null)
        const current = list.itemAtIndex(0)
        compare(current.isCurrentIndex, true)
        compare(current.background.color, Theme.colorGreen)
        compare(list.itemAtIndex(2).text, "Warning")
        mouseClick(list.itemAtIndex(2))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        compare(combo.currentIndex, 2)
        compare(combo.displayText, "Warning")
        tryCompare(combo.popup, "visible", false)
    }

    function test_comboErrorBorder() {
        const combo = createTemporaryObject(comboComponent, testCase)
        compare(combo.background.border.width, 0)
        combo.isError = true
        compare(combo.background.border.width, 1)
        compare(combo.background.border.color, Theme.colorRed)
    }

    function test_comboListHeight_data() {
        return [
            { tag: "shortList", popupHeight: 1000, expected: 5 * 48 },
            { tag: "capped", popupHeight: 100, expected: 100 }
        ]
    }

    function test_comboListHeight(data) {
        const combo = createTemporaryObject(comboComponent, testCase, { popupHeight: data.popupHeight })
        combo.popup.open()
        const list = combo.popup.contentItem
        tryCompare(list, "height", data.expected)
        compare(combo.popup.height, data.expected)
    }

    function test_radioClickNeverChecksItself() {
        const radio = createTemporaryObject(radioComponent, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: radio, signalName: "clicked" })
        mouseClick(radio)
        compare(spy.count, 1)
        verify(!radio.checked)
        radio.checked = true
        mouseClick(radio)
        compare(spy.count, 2)
        verify(radio.checked)
        compare(radio.indicator.border.color, Theme.colorGreen)
    }

    function test_radioMirror_data() {
        return [
            { tag: "normal", mirror: false },
            { tag: "mirror", mirror: true }
        ]
    }

    function test_radioMirror(data) {
        const radio = createTemporaryObject(radioComponent, testCase, { mirror: data.mirror })
        const ring = radio.indicator
        compare(ring.x, data.mirror ? 0 : radio.width - ring.width)
        compare(radio.contentItem.leftPadding, data.mirror ? ring.width + radio.spacing : 0)
        compare(radio.contentItem.rightPadding, data.mirror ? 0 : ring.width + radio.spacing)
    }

    function test_switchTogglesTwice() {
        const sw = createTemporaryObject(switchComponent, testCase)
        const knob = findChild(sw.indicator, "knob")
        mouseClick(sw.indicator)
        verify(sw.checked)
        compare(sw.indicator.color, Theme.colorGreen)
        tryCompare(knob, "x", sw.indicator.width - knob.width - 2)
        mouseClick(sw.indicator)
        verify(!sw.checked)
        compare(sw.indicator.color, Theme.colorIconSecondary)
        tryCompare(knob, "x", 2)
    }

    // Toolbar

    function segment(bar, index) {
        return bar.contentItem.itemAtIndex(index)
    }

    function test_toolBarStepsAndWraps() {
        const bar = createTemporaryObject(toolBarComponent, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: bar, signalName: "clicked" })
        compare(bar.currentIndex, 0)
        bar.moveCurrentIndex()
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 1)
        bar.currentIndex = 2
        compare(spy.count, 1, "setting the index emits nothing")
        bar.moveCurrentIndex()
        compare(spy.count, 3)
        compare(spy.signalArguments[1][0], -1)
        compare(spy.signalArguments[2][0], 0)
        compare(bar.currentIndex, 0)
    }

    function test_toolBarClickEmitsBeforeIndexChange() {
        const bar = createTemporaryObject(toolBarComponent, testCase)
        let indexAtSignal = -2
        bar.clicked.connect(() => { indexAtSignal = bar.currentIndex })
        tryVerify(() => segment(bar, 2) !== null)
        mouseClick(segment(bar, 2))
        compare(indexAtSignal, 0)
        compare(bar.currentIndex, 2)
        // The current segment clicked again reports its index again.
        const spy = createTemporaryObject(spyComponent, testCase, { target: bar, signalName: "clicked" })
        mouseClick(segment(bar, 2))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        compare(bar.currentIndex, 2)
    }

    function test_toolBarSegmentsAndHighlight() {
        const bar = createTemporaryObject(toolBarComponent, testCase)
        const highlight = findChild(bar.background, "highlight")
        tryVerify(() => segment(bar, 2) !== null)
        for (let i = 0; i < 3; ++i)
            compare(segment(bar, i).implicitWidth, 475 / 3)
        tryCompare(highlight, "width", 475 / 3)
        bar.currentIndex = 2
        tryCompare(highlight, "x", segment(bar, 2).x)
        compare(highlight.color, Theme.colorBrand)
        Theme.theme = "light"
        compare(highlight.color, Theme.colorBrand)
    }

    function test_toolBarBadgeHoldsItsCount_data() {
        return [
            { tag: "oneDigit", number: "7", round: true },
            { tag: "twoDigits", number: "42", round: undefined },
            { tag: "threeDigits", number: "997", round: false },
            { tag: "fourDigits", number: "1000", round: false }
        ]
    }

    function test_toolBarBadgeHoldsItsCount(data) {
        const bar = createTemporaryObject(toolBarComponent, testCase, {
            model: [
                { name: "Все заказы", number: data.number },
                { name: "Готовы", number: data.number },
                { name: "Готовятся", number: data.number }
            ]
        })
        tryVerify(() => segment(bar, 2) !== null)
        for (let i = 0; i < 3; ++i) {
            const seg = segment(bar, i)
            const badge = findChild(seg, "badge")
            const count = badge.children[0]
            compare(count.text, data.number)
            verify(count.x >= 0 && count.x + count.width <= badge.width,
                   "the count " + data.number + " stays inside its badge")
            compare(badge.height, 20)
            verify(badge.width >= badge.height)
            if (data.round !== undefined)
                compare(badge.width === badge.height, data.round)
            compare(badge.radius, badge.height / 2)
            // Name and badge stay within their own segment.
            const right = badge.mapToItem(seg, badge.width, 0).x
            verify(right <= seg.width, "badge ends at " + right + " within " + seg.width)
        }
    }

    function test_toolBarModelDefaultsAndEmpty() {
        const bar = createTemporaryObject(toolBarComponent, testCase, { model: undefined })
        bar.model = []
        compare(bar.currentIndex, -1)
        bar.model = [{ name: "a", number: 0 }]
        compare(bar.currentIndex, 0)
    }
}

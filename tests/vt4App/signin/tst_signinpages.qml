import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The loading and lock pages on the real core, in a stack of their own. The PINs are checked by
// the core's PIN flow against the seeded staff: Анна 1111, Борис 1230.
TestCase {
    id: testCase

    name: "SignInPages"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: hostComponent

        Item {
            property alias stack: stack
            property alias loading: loading
            property alias block: block
            property alias other: other

            width: testCase.width
            height: testCase.height

            StackView {
                id: stack

                anchors.fill: parent
                initialItem: other
            }

            IPage {
                id: other

                visible: false
            }

            LoadingPage {
                id: loading

                visible: false
            }

            BlockPage {
                id: block

                visible: false
            }
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    property var host: null

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function initTestCase() {
        fixture.seedStaff()
    }

    function init() {
        appCore.qmlEnv.isOnline = true
        host = createTemporaryObject(hostComponent, testCase)
    }

    function show(page) {
        host.stack.push(page)
        tryCompare(host.stack, "busy", false)
        compare(host.stack.currentItem, page)
    }

    function typeDigits(digits) {
        for (const d of digits) {
            if (d === "0")
                host.block.keyZeroPressed()
            else
                host.block.numpadKeyPressed(parseInt(d, 10))
        }
    }

    // Loading page

    function test_loadingPassesAtOnceWhileOffline() {
        appCore.qmlEnv.isOnline = false
        const synced = spy(host.loading, "dbSynced")
        show(host.loading)
        compare(synced.count, 1)
        verify(host.loading.helpPopup.opened || host.loading.helpPopup.visible)
    }

    function test_loadingWaitsForAFinishedCycleWhileShown() {
        const synced = spy(host.loading, "dbSynced")
        fixture.emitSyncFinished()
        compare(synced.count, 0, "a cycle before the push is ignored")
        show(host.loading)
        compare(synced.count, 0)
        const status = findChild(host.loading, "statusLabel")
        compare(status.text, "Пожалуйста ожидайте...")
        fixture.emitTableSyncing("menu")
        tryCompare(status, "text", "Пожалуйста ожидайте...Обновление меню")
        const errorLine = findChild(host.loading, "syncErrorLabel")
        compare(errorLine.visible, false)
        fixture.emitSyncError("Сервер недоступен")
        tryCompare(errorLine, "visible", true)
        compare(errorLine.text, "Сервер недоступен")
        compare(synced.count, 0, "a failed cycle keeps the page waiting")
        fixture.emitSyncFinished()
        tryCompare(synced, "count", 1)
        compare(errorLine.visible, false)
        host.stack.push(host.block)
        tryCompare(host.stack, "busy", false)
        verify(!host.loading.helpPopup.visible, "the hint closes as the page leaves")
        fixture.emitSyncFinished()
        compare(synced.count, 1, "later cycles are ignored")
    }

    // Lock page

    function test_pinAccepted_data() {
        return [
            { tag: "keypad digits", digits: "1111", name: "Анна" },
            { tag: "three digits and key 0", digits: "1230", name: "Борис" },
        ]
    }

    function test_pinAccepted(data) {
        show(host.block)
        const signedIn = spy(host.block, "userSigned")
        typeDigits(data.digits)
        compare(signedIn.count, 1)
        compare(host.block.codeWidget.code, "", "the cells are emptied")
        compare(appCore.qmlEnv.userFirstname, data.name)
    }

    function test_onScreenKeypad() {
        show(host.block)
        const signedIn = spy(host.block, "userSigned")
        const widget = host.block.codeWidget
        mouseClick(findChild(widget, "digit_1"))
        mouseClick(findChild(widget, "digit_2"))
        compare(widget.code, "12")
        host.block.backSpaceToClosePressed()
        compare(widget.code, "1", "a short Backspace removes the last digit")
        for (let i = 0; i < 3; ++i)
            mouseClick(findChild(widget, "digit_1"))
        compare(signedIn.count, 1)
    }

    function test_pinRefused() {
        show(host.block)
        const signedIn = spy(host.block, "userSigned")
        const widget = host.block.codeWidget
        const cells = findChild(widget, "otpInput")
        // Watched rather than polled: a poll on a busy machine could fall between the shakes.
        let shook = false
        const watch = () => { shook = shook || cells.x > 0 }
        cells.xChanged.connect(watch)
        typeDigits("9999")
        compare(signedIn.count, 0)
        compare(widget.errorText, "Неверный код")
        compare(findChild(widget, "errorLabel").visible, true)
        compare(cells.isError, true)
        compare(widget.code, "9999", "the refused digits stay while the cells shake")
        // The entry is closed: no digit resubmits the refused code, none is typed to vanish.
        verify(widget.isInputClosed)
        typeDigits("5")
        host.block.backSpaceToClosePressed()
        mouseClick(findChild(widget, "digit_7"))
        compare(widget.code, "9999")
        compare(signedIn.count, 0)
        tryVerify(() => shook, 20000, "the cells shake")
        cells.xChanged.disconnect(watch)
        tryCompare(widget, "isInputClosed", false, 20000)
        compare(widget.code, "")
        compare(cells.isError, false)
        compare(cells.x, 0)
        compare(widget.errorText, "")
        typeDigits("1111")
        compare(signedIn.count, 1, "the next try goes through")
    }

    function test_checkKeepsTheEntryClosed() {
        show(host.block)
        const widget = host.block.codeWidget
        widget.isChecking = true
        typeDigits("12")
        compare(widget.code, "", "no digit while a check runs")
        widget.isChecking = false
        typeDigits("12")
        compare(widget.code, "12")
    }

    function test_returningShowsEmptyCells() {
        show(host.block)
        typeDigits("12")
        compare(host.block.codeWidget.code, "12")
        host.stack.push(host.loading)
        tryCompare(host.stack, "busy", false)
        host.stack.pop()
        tryCompare(host.stack, "busy", false)
        compare(host.block.codeWidget.code, "")
        verify(host.block.helpPopup.visible)
    }
}

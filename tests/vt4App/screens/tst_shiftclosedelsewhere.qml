import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The main window on the real core while another terminal closes the general shift and opens
// the next one: its changes come in through the core's entities updater, as the transports
// hand them over. Four orders, three cards a page: the pager reads "стр 1/2" while the shift is open.
TestCase {
    id: testCase

    name: "ShiftClosedElsewhere"
    width: 200
    height: 100
    visible: true
    when: windowShown

    readonly property string closedTitle: "Общая смена не открыта"

    Component {
        id: mainComponent

        Main {}
    }

    property var app: null

    function findText(item, text) {
        if (!item)
            return null
        if (item.text === text && item.visible)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findText(kids[i], text)
            if (found)
                return found
        }
        return null
    }

    function settle() {
        tryCompare(app.stackView, "busy", false)
    }

    function counter() {
        return findChild(app.headerWidget, "pageCounter").text
    }

    function closedNotice() {
        return findText(app.popupLayer, testCase.closedTitle)
    }

    function init() {
        fixture.reset()
        fixture.addOrders(4, "ready")
        tryCompare(appCore.qmlEnv, "isGeneralShiftOpened", true)
        tryCompare(appCore.orderspage, "allOrdersCount", 4)
        // A fresh window: no shift dialog has been shown and removed yet.
        Utils.isCanOpenShiftDialog = false
        app = createTemporaryObject(mainComponent, testCase)
        settle()
        app.authPage.signed()
        settle()
        app.loadingPage.dbSynced()
        settle()
    }

    function cleanup() {
        if (Utils.generalShiftDialogPtr !== undefined)
            Utils.closeGeneralShiftClosedDialog()
    }

    function unlock() {
        app.blockPage.userSigned()
        settle()
        compare(app.stackView.currentItem, app.ordersPage)
        tryCompare(app.ordersPage.listView, "count", 4)
    }

    function test_closedWhileOnTheOrders() {
        unlock()
        compare(counter(), "стр 1/2")
        verify(closedNotice() === null)

        fixture.setShiftOpenByPeer(false)
        tryCompare(appCore.qmlEnv, "isGeneralShiftOpened", false)
        // At once, on the page the operator is on: the notice, an empty page and zero tabs.
        tryVerify(() => closedNotice() !== null, 5000, "the closed-shift notice without a lock and unlock")
        compare(app.stackView.currentItem, app.ordersPage)
        compare(app.headerWidget.isNeedBloor, true)
        verify(!app.ordersPage.listView.visible)
        compare(counter(), "стр 0/0")
        verify(!findChild(app.headerWidget, "nextButton").enabled)
        verify(!findChild(app.headerWidget, "prevButton").enabled)
        compare(app.headerWidget.toolBarModel[0].number, 0)
        // "+" has no hidden page to go to; digits and Enter reach no hidden card.
        app.hotKeys.keyPlusPressed()
        app.hotKeys.numpadNumberKeyPressed(1)
        compare(app.ordersPage.selectedIndex, -1)
        compare(app.ordersPage.listView.currentIndex, 0)

        // The next shift opens there: the notice goes, and the page lists the new shift's
        // orders (none yet).
        fixture.setShiftOpenByPeer(true)
        tryCompare(appCore.qmlEnv, "isGeneralShiftOpened", true)
        tryVerify(() => closedNotice() === null)
        compare(Utils.generalShiftDialogPtr, undefined)
        compare(app.headerWidget.isNeedBloor, false)
        verify(app.ordersPage.listView.visible)
        tryCompare(app.ordersPage.listView, "count", 0)
        // The list reloads for the new shift after the shift change: wait for the reload.
        tryVerify(() => app.ordersPage.listView.count === 0 && counter() === "стр 0/0", 5000, counter())
    }

    // Before the unlock nothing covers the lock page; the unlock tells, as it always did.
    function test_closedBeforeTheUnlock() {
        compare(app.stackView.currentItem, app.blockPage)
        fixture.setShiftOpenByPeer(false)
        tryCompare(appCore.qmlEnv, "isGeneralShiftOpened", false)
        compare(Utils.generalShiftDialogPtr, undefined)
        unlock()
        verify(closedNotice() !== null)
        compare(counter(), "стр 0/0")
    }

    // The notice belongs to the orders page: the lock page comes up without it, its hot-key
    // hint free to close, and the next unlock brings the notice back while the shift is closed.
    function test_lockLeavesTheNoticeBehind() {
        unlock()
        fixture.setShiftOpenByPeer(false)
        tryVerify(() => closedNotice() !== null, 5000)
        app.hotKeys.keyZeroPressed()
        settle()
        compare(app.stackView.currentItem, app.blockPage)
        verify(closedNotice() === null, "no notice over the lock page")
        compare(Utils.generalShiftDialogPtr, undefined)
        compare(app.headerWidget.isNeedBloor, false)
        const hint = app.blockPage.helpPopup
        tryCompare(hint, "opened", true)
        mouseClick(findChild(hint.contentItem, "closeButton"))
        tryCompare(hint, "visible", false)

        app.blockPage.userSigned()
        settle()
        compare(app.stackView.currentItem, app.ordersPage)
        verify(closedNotice() !== null, "the unlock shows the notice again")
        compare(app.headerWidget.isNeedBloor, true)
    }
}

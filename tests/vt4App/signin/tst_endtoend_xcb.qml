import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// A new terminal from the first key to given orders: the program's core and main window in
// this process on a fresh data folder, the cloud simulator on a loopback port, keypad keys and
// the mouse under Xvfb with xcb. Afterwards point.db, logs.db and the simulator are read.
// The pictures of the pages are saved on the way.
TestCase {
    id: testCase

    name: "EndToEnd"
    width: 100
    height: 100
    visible: true
    when: windowShown

    Component {
        id: mainComponent

        Main {}
    }

    property var app: null

    function settle() {
        tryCompare(app.stackView, "busy", false, 30000)
    }

    function key(k, modifiers, text) {
        fixture.key(app, k, modifiers, false, false, text === undefined ? "" : text)
        fixture.key(app, k, modifiers, false, true, text === undefined ? "" : text)
    }

    function keypad(k) {
        key(k, Qt.KeypadModifier)
    }

    function typeText(text) {
        for (const c of text)
            key(Qt.Key_A + c.charCodeAt(0) - "a".charCodeAt(0), 0, c)
    }

    function shot(name) {
        if (screenshotDir === "")
            return
        wait(300)
        grabImage(app.contentItem).save(screenshotDir + "/" + name + ".png")
    }

    function initTestCase() {
        app = mainComponent.createObject(testCase)
        app.requestActivate()
        tryCompare(app, "active", true, 30000)
        settle()
    }

    function cleanupTestCase() {
        if (app)
            app.destroy()
    }

    function test_1_signIn() {
        compare(app.stackView.currentItem, app.authPage)
        const widget = app.authPage.loginWidget
        compare(widget.domain, "", "a new terminal has no domain")
        shot("01-sign-in")
        mouseClick(widget.domainInput.textField)
        tryVerify(function () { return widget.domainInput.textField.activeFocus })
        typeText("demo")
        compare(widget.domain, "demo")
        // A new terminal: the first press asks the point to register it, the second logs in.
        mouseClick(findChild(widget, "signInButton"))
        tryCompare(widget, "isLoading", false, 20000)
        compare(widget.statusText, "Запрос на регистрацию отправлен")
        shot("01-sign-in-registration")
        mouseClick(findChild(widget, "signInButton"))
        tryCompare(app.stackView, "currentItem", app.loadingPage, 20000)
        settle()
        shot("02-loading")
        tryCompare(app.stackView, "currentItem", app.blockPage, 60000)
        settle()
        verify(app.hotKeys.activeFocus)
    }

    function test_2_refusedThenDemoPin() {
        const widget = app.blockPage.codeWidget
        for (const k of [Qt.Key_9, Qt.Key_9, Qt.Key_9, Qt.Key_9])
            keypad(k)
        compare(widget.errorText, "Неверный код")
        shot("03-lock-refused")
        tryCompare(widget, "isInputClosed", false, 30000)
        for (const k of [Qt.Key_1, Qt.Key_1, Qt.Key_1, Qt.Key_1])
            keypad(k)
        tryCompare(app.stackView, "currentItem", app.ordersPage, 30000)
        settle()
        compare(appCore.qmlEnv.userFirstname, "Анна")
        compare(app.headerWidget.visible, true)
    }

    // The first visible item showing `text` (a tab, a button caption) under `root`.
    function itemWithText(root, text) {
        let found = null
        const walk = function (item) {
            if (found || !item || !item.visible)
                return
            if (item.text === text) {
                found = item
                return
            }
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(root)
        return found
    }

    // The card in view of the order with this number.
    function cardOf(page, number) {
        for (let row = 0; row < page.listView.count; ++row) {
            const card = page.listView.itemAtIndex(row)
            if (card && card.isVisible && card.orderNumber === number)
                return card
        }
        return null
    }

    function statusOf(uuid) {
        const rows = fixture.query("point", "SELECT status FROM `order` WHERE uuid = ?", [uuid])
        return rows.length === 1 ? rows[0][0] : ""
    }

    function inList(page, uuid) {
        return page.rowOfUuid(uuid) >= 0
    }

    property var givenOrders: []

    function test_3_tabsShowTheDemonstrationOrders() {
        shot("04-all-orders")
        verify(app.ordersPage.listView.count > 0, "the demonstration orders are in work")
        mouseClick(itemWithText(app.headerWidget, "Готовятся"))
        settle()
        compare(app.stackView.currentItem, app.currentOrdersPage)
        tryVerify(function () { return app.currentOrdersPage.listView.count > 0 }, 30000, "preparing orders shown")
        compare(app.currentOrdersPage.listView.count, appCore.orderspage.preparingOrdersCount)
        shot("06-preparing")
        mouseClick(itemWithText(app.headerWidget, "Готовы"))
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage)
        tryVerify(function () { return app.readyOrdersPage.listView.count >= 2 }, 30000, "two ready orders at least")
        shot("05-ready")
    }

    function test_3b_anOrderFromAnotherTerminal() {
        mouseClick(itemWithText(app.headerWidget, "Все заказы"))
        settle()
        compare(app.stackView.currentItem, app.ordersPage)
        const allBefore = appCore.orderspage.allOrdersCount
        const order = fixture.addCloudOrder([5, 6])
        compare(order.number, "107", JSON.stringify(order))
        fixture.forceSync()
        tryVerify(function () { return inList(app.ordersPage, order.uuid) }, 30000, "the new order is listed")
        tryCompare(appCore.orderspage, "allOrdersCount", allBefore + 1, 30000)
        shot("04-all-orders-with-107")
        // Back where the next steps start.
        mouseClick(itemWithText(app.headerWidget, "Готовы"))
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage)
    }

    function test_4_readyCardByItsDigitAndEnter() {
        const page = app.readyOrdersPage
        const readyBefore = appCore.orderspage.readyOrdersCount
        const allBefore = appCore.orderspage.allOrdersCount
        // Order 104 of the demonstration point: all its items ready, not yet packaged.
        const card = cardOf(page, "104")
        verify(card, "order 104 is among the ready cards in view")
        const uuid = String(card.uuid)
        keypad(Qt.Key_0 + card.delegateNumber)
        compare(page.selectedUuid, uuid)
        keypad(Qt.Key_Enter)
        tryVerify(function () { return statusOf(uuid) === "packaged" }, 30000)
        // The selection follows the order through the reload, and its card now offers "Выдать".
        tryVerify(function () {
            const selected = page.selectedCard()
            return page.selectedUuid === uuid && selected && selected.buttonStatus === "given"
        }, 30000)
        keypad(Qt.Key_Enter)
        tryVerify(function () { return statusOf(uuid) === "given" }, 30000)
        tryVerify(function () { return !inList(page, uuid) && !inList(app.ordersPage, uuid)
                                && !inList(app.currentOrdersPage, uuid) }, 30000, "a given order leaves every list")
        tryCompare(appCore.orderspage, "readyOrdersCount", readyBefore - 1, 30000)
        compare(appCore.orderspage.allOrdersCount, allBefore - 1)
        tryCompare(page, "selectedIndex", -1, 30000, "the selection went with the order")
        givenOrders.push(uuid)
    }

    function test_5_readyCardByTheMouse() {
        const page = app.readyOrdersPage
        // The kitchen finishes order 103 meanwhile: it joins the ready orders.
        const before = appCore.orderspage.readyOrdersCount
        fixture.finishKitchen("103")
        tryCompare(appCore.orderspage, "readyOrdersCount", before + 1, 30000)
        const readyBefore = appCore.orderspage.readyOrdersCount
        // The strip makes its cards when it is next laid out, which a busy machine may delay.
        tryCompare(page.listView, "count", readyBefore, 30000)
        waitForItemPolished(page.listView, 30000)
        // Page through the strip with - and + until order 103 is in view.
        let card = cardOf(page, "103")
        for (const k of [Qt.Key_Minus, Qt.Key_Minus, Qt.Key_Plus, Qt.Key_Plus, Qt.Key_Plus]) {
            if (card)
                break
            keypad(k)
            // The strip slides to its page before its cards count as in view.
            tryVerify(() => page.listView.contentX === page.listView.currentIndex
                      * (page.delegateWidth + page.listView.spacing) + page.listView.originX, 30000)
            waitForItemPolished(page.listView, 30000)
            card = cardOf(page, "103")
        }
        if (!card) {
            const seen = []
            for (let row = 0; row < page.listView.count; ++row) {
                const c = page.listView.itemAtIndex(row)
                seen.push(c ? c.orderNumber + "/" + c.isVisible : "none")
            }
            console.log("ready cards: " + seen.join(", ") + " count " + page.listView.count)
        }
        verify(card, "order 103 is among the ready cards")
        verify(card.buttonStatus === "packaged" && card.isButtonEnabled, "\"Собрать\" is offered")
        const uuid = String(card.uuid)
        mouseClick(findChild(card, "selectArea"))
        compare(page.selectedUuid, uuid)
        const packageButton = findChild(card, "packageButton")
        mouseClick(packageButton)
        tryVerify(function () { return statusOf(uuid) === "packaged" }, 30000)
        tryVerify(function () {
            const row = page.rowOfUuid(uuid)
            card = row >= 0 ? page.listView.itemAtIndex(row) : null
            return card && findChild(card, "giveButton") && findChild(card, "giveButton").visible
        }, 30000, "\"Выдать\" follows")
        shot("05-ready-packaged")
        mouseClick(findChild(card, "giveButton"))
        tryVerify(function () { return statusOf(uuid) === "given" }, 30000)
        tryVerify(function () { return !inList(page, uuid) && !inList(app.ordersPage, uuid) }, 30000)
        tryCompare(appCore.orderspage, "readyOrdersCount", readyBefore - 1, 30000)
        tryCompare(app.headerWidget, "readyOrdersCount", readyBefore - 1, 30000)
        givenOrders.push(uuid)
    }

    function test_6_journalAndCloud() {
        compare(givenOrders.length, 2)
        for (const uuid of givenOrders) {
            const rows = fixture.query("point", "SELECT COUNT(*) FROM sync WHERE entity_uuid = ? AND name = 'order'", [uuid])
            verify(rows[0][0] >= 2, "a journal row per change of " + uuid + ": " + rows[0][0])
        }
        fixture.forceSync()
        tryVerify(function () {
            const rows = fixture.cloudRows("demo", "order")
            let given = 0
            for (const row of rows) {
                const fields = row.fields !== undefined ? row.fields : row
                if (givenOrders.indexOf(fields.uuid) >= 0 && fields.status === "given")
                    ++given
            }
            return given === 2
        }, 30000, "the cloud holds both orders as given")
    }

    function test_7_pictures() {
        // Settings with the theme panel.
        app.headerWidget.settingsClicked()
        settle()
        compare(app.stackView.currentItem, app.settingsPage)
        app.settingsPage.openAction("open_theme")
        shot("07-settings-theme")
        app.headerWidget.backClicked()
        settle()
        // Support panel with its removal confirmation.
        app.headerWidget.supportClicked()
        tryCompare(app.supportDialog, "opened", true)
        app.supportDialog.openAnswerDialog()
        const confirmation = app.supportDialog.widget.answerDialog
        tryCompare(confirmation, "opened", true)
        shot("08-support-confirmation")
        // Cancelled as the operator would: the confirmation goes, the panel stays, nothing is removed.
        mouseClick(findChild(confirmation.contentItem, "rejectButton"))
        tryCompare(confirmation, "visible", false)
        verify(app.supportDialog.opened, "the panel stays open under a cancelled confirmation")
        verify(!app.supportDialog.busy)
        app.supportDialog.close()
        tryCompare(app.supportDialog, "visible", false)
        // Service menu.
        app.secretMenuDialog.open()
        tryCompare(app.secretMenuDialog, "opened", true)
        shot("09-service-menu")
        app.secretMenuDialog.close()
        tryCompare(app.secretMenuDialog, "visible", false)
        tryVerify(function () { return app.hotKeys.activeFocus }, 30000, "the keys come back to the hot keys")
        // Connection popup.
        app.headerWidget.popupConnect.open()
        tryCompare(app.headerWidget.popupConnect, "opened", true)
        shot("10-connection-popup")
        app.headerWidget.popupConnect.close()
        tryCompare(app.headerWidget.popupConnect, "visible", false)
        // The all-orders page in the light theme.
        mouseClick(itemWithText(app.headerWidget, "Все заказы"))
        settle()
        compare(app.stackView.currentItem, app.ordersPage)
        appCore.settingspage.setTheme("light")
        shot("12-all-orders-light")
        appCore.settingspage.setTheme("dark")
        // The shift closed when the operator signs in.
        keypad(Qt.Key_0)
        settle()
        compare(app.stackView.currentItem, app.blockPage)
        fixture.setShiftOpen(false)
        for (const k of [Qt.Key_1, Qt.Key_1, Qt.Key_1, Qt.Key_1])
            keypad(k)
        // The PIN is checked by a flow: the dialog comes with its answer.
        tryVerify(() => Utils.generalShiftDialogPtr !== undefined, 30000)
        settle()
        shot("11-shift-closed")
        fixture.restoreShift()
        tryCompare(Utils, "generalShiftDialogPtr", undefined)
    }

    function test_9_noPinLeaks() {
        // Wait until the log writer has stored what came so far.
        wait(500)
        tryVerify(() => {
            const logged = fixture.query("logs", "SELECT COUNT(*) FROM logs")
            return logged.length === 1 && logged[0][0] > 0
        }, 30000, "logs.db is written")
        for (const pin of ["1111", "9999"]) {
            const rows = fixture.query("logs", "SELECT message FROM logs WHERE message LIKE '%" + pin + "%'")
            compare(rows.length, 0, "no PIN " + pin + " in logs.db: " + JSON.stringify(rows))
            compare(fixture.consoleCount(pin), 0, "no PIN " + pin + " on the console")
        }
        verify(fixture.consoleCount("auth_pin_code") >= 2, "the PIN dispatches are logged")
        verify(fixture.consoleCount("***") >= 2, "masked")
    }
}

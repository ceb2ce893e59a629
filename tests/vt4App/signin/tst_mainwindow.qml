import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The main window on the real core: the page stack, the hot-key routing, the core's error
// reports, the general-shift dialog and the on-screen keyboard. The sign-in road is walked by
// the pages' own signals (the cloud road is the end-to-end test's); PINs go through the core's
// PIN flow against the seeded staff (Анна 1111).
TestCase {
    id: testCase

    name: "MainWindow"
    width: 200
    height: 100
    visible: true
    when: windowShown

    Component {
        id: mainComponent

        Main {}
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    property var app: null

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function initTestCase() {
        fixture.seedStaff()
    }

    function init() {
        fixture.setShiftOpen(true)
        appCore.qmlEnv.useVirtualKeyboard = false
        app = createTemporaryObject(mainComponent, testCase)
        app.requestActivate()
        tryCompare(app.stackView, "busy", false)
    }

    function cleanup() {
        if (Utils.generalShiftDialogPtr !== undefined)
            Utils.closeGeneralShiftClosedDialog()
    }

    function key(k, modifiers) {
        fixture.key(app, k, modifiers === undefined ? Qt.KeypadModifier : modifiers, false, false)
        fixture.key(app, k, modifiers === undefined ? Qt.KeypadModifier : modifiers, false, true)
    }

    function holdBackspace() {
        fixture.holdKey(app, Qt.Key_Backspace, 3)
    }

    function settle() {
        tryCompare(app.stackView, "busy", false)
    }

    function pin(digits) {
        for (const d of digits)
            key(Qt.Key_0 + parseInt(d, 10))
        settle()
    }

    // A → A L → A L B → A L B O, as the pages report.
    function toOrders() {
        app.authPage.signed()
        settle()
        app.loadingPage.dbSynced()
        settle()
        compare(app.stackView.currentItem, app.blockPage)
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
    }

    function test_start() {
        compare(app.width, 1280)
        compare(app.height, 776)
        compare(app.title, "VANTARO PACKAGE V4")
        compare(app.stackView.currentItem, app.authPage)
        compare(app.stackView.depth, 1)
        compare(app.headerWidget.visible, false)
        const field = app.authPage.loginWidget.domainInput.textField
        tryVerify(function () { return field.activeFocus }, 3000, "typing goes into the domain field")
        fixture.key(app, Qt.Key_D, 0, false, false, "d")
        fixture.key(app, Qt.Key_D, 0, false, true, "d")
        compare(app.authPage.loginWidget.domain, "d")
        app.authPage.loginWidget.domainInput.reset()
        compare(Theme.theme, appCore.settingspage.currentTheme)
        appCore.settingspage.setTheme("light")
        compare(Theme.theme, "light")
        appCore.settingspage.setTheme("dark")
        compare(Theme.theme, "dark")
    }

    function test_road() {
        compare(app.secretMenuDialog.visibleRemoveDB, true)
        app.authPage.signed()
        settle()
        compare(app.stackView.currentItem, app.loadingPage)
        compare(app.secretMenuDialog.visibleRemoveDB, false, "no removal from the service menu after a login")
        app.loadingPage.dbSynced()
        settle()
        compare(app.stackView.currentItem, app.blockPage)
        verify(app.hotKeys.activeFocus)
        compare(app.headerWidget.visible, false)
        pin("1111")
        compare(app.stackView.depth, 4)
        compare(app.stackView.currentItem, app.ordersPage)
        compare(app.headerWidget.visible, true, "the header comes with the first orders page")
        compare(app.headerWidget.isScrollPageVisible, true)
        compare(app.headerWidget.firstname, "Анна")
        compare(Utils.generalShiftDialogPtr, undefined, "the shift is open: no dialog")
    }

    function test_keyZero_data() {
        return [
            { tag: "sign-in page", depth: 1 },
            { tag: "loading page", depth: 2 },
            { tag: "lock page", depth: 3 },
            { tag: "orders page", depth: 4 },
            { tag: "settings page", depth: 5 },
        ]
    }

    function test_keyZero(data) {
        if (data.depth >= 2) {
            app.authPage.signed()
            settle()
        }
        if (data.depth >= 3) {
            app.loadingPage.dbSynced()
            settle()
        }
        if (data.depth >= 4)
            pin("1111")
        if (data.depth >= 5) {
            app.headerWidget.settingsClicked()
            settle()
            compare(app.stackView.currentItem, app.settingsPage)
            compare(app.headerWidget.visible, true)
        }
        if (data.depth >= 4) {
            holdBackspace()
            compare(app.isToolTipsOpened, true)
        }
        key(Qt.Key_0)
        settle()
        const expected = Math.min(data.depth, 3)
        compare(app.stackView.depth, expected)
        compare(app.isToolTipsOpened, false)
        compare(app.hotKeys.backSpaceCount, 0)
        if (data.depth === 3)
            compare(app.blockPage.codeWidget.code, "0", "on the lock page key 0 is a digit")
        if (data.depth >= 4) {
            compare(app.blockPage.codeWidget.code, "", "the PIN entry ends empty")
            compare(app.headerWidget.visible, false)
        }
    }

    function test_hintMode() {
        toOrders()
        holdBackspace()
        compare(app.isToolTipsOpened, true)
        compare(app.ordersPage.isAppToolTipsOpened, true)
        const lock = findChild(app.toolTips, "lockToolTip")
        tryCompare(lock, "visible", true)
        compare(findChild(app.toolTips, "toolBarToolTip").visible, true, "an orders page has tabs")
        holdBackspace()
        compare(app.isToolTipsOpened, false)
        tryCompare(lock, "visible", false)
    }

    function test_headerLockKeepsTheHintMode() {
        toOrders()
        holdBackspace()
        app.headerWidget.blockClicked()
        settle()
        compare(app.stackView.currentItem, app.blockPage)
        compare(app.isToolTipsOpened, true)
        compare(app.hotKeys.backSpaceCount, 2)
    }

    function test_shortBackspace() {
        app.authPage.signed()
        settle()
        app.loadingPage.dbSynced()
        settle()
        key(Qt.Key_1)
        key(Qt.Key_2)
        compare(app.blockPage.codeWidget.code, "12")
        app.blockPage.supportClicked()
        tryCompare(app.supportDialog, "opened", true)
        key(Qt.Key_Backspace, 0)
        tryCompare(app.supportDialog, "visible", false)
        compare(app.blockPage.codeWidget.code, "12", "the panel closes first, the digits stay")
        key(Qt.Key_Backspace, 0)
        compare(app.blockPage.codeWidget.code, "1")
    }

    function test_supportButtonOpensThePanel() {
        app.authPage.signed()
        settle()
        app.loadingPage.supportClicked()
        tryCompare(app.supportDialog, "opened", true)
        verify(app.hotKeys.activeFocus, "the hot keys keep the focus")
        compare(app.supportDialog.visibleRemoveButton, false, "no removal offered over the loading page")
        app.supportDialog.close()
    }

    function test_enterGoesToThePageWhileTheHeaderIsHidden() {
        // The keys on the hot keys, not in the domain field.
        app.hotKeys.forceActiveFocus()
        key(Qt.Key_Asterisk)
        key(Qt.Key_Slash)
        compare(app.stackView.currentItem, app.authPage)
        key(Qt.Key_Enter)
        verify(app.authPage.loginWidget.domainInput.isError, "Enter reached the sign-in page: blank domain marked")
    }

    function test_headerTabsAndSettings() {
        toOrders()
        app.headerWidget.toolBarClicked("readyOrders")
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage)
        compare(app.stackView.depth, 4)
        app.headerWidget.toolBarClicked("currentOrders")
        settle()
        compare(app.stackView.currentItem, app.currentOrdersPage)
        app.headerWidget.toolBarClicked("nothing")
        settle()
        compare(app.stackView.currentItem, app.currentOrdersPage)
        app.headerWidget.settingsClicked()
        settle()
        compare(app.stackView.currentItem, app.settingsPage)
        compare(app.headerWidget.isScrollPageVisible, false, "title mode")
        compare(app.headerWidget.title, "Настройки")
        app.headerWidget.packgeClicked()
        settle()
        compare(app.stackView.currentItem, app.currentOrdersPage, "back to the orders page under the settings")
        app.headerWidget.settingsClicked()
        settle()
        app.headerWidget.backClicked()
        settle()
        compare(app.stackView.currentItem, app.currentOrdersPage)
    }

    // Visible items anywhere in the window (the overlay included) showing `text`; with
    // `clickable` only those that can be clicked (a button, not its caption).
    function shown(text, clickable) {
        const found = []
        const walk = function (item) {
            if (!item || !item.visible)
                return
            if (item.text === text && (!clickable || item.clicked !== undefined))
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(app.contentItem.parent)
        return found
    }

    function test_coreErrorsStack() {
        appCore.error("Первая", "Текст")
        appCore.error("Вторая", "")
        tryCompare(shown("Первая"), "length", 1)
        compare(shown("Текст").length, 1)
        tryCompare(shown("Вторая"), "length", 1)
        const buttons = shown("Продолжить", true)
        compare(buttons.length, 2, "one full-width button each")
        mouseClick(buttons[1])
        tryVerify(function () { return shown("Продолжить", true).length === 1 })
        mouseClick(shown("Продолжить", true)[0])
        tryVerify(function () { return shown("Первая").length + shown("Вторая").length === 0 })
    }

    function test_generalShiftDialog() {
        fixture.setShiftOpen(false)
        app.authPage.signed()
        settle()
        app.loadingPage.dbSynced()
        settle()
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
        const dialog = Utils.generalShiftDialogPtr
        verify(dialog !== undefined, "signing in with the shift closed shows the dialog")
        compare(dialog.backgroundItem, app.contentItem)
        compare(app.headerWidget.isNeedBloor, true)
        fixture.setShiftOpen(true)
        tryCompare(Utils, "generalShiftDialogPtr", undefined)
        compare(app.headerWidget.isNeedBloor, false)
        compare(Utils.isCanOpenShiftDialog, true)
        fixture.setShiftOpen(false)
        tryVerify(function () { return Utils.generalShiftDialogPtr !== undefined }, 5000,
                  "once removed by the shift opening, a later closing shows it again")
        compare(app.headerWidget.isNeedBloor, true)
        fixture.setShiftOpen(true)
        tryCompare(Utils, "generalShiftDialogPtr", undefined)
    }

    // With the real header: "/" walks the tabs, replacing the orders page, also across a
    // re-translation; the menu keys "*", "/" and Enter; Backspace closes what is open first.
    function test_slashWalksTheTabs() {
        toOrders()
        const seen = []
        for (let i = 0; i < 4; ++i) {
            if (i === 2)
                appCore.settingspage.setLang("en_US")
            key(Qt.Key_Slash)
            settle()
            seen.push(app.stackView.currentItem.objectName)
            compare(app.stackView.depth, 4)
        }
        appCore.settingspage.setLang("ru_RU")
        compare(seen, ["readyOrdersPage", "currentOrdersPage", "ordersPage", "readyOrdersPage"])
        key(Qt.Key_0)
        settle()
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage, "key 0 reset the tabs to the first")
    }

    function test_menuKeys() {
        toOrders()
        key(Qt.Key_Asterisk)
        tryCompare(app.headerWidget, "isPopupOpened", true)
        key(Qt.Key_Asterisk)
        tryCompare(app.headerWidget, "isPopupOpened", false)
        key(Qt.Key_Asterisk)
        tryCompare(app.headerWidget, "isPopupOpened", true)
        key(Qt.Key_Slash)
        compare(app.stackView.currentItem, app.ordersPage, "with the menu open / only moves its selection")
        key(Qt.Key_Enter)
        tryCompare(app.headerWidget, "isPopupOpened", false)
        tryCompare(app.supportDialog, "opened", true, 20000, "the first entry opens the support panel")
        verify(app.hotKeys.activeFocus)
        // The panel is modal: its one key is Backspace, which closes it; then the menu, then the page.
        key(Qt.Key_Asterisk)
        key(Qt.Key_Slash)
        compare(app.headerWidget.isPopupOpened, false)
        compare(app.stackView.currentItem, app.ordersPage)
        key(Qt.Key_Backspace, 0)
        tryCompare(app.supportDialog, "visible", false)
        key(Qt.Key_Asterisk)
        tryCompare(app.headerWidget, "isPopupOpened", true)
        key(Qt.Key_Backspace, 0)
        tryCompare(app.headerWidget, "isPopupOpened", false)
        app.headerWidget.settingsClicked()
        settle()
        key(Qt.Key_Backspace, 0)
        settle()
        compare(app.stackView.currentItem, app.ordersPage, "the settings page's Backspace goes back")
    }

    function test_virtualKeyboard() {
        app.hotKeys.forceActiveFocus()
        appCore.qmlEnv.useVirtualKeyboard = true
        const field = app.authPage.loginWidget.domainInput.textField
        field.forceActiveFocus()
        tryCompare(app.keyboardDialog, "opened", true)
        compare(app.keyboardDialog.textInput, field)
        const opened = spy(app.keyboardDialog, "aboutToShow")
        app.keyboardDialog.keyboardArea.forceActiveFocus()
        wait(50)
        compare(opened.count, 0, "its own text area does not open it again")
        app.keyboardDialog.close()
        appCore.qmlEnv.useVirtualKeyboard = false
    }

    // The card of the order with this uuid on the page, once the list shows it.
    function cardOf(page, uuid) {
        let found = null
        tryVerify(function () {
            const row = page.rowOfUuid(uuid)
            found = row >= 0 ? page.listView.itemAtIndex(row) : null
            return found !== null
        }, 5000, "the card of " + uuid)
        return found
    }

    // A tap on a card button, then the keypad alone: "/" changes the tab, 0 locks, a keypad PIN
    // unlocks, and the unlock lights the tab of the page it shows.
    function test_keypadAfterATouch() {
        fixture.addOrder("k1", "501", "packaged", "ready")
        toOrders()
        const card = cardOf(app.ordersPage, "k1")
        mouseClick(findChild(card, "selectArea"))
        const give = findChild(card, "giveButton")
        verify(give.visible && give.enabled)
        mouseClick(give)
        tryVerify(function () { return app.ordersPage.rowOfUuid("k1") < 0 }, 5000, "given, the order leaves")
        key(Qt.Key_Slash)
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage, "/ changed the tab")
        key(Qt.Key_0)
        settle()
        compare(app.stackView.currentItem, app.blockPage, "0 locked")
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage, "the keypad PIN unlocked")
        compare(app.headerWidget.toolBar.currentIndex, 0)
    }

    // The header's lock button keeps the tab while locked; the unlock shows all orders under
    // their own tab.
    function test_unlockLightsTheShownTab() {
        toOrders()
        key(Qt.Key_Slash)
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage)
        compare(app.headerWidget.toolBar.currentIndex, 1)
        mouseClick(findChild(app.headerWidget, "lockButton"))
        settle()
        compare(app.stackView.currentItem, app.blockPage)
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
        compare(app.headerWidget.toolBar.currentIndex, 0)
        key(Qt.Key_Slash)
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage, "the next / goes on from all orders")
    }

    // A modal dialog takes every key while it is open: the page under it gets none; Enter
    // accepts the dialog, and then the keys reach the page again.
    function test_modalDialogTakesTheKeys() {
        app.authPage.signed()
        settle()
        // The notice comes while the data load; the lock page then comes up under it.
        appCore.error("Нет связи с сервером", "")
        tryCompare(shown("Нет связи с сервером"), "length", 1)
        app.loadingPage.dbSynced()
        settle()
        for (const d of "1111")
            key(Qt.Key_0 + parseInt(d, 10))
        key(Qt.Key_0)
        compare(app.blockPage.codeWidget.code, "", "no digit reached the PIN behind the dialog")
        compare(app.stackView.currentItem, app.blockPage)
        key(Qt.Key_Enter)
        tryVerify(function () { return shown("Нет связи с сервером").length === 0 }, 3000, "Enter accepted the dialog")
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)

        appCore.error("Ошибка", "")
        tryCompare(shown("Ошибка"), "length", 1)
        key(Qt.Key_Slash)
        key(Qt.Key_Asterisk)
        settle()
        compare(app.stackView.currentItem, app.ordersPage, "/ stayed with the dialog")
        compare(app.headerWidget.isPopupOpened, false)
        mouseClick(shown("Продолжить", true)[0])
        tryVerify(function () { return shown("Ошибка").length === 0 })
        key(Qt.Key_Slash)
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage)
    }

    // "Удалить БД" of the sign-in page's service menu asks as that page's removal for another
    // point does: the point whose data the terminal holds is asked for its unsent change first,
    // under the panel's waiter, and the question counts only what it did not take.
    function test_serviceMenuRemovalSendsTheHeldJournalFirst_data() {
        return [
            { tag: "the held point answers", uuid: "o-menu-sent", answers: true },
            { tag: "the held point does not answer", uuid: "o-menu-kept", answers: false }
        ]
    }

    function test_serviceMenuRemovalSendsTheHeldJournalFirst(data) {
        // What the earlier functions journalled is unsent too.
        fixture.recountJournal()
        const unsent = appCore.authPage.countUnsyncEntity + 1
        const change = JSON.stringify({ uuid: data.uuid, number: "1", status: "packaged",
                                        updated_at: Math.floor(Date.now() / 1000) })
        fixture.query("point", "INSERT INTO config (key, value, updated_at) VALUES ('domain', 'demo', 1)")
        fixture.query("point", "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES (?, ?, 'order', ?, 0)",
                      ["s-" + data.uuid, data.uuid, change])
        fixture.recountJournal()
        tryCompare(appCore.authPage, "countUnsyncEntity", unsent)
        if (!data.answers)
            fixture.addCloudFault({ path: "/terminal/v1/oauth/token", kind: "drop" })

        app.secretMenuDialog.removeDbClicked()
        const confirmation = app.supportDialog.widget.answerDialog
        compare(app.supportDialog.busy, true, "the held point is asked first")
        compare(confirmation.opened, false)
        tryCompare(confirmation, "opened", true, 30000)
        tryCompare(app.supportDialog, "opened", true)
        compare(app.supportDialog.busy, false)
        if (data.answers) {
            tryCompare(confirmation, "countUnsyncEntity", 0)
            verify(confirmation.body.indexOf("Несинхронизированные") < 0, confirmation.body)
        } else {
            compare(confirmation.countUnsyncEntity, unsent)
            verify(confirmation.body.indexOf("Несинхронизированные операции (" + unsent + ") будут потеряны") >= 0,
                   confirmation.body)
        }
        const sent = fixture.cloudRows("demo", "order").filter(function (row) { return row.uuid === data.uuid })
        compare(sent.length, data.answers ? 1 : 0)

        mouseClick(findChild(confirmation.contentItem, "rejectButton"))
        tryCompare(confirmation, "visible", false)
        compare(fixture.query("point", "SELECT count(*) FROM sync WHERE uuid = ?", ["s-" + data.uuid])[0][0], 1,
                "declined, the data stay")
        app.supportDialog.close()
        tryCompare(app.supportDialog, "visible", false)
        fixture.clearCloudFaults()
        fixture.query("point", "DELETE FROM sync WHERE uuid = ?", ["s-" + data.uuid])
        fixture.query("point", "DELETE FROM config WHERE key = 'domain'")
        fixture.recountJournal()
    }

    // "Отмена" in the removal confirmation hands the keys back: Backspace closes the panel and
    // "/" changes the tab.
    function test_cancelledConfirmationGivesTheKeysBack() {
        toOrders()
        app.headerWidget.supportClicked()
        tryCompare(app.supportDialog, "opened", true)
        mouseClick(findChild(app.supportDialog.contentItem, "removeAllButton"))
        const confirmation = app.supportDialog.widget.answerDialog
        tryCompare(confirmation, "opened", true)
        mouseClick(findChild(confirmation.contentItem, "rejectButton"))
        tryCompare(confirmation, "visible", false)
        tryCompare(app.supportDialog, "opened", true)
        key(Qt.Key_Backspace, 0)
        tryCompare(app.supportDialog, "visible", false)
        key(Qt.Key_Slash)
        settle()
        compare(app.stackView.currentItem, app.readyOrdersPage)
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// "Удалить все данные" from the orders page on the real core and the cloud simulator, after a
// sign-in with the domain typed as a new terminal does it: the removal empties the general
// shift on its way back to the sign-in page, and the closed-shift notice, which belongs to the
// orders pages, neither follows it there nor waits on the lock page; the domain field is empty
// again, the keys reach it, and the terminal, known to the point, signs in with one "Войти".
// The closed shift still shows its notice on the orders page after the next unlock. Under
// Xvfb, for the picture of the sign-in page.
TestCase {
    id: testCase

    name: "RemoveData"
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

    function initTestCase() {
        fixture.seedStaff()
        appCore.qmlEnv.useVirtualKeyboard = false
        app = createTemporaryObject(mainComponent, testCase)
        app.requestActivate()
        tryCompare(app, "active", true, 30000)
        settle()
    }

    function settle() {
        tryCompare(app.stackView, "busy", false, 30000)
    }

    function key(k, modifiers, text) {
        fixture.key(app, k, modifiers, false, false, text === undefined ? "" : text)
        fixture.key(app, k, modifiers, false, true, text === undefined ? "" : text)
    }

    function pin(digits) {
        for (const d of digits)
            key(Qt.Key_0 + parseInt(d, 10), Qt.KeypadModifier)
        settle()
    }

    function shot(name) {
        if (screenshotDir === "")
            return
        wait(300)
        grabImage(app.contentItem).save(screenshotDir + "/" + name + ".png")
    }

    // Visible items anywhere in the window, the overlay included, showing `text`.
    function shown(text) {
        const found = []
        const walk = function (item) {
            if (!item || !item.visible)
                return
            if (item.text === text)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(app.contentItem.parent)
        return found
    }

    function noNotice(where) {
        compare(Utils.generalShiftDialogPtr, undefined, "no closed-shift notice over the " + where)
        compare(shown(testCase.closedTitle).length, 0, "nothing says the shift is closed over the " + where)
        compare(app.headerWidget.isNeedBloor, false)
    }

    function typeText(text) {
        for (const c of text)
            key(Qt.Key_A + c.charCodeAt(0) - "a".charCodeAt(0), 0, c)
    }

    // "Войти" with what the domain field holds; the loading page gives way to the lock page
    // once the point's data have come from the cloud (which may take less than a look at it).
    function signIn() {
        const shown = []
        const follow = function () { shown.push(app.stackView.currentItem) }
        app.stackView.currentItemChanged.connect(follow)
        mouseClick(findChild(app.authPage.loginWidget, "signInButton"))
        tryCompare(app.stackView, "currentItem", app.blockPage, 60000)
        app.stackView.currentItemChanged.disconnect(follow)
        compare(shown.indexOf(app.loadingPage), shown.indexOf(app.blockPage) - 1, "the loading page came first")
        settle()
    }

    function test_removalFromTheOrdersPage() {
        // As the README has a new terminal sign in: "demo", then "Войти" twice.
        const widget = app.authPage.loginWidget
        const field = widget.domainInput.textField
        compare(widget.domain, "")
        tryVerify(function () { return field.activeFocus }, 5000, "the domain field takes the keys")
        // A slip first, written into the field as the on-screen keyboard writes its text, and
        // cleared with the field's cross: the field still follows the data afterwards.
        field.text = "x"
        mouseClick(findChild(widget.domainInput, "afterIconArea"))
        compare(widget.domain, "")
        field.forceActiveFocus()
        typeText("demo")
        mouseClick(findChild(widget, "signInButton"))
        tryCompare(widget, "isLoading", false, 20000)
        compare(widget.statusText, "Запрос на регистрацию отправлен")
        signIn()
        compare(appCore.qmlEnv.domain, "demo")

        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
        noNotice("open shift")

        // User menu → "Техническая поддержка" → "Удалить все данные", confirmed after the count.
        app.headerWidget.supportClicked()
        tryCompare(app.supportDialog, "opened", true)
        mouseClick(findChild(app.supportDialog.contentItem, "removeAllButton"))
        const confirmation = app.supportDialog.widget.answerDialog
        tryCompare(confirmation, "opened", true)
        const accept = findChild(confirmation.contentItem, "acceptButton")
        tryCompare(accept, "enabled", true, 20000)
        mouseClick(accept)
        tryCompare(app.stackView, "currentItem", app.authPage, 30000)
        settle()
        tryCompare(app.supportDialog, "visible", false)

        // The shift went with the data, and its notice with it.
        compare(appCore.qmlEnv.isGeneralShiftOpened, false)
        noNotice("sign-in page")
        shot("sign-in-after-removal")

        // The data no longer hold the domain, and neither does the field; typing goes into it
        // on screen, and only there.
        compare(widget.domain, "", "the field shows what the data hold")
        compare(appCore.qmlEnv.domain, "")
        tryVerify(function () { return field.activeFocus }, 5000, "the domain field takes the keys")
        typeText("demo")
        compare(widget.domain, "demo")

        // The point knows the terminal (the removal kept its id): one "Войти" signs in again,
        // and nothing covers the loading and the lock page either.
        signIn()
        compare(widget.statusText, "")
        noNotice("lock page")
        pin("12")
        compare(app.blockPage.codeWidget.code, "12", "the PIN entry takes the keypad")
        key(Qt.Key_Backspace, 0)
        key(Qt.Key_Backspace, 0)
        compare(app.blockPage.codeWidget.code, "")

        // The point's data come back, the shift closed: the unlock tells so on the orders page.
        fixture.seedStaff()
        fixture.setShiftOpen(false)
        noNotice("lock page")
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
        verify(Utils.generalShiftDialogPtr !== undefined, "the notice comes with the orders page")
        compare(shown(testCase.closedTitle).length, 1)
        compare(app.headerWidget.isNeedBloor, true)
        fixture.setShiftOpen(true)
        tryCompare(Utils, "generalShiftDialogPtr", undefined)
        compare(app.headerWidget.isNeedBloor, false)
        tryVerify(function () { return app.hotKeys.activeFocus }, 5000, "the keys are the hot keys' again")
    }
}

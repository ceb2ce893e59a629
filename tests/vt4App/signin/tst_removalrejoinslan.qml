import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The local network across "Удалить все данные" and the next sign-in, on the real core, the
// cloud simulator and another terminal of the point on 127.0.0.1: linked before, offline in the
// header while signed out, linked again after the new sign-in.
TestCase {
    id: testCase

    name: "RemovalRejoinsLan"
    width: 200
    height: 100
    visible: true
    when: windowShown

    readonly property string registrationText: "Запрос на регистрацию отправлен"

    Component {
        id: mainComponent

        Main {}
    }

    property var app: null

    function initTestCase() {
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

    // "demo" and "Войти" on the sign-in page (once more after the registration notice of a new
    // terminal), up to the lock page.
    function signIn() {
        compare(app.stackView.currentItem, app.authPage)
        const widget = app.authPage.loginWidget
        widget.domain = ""
        mouseClick(widget.domainInput.textField)
        tryVerify(function () { return widget.domainInput.textField.activeFocus })
        for (const c of "demo")
            key(Qt.Key_A + c.charCodeAt(0) - "a".charCodeAt(0), 0, c)
        compare(widget.domain, "demo")
        const button = findChild(widget, "signInButton")
        mouseClick(button)
        tryVerify(function () {
            return app.stackView.currentItem !== app.authPage || widget.statusText === testCase.registrationText
        }, 30000)
        if (app.stackView.currentItem === app.authPage) {
            tryCompare(widget, "isLoading", false, 20000)
            mouseClick(button)
        }
        tryCompare(app.stackView, "currentItem", app.blockPage, 60000)
        settle()
    }

    function test_removalAndSignInRejoinTheLan() {
        const lan = appCore.localSyncDBService
        signIn()
        verify(fixture.startOtherTerminal(), "the other terminal starts")
        tryVerify(function () { return fixture.otherTerminalLinked() }, 60000, "the other terminal links")
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
        tryCompare(app.headerWidget, "localSyncIsConnected", true, 30000)
        tryVerify(function () { return lan.deviceModel.rowCount() === 1 }, 30000, "the other terminal is listed")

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

        // Signed out: off the local network, and the header says so.
        compare(lan.isConnect, false)
        compare(app.headerWidget.localSyncIsConnected, false)
        compare(lan.deviceModel.rowCount(), 0)
        tryVerify(function () { return !fixture.otherTerminalLinked() }, 30000, "the other terminal lost the link")

        // Signed in again: the two link again.
        signIn()
        tryVerify(function () { return fixture.otherTerminalLinked() }, 60000, "the other terminal links again")
        tryCompare(app.headerWidget, "localSyncIsConnected", true, 30000)
        tryVerify(function () { return lan.deviceModel.rowCount() === 1 }, 30000, "the other terminal is listed")
        pin("1111")
        compare(app.stackView.currentItem, app.ordersPage)
        compare(app.headerWidget.localSyncIsConnected, true)
    }
}

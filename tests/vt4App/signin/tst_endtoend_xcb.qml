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
        tryCompare(app.stackView, "busy", false, 5000)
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
        tryCompare(app, "active", true, 5000)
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
        tryCompare(widget, "isInputClosed", false, 3000)
        for (const k of [Qt.Key_1, Qt.Key_1, Qt.Key_1, Qt.Key_1])
            keypad(k)
        tryCompare(app.stackView, "currentItem", app.ordersPage, 5000)
        settle()
        compare(appCore.qmlEnv.userFirstname, "Анна")
        compare(app.headerWidget.visible, true)
    }

    function test_9_noPinLeaks() {
        // Wait until the log writer has stored what came so far.
        wait(500)
        const logged = fixture.query("logs", "SELECT COUNT(*) FROM logs")
        verify(logged.length === 1 && logged[0][0] > 0, "logs.db is written")
        for (const pin of ["1111", "9999"]) {
            const rows = fixture.query("logs", "SELECT message FROM logs WHERE message LIKE '%" + pin + "%'")
            compare(rows.length, 0, "no PIN " + pin + " in logs.db: " + JSON.stringify(rows))
            compare(fixture.consoleCount(pin), 0, "no PIN " + pin + " on the console")
        }
        verify(fixture.consoleCount("auth_pin_code") >= 2, "the PIN dispatches are logged")
        verify(fixture.consoleCount("***") >= 2, "masked")
    }
}

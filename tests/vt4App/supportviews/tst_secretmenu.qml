import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The service menu on the real core, wired as the main window wires it.
TestCase {
    id: testCase

    name: "SecretMenu"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    property var sent: null

    Component {
        id: menuComponent

        SecretMenuDialog {
            useHttps: appCore.authPage.useHttps
            ignoreSslErros: appCore.authPage.ignoreSslErrors
            lvlPushLog: appCore.authPage.lvlPushLog
            visibleRemoveDB: true
            onSaveClicked: function(values) {
                testCase.sent = JSON.parse(JSON.stringify(values))
                appCore.dispatch("secret_menu", values, function(error) { saveFinished(error) })
            }
        }
    }

    // Stands in for the main window's hot-key item, which must keep the keys.
    Item {
        id: hotKeys
    }

    SignalSpy {
        id: removeSpy

        signalName: "removeDbClicked"
    }

    function openMenu() {
        const menu = createTemporaryObject(menuComponent, testCase)
        verify(menu)
        menu.open()
        tryCompare(menu, "opened", true)
        testCase.sent = null
        return menu
    }

    function item(menu, name) {
        const found = findChild(menu.contentItem, name)
        verify(found, name)
        return found
    }

    // True once the page stands in the swipe view's place.
    function settled(menu, name) {
        return Math.abs(item(menu, name).mapToItem(item(menu, "pages"), 0, 0).x) < 0.5
    }

    function typeCode(menu, code) {
        tryVerify(function() { return settled(menu, "codePage") })
        for (let i = 0; i < code.length; ++i)
            mouseClick(item(menu, "digit_" + code[i]))
    }

    // A code that is not today's.
    function wrongCode(menu) {
        const right = menu.accessCode(new Date())
        return right === "1111" ? "2222" : "1111"
    }

    function unlock(menu) {
        typeCode(menu, menu.accessCode(new Date()))
        tryCompare(menu, "currentPage", 1)
        // Clicks land where the settings page stands once the swipe has settled.
        tryVerify(function() { return settled(menu, "settingsPage") })
    }

    // The change set as text with sorted keys.
    function changeSet(values) {
        const keys = Object.keys(values).sort()
        return keys.map(function(key) { return key + "=" + values[key] }).join(";")
    }

    function test_accessCode_data() {
        // The rule support staff compute the code with: (DDMM × 37 + YYYY) mod 10000.
        return [
            { tag: "2026-12-13", date: new Date(2026, 11, 13), code: "0570" },
            { tag: "2024-01-01", date: new Date(2024, 0, 1), code: "5761" },
            { tag: "2025-07-31", date: new Date(2025, 6, 31), code: "6984" },
            { tag: "2000-02-29", date: new Date(2000, 1, 29), code: "9374" }
        ]
    }

    function test_accessCode(data) {
        const menu = createTemporaryObject(menuComponent, testCase)
        compare(menu.accessCode(data.date), data.code)
    }

    function test_wrongCode() {
        const menu = openMenu()
        const input = item(menu, "codeInput")
        const error = item(menu, "codeError")
        typeCode(menu, wrongCode(menu))
        compare(menu.currentPage, 0)
        compare(menu.errorText, "Неправильный пароль")
        verify(error.visible)
        compare(input.password, "")
        // The delete key keeps the message; the next digit removes it.
        mouseClick(item(menu, "deleteKey"))
        compare(menu.errorText, "Неправильный пароль")
        compare(input.password, "")
        mouseClick(item(menu, "digit_7"))
        compare(menu.errorText, "")
        verify(!error.visible)
        compare(input.password.length, 1)
        // Any number of tries, no delay.
        mouseClick(item(menu, "deleteKey"))
        typeCode(menu, wrongCode(menu))
        compare(menu.errorText, "Неправильный пароль")
        unlock(menu)
        compare(menu.errorText, "")
    }

    function test_applyRefusedKeepsTheDialogOpen() {
        const menu = openMenu()
        unlock(menu)
        mouseClick(item(menu, "httpsSwitch"))
        mouseClick(item(menu, "applyButton"))
        // "secret_menu" has no flow: the refusal shows in the error line and the dialog stays.
        compare(changeSet(testCase.sent), "useHttps=" + !appCore.authPage.useHttps)
        tryCompare(item(menu, "saveError"), "text", "Неизвестное действие")
        verify(item(menu, "saveError").visible)
        verify(menu.opened)
        compare(menu.currentPage, 1)
        verify(item(menu, "applyButton").enabled)
        // The settings in force did not change.
        compare(item(menu, "httpsSwitch").checked, !appCore.authPage.useHttps)
    }

    function test_applyAccepted() {
        const menu = openMenu()
        unlock(menu)
        mouseClick(item(menu, "applyButton"))
        compare(changeSet(testCase.sent), "")
        // An answer without a failure closes the dialog.
        menu.saveFinished(false)
        tryCompare(menu, "visible", false)
    }

    function test_changeSet() {
        const menu = openMenu()
        unlock(menu)
        const httpsStart = item(menu, "httpsSwitch").checked
        mouseClick(item(menu, "httpsSwitch"))
        mouseClick(item(menu, "httpsSwitch"))
        mouseClick(item(menu, "sslSwitch"))
        // The entry already current still counts as chosen.
        const combo = item(menu, "logCombo")
        compare(combo.currentIndex, appCore.authPage.lvlPushLog)
        combo.activated(combo.currentIndex)
        mouseClick(item(menu, "applyButton"))
        compare(changeSet(testCase.sent), "ignoreSslError=" + !appCore.authPage.ignoreSslErrors
                                          + ";lvlPushLog=" + appCore.authPage.lvlPushLog
                                          + ";useHttps=" + httpsStart)
    }

    function test_closingStartsOver() {
        const menu = openMenu()
        unlock(menu)
        mouseClick(item(menu, "sslSwitch"))
        const combo = item(menu, "logCombo")
        combo.currentIndex = 0
        combo.activated(0)
        mouseClick(item(menu, "settingsCancelButton"))
        tryCompare(menu, "visible", false)
        menu.open()
        tryCompare(menu, "opened", true)
        compare(menu.currentPage, 0)
        compare(item(menu, "codeInput").password, "")
        compare(menu.errorText, "")
        compare(JSON.stringify(menu.changedValue), "{}")
        unlock(menu)
        compare(item(menu, "sslSwitch").checked, appCore.authPage.ignoreSslErrors)
        compare(item(menu, "logCombo").currentIndex, appCore.authPage.lvlPushLog)
        // A correct code, "Отмена" and a new opening ask for the code again.
        mouseClick(item(menu, "settingsCancelButton"))
        tryCompare(menu, "visible", false)
        menu.open()
        tryCompare(menu, "opened", true)
        compare(menu.currentPage, 0)
    }

    function test_closePolicy() {
        hotKeys.forceActiveFocus()
        const menu = openMenu()
        mouseClick(testCase, 10, 10)
        wait(50)
        verify(menu.opened, "a press outside does not close it")
        keyClick(Qt.Key_Escape)
        tryCompare(menu, "visible", false)
        // The hot keys have the keyboard back.
        verify(hotKeys.activeFocus)
        const second = openMenu()
        mouseClick(item(second, "codeCancelButton"))
        tryCompare(second, "visible", false)
    }

    function test_removeDbButton() {
        const menu = openMenu()
        removeSpy.target = menu
        removeSpy.clear()
        unlock(menu)
        const button = item(menu, "removeDbButton")
        verify(button.visible)
        mouseClick(button)
        compare(removeSpy.count, 1)
        // The button row ends at the page's bottom with the removal button, 12 above without.
        const page = button.parent
        const row = item(menu, "applyButton").parent
        compare(row.y + row.height, page.height)
        menu.visibleRemoveDB = false
        verify(!button.visible)
        tryCompare(row, "y", page.height - 12 - row.height)
    }
}

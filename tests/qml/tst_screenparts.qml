import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The screens' shared parts that need no core: Utils, the key hints, the page base, the
// support phone footer and the language chooser.
TestCase {
    id: testCase

    name: "ScreenParts"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: spyComponent

        SignalSpy {}
    }

    Component {
        id: toolTipsComponent

        ToolTips {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: pageComponent

        IPage {}
    }

    Component {
        id: phoneComponent

        Item {
            property alias view: view

            width: 428
            height: 104

            SupportPhoneView {
                id: view
            }
        }
    }

    Component {
        id: languageComponent

        LanguageSelectWidget {
            width: 428
            height: 656
        }
    }

    // A destroyed object's wrapper answers undefined for every property.
    function gone(object) {
        return object.opened === undefined
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }


    // Utils: time texts, avatar colour and initials

    function test_timePeriod_data() {
        return [
            { tag: "65 s", ago: 65, text: "01:05" },
            { tag: "3 h 2 min 1 s", ago: 3 * 3600 + 2 * 60 + 1, text: "03:02:01" },
            { tag: "59 min 59 s", ago: 59 * 60 + 59, text: "59:59" },
            { tag: "100 h", ago: 100 * 3600, text: "100:00:00" },
            { tag: "just now", ago: 0, text: "00:00" },
            { tag: "clock ahead", ago: -90, text: "00:00" },
        ]
    }

    function test_timePeriod(data) {
        // A whole second in hand, so a slow step cannot add one.
        const now = Math.floor(Date.now() / 1000)
        compare(Utils.getTimePeriod(now - data.ago), data.text)
    }

    function test_time() {
        compare(Utils.getTime("00:00"), "00:00")
        // 2023-11-14 22:13:20 UTC; the runner pins TZ to UTC.
        compare(Utils.getTime(1700000000), new Date(1700000000 * 1000).toLocaleTimeString(Qt.locale(), Locale.ShortFormat))
        verify(Utils.getTime(1700000000).indexOf("22:13") >= 0, Utils.getTime(1700000000))
    }

    function test_avatar() {
        compare(Utils.colorByUsername("A B"), "#F36E0E")
        compare(Utils.colorByUsername(""), "#009CF3")
        compare(Utils.colorByUsername(undefined), "#009CF3")
        compare(Utils.signByUsername("ночь", "день"), "НД")
        compare(Utils.signByUsername("ночь", ""), "Н")
        compare(Utils.signByUsername("", "день"), "Д")
        compare(Utils.signByUsername("", ""), "")
    }

    // Utils: dialogs

    function test_errorDialog() {
        const first = Utils.showErrorDialog(testCase, "Ошибка", null)
        const second = Utils.showErrorDialog(testCase, "Вторая", undefined)
        verify(first && second && first !== second)
        tryCompare(first, "opened", true)
        tryCompare(second, "opened", true)
        compare(first.body, "")
        compare(first.isError, true)
        compare(first.visibleCancel, false)
        compare(first.backgroundItem, testCase)
        second.accepted()
        tryVerify(function () { return gone(second) }, 20000, "accepted: destroyed")
        verify(!gone(first), "the other dialog stays")
        first.rejected()
        tryVerify(function () { return gone(first) }, 20000, "rejected: destroyed")
    }

    function test_successAndCustomDialogs() {
        let called = 0
        const success = Utils.showSuccessDialog(testCase, "Готово", "Текст", function () { ++called })
        compare(success.isError, false)
        compare(success.body, "Текст")
        success.rejected()
        compare(called, 0, "a rejection runs no callback")
        const again = Utils.showSuccessDialog(testCase, "Готово", "Текст", function () { ++called })
        again.accepted()
        compare(called, 1)
        const noCallback = Utils.showSuccessDialog(testCase, "Готово")
        noCallback.accepted()
        const custom = Utils.showDialog(testCase, { "text": "Вопрос", "visibleCancel": true, "acceptText": "Да" },
                                        function () { called += 10 })
        compare(custom.text, "Вопрос")
        compare(custom.acceptText, "Да")
        compare(custom.backgroundItem, testCase)
        custom.accepted()
        compare(called, 11)
    }

    function test_shiftDialog() {
        compare(Utils.isCanOpenShiftDialog, false)
        Utils.closeGeneralShiftClosedDialog()
        compare(Utils.isCanOpenShiftDialog, false, "closing nothing keeps the flag")
        Utils.showGeneralShiftClosedDialog(testCase)
        const dialog = Utils.generalShiftDialogPtr
        verify(dialog)
        Utils.showGeneralShiftClosedDialog(testCase)
        compare(Utils.generalShiftDialogPtr, dialog, "at most one shift dialog")
        tryCompare(dialog, "opened", true)
        Utils.closeGeneralShiftClosedDialog()
        compare(Utils.generalShiftDialogPtr, undefined)
        compare(Utils.isCanOpenShiftDialog, true)
    }

    // Key hints

    function test_toolTips() {
        const tips = createTemporaryObject(toolTipsComponent, testCase)
        const names = ["popupToolTip", "prevButnToolTip", "nextButnToolTip", "toolBarToolTip", "userToolTip", "lockToolTip"]
        const hint = {}
        for (let i = 0; i < tips.data.length; ++i) {
            const child = tips.data[i]
            if (names.indexOf(child.objectName) >= 0)
                hint[child.objectName] = child
        }
        compare(Object.keys(hint).length, 6)
        function shown() {
            return names.filter(function (n) { return hint[n].visible })
        }
        tips.showToolTips()
        tryCompare(hint.lockToolTip, "visible", true)
        compare(shown(), ["prevButnToolTip", "nextButnToolTip", "userToolTip", "lockToolTip"])
        tips.showHeaderWidgetPopupToolTip()
        tips.showToolBarToolTip()
        tryCompare(hint.popupToolTip, "visible", true)
        // Hiding closes the menu and tool-bar hints too, whatever isShowToolBarToolTip says.
        tips.hideToolTips()
        tryVerify(function () { return shown().length === 0 })
        tips.hideToolTips()
        tips.isShowToolBarToolTip = true
        tips.showToolTips()
        tryCompare(hint.toolBarToolTip, "visible", true)
        compare(shown().length, 5)
        compare(hint.popupToolTip.width, 69)
        compare(hint.lockToolTip.x, testCase.width - 24 - 94)
        compare(hint.toolBarToolTip.x, 130)
        tips.hideToolTips()
    }

    // Page base

    function test_pageDefaults() {
        const page = createTemporaryObject(pageComponent, testCase)
        for (const name of ["numpadKeyPressed", "keyZeroPressed", "keyPlusPressed", "keyMinusPressed", "keyEnterPressed",
                            "backSpaceToClosePressed", "showToolTips", "hideToolTips", "next", "prev", "scrollUp",
                            "scrollDown"]) {
            compare(typeof page[name], "function", name)
            page[name](5)
        }
        compare(page.selectedIndex, -1)
        compare(page.isScrollPageVisible, true)
        compare(page.visibleRemoveButton, true)
        compare(page.modelPopup.map(function (e) { return e.type }), ["support", "settings"])
        compare(page.modelPopup[0].icon, "qrc:/icons/support-white.svg")
        Theme.theme = "light"
        compare(page.modelPopup[1].icon, "qrc:/icons/settings-gray.svg")
        Theme.theme = "dark"
    }

    // Support phone footer

    function test_supportPhone() {
        const host = createTemporaryObject(phoneComponent, testCase)
        const view = host.view
        const icon = findChild(view, "exitIcon")
        const exits = spy(view, "exitClicked")
        compare(findChild(view, "phone").visible, false, "an empty phone shows the caption alone")
        compare(icon.visible, false)
        mouseClick(view, view.width - 36, view.height / 2)
        compare(exits.count, 0, "no icon, no click")
        view.phone = "+7 800 000-00-00"
        view.isLogoutVisible = true
        compare(findChild(view, "phone").text, "+7 800 000-00-00")
        mouseClick(icon)
        compare(exits.count, 1)
    }

    // Language chooser

    function test_languageChooser() {
        const widget = createTemporaryObject(languageComponent, testCase)
        const selected = spy(widget, "languageSelected")
        mouseClick(findChild(widget, "saveButton"))
        compare(selected.signalArguments[0][0], "", "no model and no choice: an empty code")
        widget.model = [{ "name": "Русский", "action": "ru_RU" }, { "name": "English", "action": "en_US" }]
        widget.action = "ru_RU"
        waitForRendering(widget)
        const first = findChild(widget, "language_0")
        const second = findChild(widget, "language_1")
        compare(first.checked, true)
        mouseClick(second)
        compare(second.checked, true)
        compare(first.checked, false)
        compare(selected.count, 1, "nothing reported before the save")
        mouseClick(findChild(widget, "saveButton"))
        compare(selected.signalArguments[1][0], "en_US")
        const back = spy(widget, "backClicked")
        mouseClick(findChild(widget, "backButton"))
        compare(back.count, 1)
    }
}

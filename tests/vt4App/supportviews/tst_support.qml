import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The support panel on the real core: its facts, the removal confirmation with its countdown
// and the removal itself, failed and done.
TestCase {
    id: testCase

    name: "Support"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: viewComponent

        SupportView {
            width: 380
            height: 500
        }
    }

    Component {
        id: dialogComponent

        SupportDialog {
            y: (testCase.height - height) / 2
            pointName: appCore.authPage.pointName
            terminalName: appCore.authPage.terminalName
            domain: appCore.authPage.domain
            partner: appCore.authPage.partner
            email: appCore.authPage.email
            networkInfo: appCore.authPage.networkInfo
            supportPhone: appCore.authPage.supportPhone
            versioName: appCore.authPage.longVersionString
            countUnsyncEntity: appCore.authPage.countUnsyncEntity
            visibleRemoveButton: true
            visibleExitButton: true
            onOpenRemoveDialogClicked: openAnswerDialog()
            onAllStopAndRemove: removeData()
        }
    }

    SignalSpy {
        id: removedSpy

        signalName: "dataRemoved"
    }

    SignalSpy {
        id: confirmedSpy

        signalName: "allStopAndRemove"
    }

    function openPanel() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        verify(dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function itemByName(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    function test_networkText_data() {
        return [
            { tag: "no records", records: [], text: "" },
            { tag: "two interfaces", text: "eth0: 10.0.0.2, 255.255.255.0\nwlan0: 192.168.5.9, 255.255.0.0\n",
              records: [{ name: "eth0", ip: "10.0.0.2", mask: "255.255.255.0" },
                        { name: "wlan0", ip: "192.168.5.9", mask: "255.255.0.0" }] },
            { tag: "two addresses of one interface", text: "eth0: 10.0.0.2, 255.0.0.0\neth0: 10.0.0.3, 255.0.0.0\n",
              records: [{ name: "eth0", ip: "10.0.0.2", mask: "255.0.0.0" },
                        { name: "eth0", ip: "10.0.0.3", mask: "255.0.0.0" }] }
        ]
    }

    function test_networkText(data) {
        const view = createTemporaryObject(viewComponent, testCase, { networkInfo: data.records })
        compare(itemByName(view, "networkFact").value, data.text)
    }

    function test_factsEndAboveTheButtons_data() {
        return [
            { tag: "both buttons", remove: true, exit: true },
            { tag: "removal hidden", remove: false, exit: true },
            { tag: "exit hidden", remove: true, exit: false },
            { tag: "no buttons", remove: false, exit: false }
        ]
    }

    function test_factsEndAboveTheButtons(data) {
        const view = createTemporaryObject(viewComponent, testCase,
                                           { visibleRemoveButton: data.remove, visibleExitButton: data.exit })
        const facts = itemByName(view, "factsArea")
        const removeButton = itemByName(view, "removeAllButton")
        const exitButton = itemByName(view, "exitButton")
        compare(removeButton.visible, data.remove)
        compare(exitButton.visible, data.exit)
        const topmost = data.remove ? removeButton : (data.exit ? exitButton : null)
        const limit = topmost ? topmost.mapToItem(view, 0, 0).y : view.height
        compare(facts.y + facts.height, limit - 12)
    }

    function test_factsComeFromTheCore() {
        fixture.setPointFacts()
        const dialog = openPanel()
        tryCompare(dialog, "pointName", "Кафе «Пристань»")
        compare(dialog.terminalName, "Сборка 1")
        compare(dialog.partner, "Вантаро Сервис")
        compare(dialog.email, "help@vantaro.example")
        compare(dialog.supportPhone, "8 800 000-00-00")
        compare(dialog.versioName, "1.0.0-72-stable")
        compare(itemByName(dialog.widget, "domainFact").value, appCore.authPage.domain)
        // The back button closes the panel.
        mouseClick(itemByName(dialog.widget, "supportBackButton"))
        tryCompare(dialog, "visible", false)
    }

    function test_removalCountdown() {
        const dialog = openPanel()
        const confirmation = dialog.widget.answerDialog
        // Every step as it shows: a poll on a busy machine could miss a one-second step.
        const shown = []
        const record = () => shown.push([confirmation.acceptText, confirmation.enableAccept])
        confirmation.acceptTextChanged.connect(record)
        mouseClick(itemByName(dialog.widget, "removeAllButton"))
        compare(confirmation.acceptText, "Продолжить (5)")
        verify(!confirmation.enableAccept)
        tryCompare(confirmation, "opened", true)
        tryCompare(confirmation, "enableAccept", true, 20000)
        confirmation.acceptTextChanged.disconnect(record)
        compare(shown.map(step => step[0]), ["Продолжить (4)", "Продолжить (3)", "Продолжить (2)", "Продолжить (1)",
                                            "Продолжить"])
        // Locked until the count is over.
        compare(shown.slice(0, 4).map(step => step[1]), [false, false, false, false])
        compare(confirmation.acceptText, "Продолжить")

        // Cancelled and opened again, it counts from 5.
        confirmation.rejected()
        tryCompare(confirmation, "visible", false)
        compare(dialog.widget.timerCount, 5)
        dialog.openAnswerDialog()
        compare(confirmation.acceptText, "Продолжить (5)")
        verify(!confirmation.enableAccept)
        tryCompare(confirmation, "opened", true)
        confirmation.rejected()
        tryCompare(confirmation, "visible", false)
        verify(dialog.visible, "the panel stays open")
    }

    function test_confirmationNamesTheUnsentChanges() {
        const dialog = openPanel()
        const confirmation = dialog.widget.answerDialog
        const before = appCore.authPage.countUnsyncEntity
        compare(confirmation.body.indexOf("Несинхронизированные"), before > 0 ? 0 : -1)
        fixture.addUnsentRows(3)
        tryCompare(dialog, "countUnsyncEntity", before + 3)
        compare(confirmation.body, "Несинхронизированные операции (" + (before + 3) + ") будут потеряны\n"
                                   + "Вы уверены что хотите продолжить?")
    }

    // Runs last of the removal cases (the names sort so): it empties the databases.
    function test_removalFailsThenSucceeds() {
        const dialog = openPanel()
        removedSpy.target = dialog
        removedSpy.clear()
        confirmedSpy.target = dialog
        confirmedSpy.clear()

        // A locked database cannot be emptied: the failure shows and nothing moves.
        verify(fixture.lockPointDatabase())
        dialog.openAnswerDialog()
        const confirmation = dialog.widget.answerDialog
        tryCompare(confirmation, "enableAccept", true, 20000)
        confirmation.accepted()
        compare(confirmedSpy.count, 1)
        tryCompare(confirmation, "visible", false)
        verify(dialog.busy)
        tryCompare(dialog.removalError, "opened", true, 30000)
        verify(!dialog.busy)
        verify(dialog.removalError.isError)
        compare(dialog.removalError.text, "Неудалось привести базу данных в актуальное состояние")
        verify(dialog.visible, "the panel stays open")
        compare(removedSpy.count, 0)
        dialog.removalError.accepted()
        tryCompare(dialog.removalError, "visible", false)

        // Unlocked, the removal goes through, the panel closes and the host is told.
        fixture.unlockPointDatabase()
        fixture.addUnsentRows(2)
        tryVerify(function() { return appCore.authPage.countUnsyncEntity > 0 })
        dialog.openAnswerDialog()
        tryCompare(confirmation, "enableAccept", true, 20000)
        confirmation.accepted()
        tryCompare(removedSpy, "count", 1, 30000)
        tryCompare(dialog, "visible", false)
        verify(!dialog.removalError.visible)
        tryCompare(appCore.authPage, "countUnsyncEntity", 0)
    }
}

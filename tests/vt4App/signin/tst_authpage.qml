import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The authorisation page on the real core, whose domain login goes to the cloud simulator on
// a loopback port. The functions run in order: the last ones start with the stored domain.
TestCase {
    id: testCase

    name: "AuthPage"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: hostComponent

        Item {
            property alias stack: stack
            property alias auth: auth

            width: testCase.width
            height: testCase.height

            StackView {
                id: stack

                anchors.fill: parent
                initialItem: auth
            }

            AuthPage {
                id: auth

                visible: false
            }
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    // The swipe view slides to its page; clicks wait until it stands.
    function settle(panel) {
        tryVerify(function () {
            return !panel.contentItem.moving
                && Math.abs(panel.contentItem.contentX - panel.currentIndex * panel.width) < 1
        }, 20000)
    }

    function tokenRequests() {
        return fixture.cloudRequests("/oauth/token").concat(fixture.cloudRequests("/registration"))
    }

    function test_1_blankDomain() {
        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        compare(widget.domain, "")
        compare(widget.isLoading, false, "no stored domain: nothing runs by itself")
        compare(widget.domainInput.placeholderText, "Домен")
        widget.domain = "   "
        mouseClick(findChild(widget, "signInButton"))
        compare(widget.domainInput.isError, true)
        compare(widget.isLoading, false)
        host.auth.keyEnterPressed()
        compare(widget.isLoading, false)
        wait(50)
        compare(tokenRequests().length, 0, "a blank domain is not sent")
        widget.domain = "d"
        compare(widget.domainInput.isError, false, "typing clears the mark")
    }

    function test_2_refusedDomainStaysOnThePage() {
        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        const signedIn = spy(host.auth, "signed")
        widget.domain = "two words"
        host.auth.keyEnterPressed()
        tryCompare(widget, "isLoading", false, 10000)
        verify(widget.statusText !== "", "the flow's answer is shown")
        compare(findChild(widget, "statusLabel").visible, true)
        compare(widget.domain, "two words", "the field keeps its text")
        compare(signedIn.count, 0)
        compare(tokenRequests().length, 0, "a refused domain reaches no network")
        compare(host.stack.depth, 1)
    }

    // A new terminal: the first sign-in asks the point to register it, the next one logs in.
    function test_3_trimmedDomainRegistersThenSignsIn() {
        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        const signedIn = spy(host.auth, "signed")
        widget.statusText = "старый отказ"
        widget.domain = "  demo  "
        // Return in the field, then the Enter hot key and the button while the login runs.
        widget.domainInput.textField.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(widget.isLoading, true)
        compare(widget.statusText, "", "the old failure goes as the login starts")
        compare(widget.domainInput.textField.enabled, false)
        host.auth.keyEnterPressed()
        mouseClick(findChild(widget, "signInButton"))
        tryCompare(widget, "isLoading", false, 20000)
        compare(widget.statusText, "Запрос на регистрацию отправлен")
        compare(signedIn.count, 0)
        compare(tokenRequests().length, 1, "one request for three triggers")
        mouseClick(findChild(widget, "signInButton"))
        signedIn.wait(20000)
        compare(widget.isLoading, false)
        compare(widget.statusText, "")
        const requests = tokenRequests()
        verify(requests.length >= 2)
        for (const request of requests)
            compare(request.domain, "demo", "sent without the spaces")
        tryCompare(appCore.qmlEnv, "domain", "demo", 10000)
    }

    function test_4_storedDomainSignsInByItself() {
        const before = tokenRequests().length
        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        compare(widget.domain, "demo")
        compare(widget.isLoading, true, "busy from the first frame")
        compare(findChild(widget, "waiter").visible, true)
        const signedIn = spy(host.auth, "signed")
        signedIn.wait(20000)
        compare(tokenRequests().length, before + 1)
    }

    function test_5_serviceMenuGesture() {
        const host = createTemporaryObject(hostComponent, testCase)
        tryCompare(host.auth.loginWidget, "isLoading", false, 20000)
        const called = spy(host.auth, "secretMenuCalled")
        const logo = findChild(host.auth, "productLogo")
        const counter = findChild(logo, "clickCounter")
        for (let i = 0; i < 4; ++i)
            mouseClick(logo)
        compare(counter.clickCount, 4)
        // The pause ends when the counter's second has passed: a starved event loop runs that
        // timer late, and a fixed wait would end before it.
        tryCompare(counter, "clickCount", 0, 10000)
        for (let i = 0; i < 4; ++i)
            mouseClick(logo)
        compare(called.count, 0, "a pause of more than a second starts the count again")
        mouseClick(logo)
        compare(called.count, 1)
        for (let i = 0; i < 4; ++i)
            mouseClick(logo)
        compare(called.count, 1, "the count starts from zero after the menu")
    }

    function test_6_languagePage() {
        const host = createTemporaryObject(hostComponent, testCase)
        tryCompare(host.auth.loginWidget, "isLoading", false, 20000)
        const panel = host.auth.panel
        const label = findChild(host.auth, "languageLabel")
        compare(label.text, "Русский")
        mouseClick(findChild(host.auth, "languageArea"))
        compare(panel.currentIndex, 1)
        settle(panel)
        const language = findChild(host.auth, "languageWidget")
        mouseClick(findChild(language, "language_1"))
        mouseClick(findChild(language, "saveButton"))
        compare(panel.currentIndex, 0)
        settle(panel)
        compare(appCore.settingspage.currentLang.action, "en_US")
        tryCompare(label, "text", "English")
        appCore.settingspage.setLang("ru_RU")
        tryCompare(label, "text", "Русский")
        mouseClick(findChild(host.auth, "languageArea"))
        settle(panel)
        mouseClick(findChild(language, "backButton"))
        compare(panel.currentIndex, 0)
        compare(findChild(host.auth, "supportPhone").phone, appCore.authPage.supportPhone)
    }

    function storedDomain() {
        const rows = fixture.query("point", "SELECT value FROM config WHERE key = ?", ["domain"])
        return rows.length ? rows[0][0] : ""
    }

    // The terminal holds the demonstration point's data: "Войти" with another domain first asks
    // to remove them, naming both points and counting down as "Удалить все данные" does. Declined,
    // nothing happens; confirmed, the data go and the new point is asked to register the terminal.
    function test_7_anotherPointAsksToRemoveTheData() {
        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        tryCompare(widget, "isLoading", false, 20000)
        compare(storedDomain(), "demo")
        const confirmation = host.auth.otherPointConfirmation
        const before = tokenRequests().length
        widget.domain = " bar "
        mouseClick(findChild(widget, "signInButton"))
        tryCompare(confirmation, "opened", true)
        compare(confirmation.text, "Терминал хранит данные точки «demo»")
        verify(confirmation.body.startsWith("Для входа в «bar» они будут удалены\n"), confirmation.body)
        compare(confirmation.acceptText, "Продолжить (5)")
        compare(confirmation.enableAccept, false)
        compare(widget.isLoading, false)
        confirmation.rejected()
        tryCompare(confirmation, "visible", false)
        compare(widget.domain, " bar ")
        compare(storedDomain(), "demo")
        compare(tokenRequests().length, before, "nothing was asked of any point")

        const signedIn = spy(host.auth, "signed")
        host.auth.keyEnterPressed()
        tryCompare(confirmation, "opened", true)
        compare(confirmation.acceptText, "Продолжить (5)", "the count starts anew")
        tryCompare(confirmation, "enableAccept", true, 20000)
        mouseClick(findChild(confirmation.contentItem, "acceptButton"))
        compare(widget.isLoading, true)
        tryCompare(confirmation, "visible", false)
        tryCompare(widget, "isLoading", false, 30000)
        compare(widget.statusText, "Запрос на регистрацию отправлен")
        compare(widget.domain, "bar", "kept for the next press")
        compare(storedDomain(), "")
        compare(signedIn.count, 0)
        const registrations = fixture.cloudRequests("/registration")
        compare(registrations[registrations.length - 1].domain, "bar")

        mouseClick(findChild(widget, "signInButton"))
        compare(confirmation.opened, false, "nothing else is held now")
        signedIn.wait(20000)
        tryCompare(appCore.qmlEnv, "domain", "bar", 10000)
        compare(storedDomain(), "bar")
    }

    // The terminal holds "bar" now. A support form naming another point quotes that point's
    // domain alone; a form the sign-in refuses for its form offers no removal and is refused at
    // once, as on the held point, the data kept.
    function test_8_supportFormsForAnotherPoint_data() {
        return [
            { tag: "a support sign-in", typed: "Demo/5D0C1A52-7E21-4C3B-9A40-000000000002", refusal: "" },
            { tag: "no terminal", typed: "demo/", refusal: "Не указан терминал" },
            { tag: "a malformed terminal", typed: "demo/..", refusal: "Некорректный uuid терминала" }
        ]
    }

    function test_8_supportFormsForAnotherPoint(data) {
        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        tryCompare(widget, "isLoading", false, 20000)
        compare(storedDomain(), "bar")
        const confirmation = host.auth.otherPointConfirmation
        const before = tokenRequests().length
        widget.domain = data.typed
        mouseClick(findChild(widget, "signInButton"))
        if (data.refusal === "") {
            tryCompare(confirmation, "opened", true)
            compare(confirmation.text, "Терминал хранит данные точки «bar»")
            verify(confirmation.body.startsWith("Для входа в «demo» они будут удалены\n"), confirmation.body)
            confirmation.rejected()
            tryCompare(confirmation, "visible", false)
        } else {
            tryCompare(widget, "isLoading", false, 20000)
            compare(confirmation.opened, false)
            compare(widget.statusText, data.refusal)
        }
        compare(storedDomain(), "bar")
        compare(tokenRequests().length, before, "nothing was asked of any point")
    }

    // After a removal the terminal is not signed in and holds the data of "bar" with one unsent
    // change, as a start finds them when its point refuses it. "Войти" with another point asks
    // "bar" for its changes first, then the question counts only those it did not take. Whether
    // there are any is asked of the rows, whatever count point.db keeps (`heldCount`).
    function test_9_heldPointTakesItsChangesBeforeTheQuestion_data() {
        return [
            { tag: "the held point does not answer", uuid: "o-bar-kept", answers: false, heldCount: -1 },
            { tag: "the held point answers", uuid: "o-bar-sent", answers: true, heldCount: -1 },
            { tag: "the held point answers, the count kept says nothing is unsent", uuid: "o-bar-uncounted",
              answers: true, heldCount: 0 }
        ]
    }

    function test_9_heldPointTakesItsChangesBeforeTheQuestion(data) {
        let removed = false
        appCore.dispatch("remove_db", {}, function (error) { removed = !error })
        tryVerify(function () { return removed }, 30000)
        const change = JSON.stringify({ uuid: data.uuid, number: "1", status: "packaged",
                                        updated_at: Math.floor(Date.now() / 1000) })
        fixture.query("point", "INSERT INTO config (key, value, updated_at) VALUES ('domain', 'bar', 1)")
        fixture.query("point", "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES (?, ?, 'order', ?, 0)",
                      ["s-" + data.uuid, data.uuid, change])
        if (data.heldCount >= 0)
            fixture.query("point", "UPDATE journal_unsent SET count = ?", [data.heldCount])
        fixture.recountJournal()
        tryCompare(appCore.authPage, "countUnsyncEntity", data.heldCount >= 0 ? data.heldCount : 1)
        if (!data.answers)
            fixture.addCloudFault({ path: "/terminal/v1/oauth/token", kind: "drop" })

        const host = createTemporaryObject(hostComponent, testCase)
        const widget = host.auth.loginWidget
        const confirmation = host.auth.otherPointConfirmation
        compare(widget.domain, "", "nothing signs in by itself")
        widget.domain = "demo"
        mouseClick(findChild(widget, "signInButton"))
        compare(widget.isLoading, true, "the held point is asked first")
        compare(confirmation.opened, false)
        tryCompare(confirmation, "opened", true, 30000)
        compare(widget.isLoading, false)
        compare(confirmation.text, "Терминал хранит данные точки «bar»")
        const lost = "Несинхронизированные операции (1) будут потеряны"
        if (data.answers) {
            tryCompare(confirmation, "countUnsyncEntity", 0)
            verify(confirmation.body.indexOf(lost) < 0, confirmation.body)
        } else {
            compare(confirmation.countUnsyncEntity, 1)
            verify(confirmation.body.indexOf(lost) >= 0, confirmation.body)
        }
        const sent = fixture.cloudRows("bar", "order").filter(function (row) { return row.uuid === data.uuid })
        compare(sent.length, data.answers ? 1 : 0)
        if (data.answers)
            compare(sent[0].status, "packaged")
        compare(fixture.cloudRows("demo", "order").filter(function (row) { return row.uuid === data.uuid }).length, 0)
        confirmation.rejected()
        tryCompare(confirmation, "visible", false)
        compare(storedDomain(), "bar", "the data stay")
        fixture.clearCloudFaults()
    }
}

import QtQuick
import QtTest
import vt4App

// Notification mark, divider, caption/value, avatar and the click counter.
TestCase {
    id: testCase

    name: "SmallParts"
    width: 400
    height: 300
    visible: true
    when: windowShown

    Component {
        id: dotComponent

        VTNotifyDot {}
    }

    Component {
        id: counterHost

        Item {
            property alias counter: counter

            width: 100
            height: 100

            VTClickCounter {
                id: counter
            }
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function test_notifyDot_data() {
        return [
            { tag: "zero", type: "label", points: 0, visible: false, text: "" },
            { tag: "seven", type: "label", points: 7, visible: true, text: "7" },
            { tag: "99", type: "label", points: 99, visible: true, text: "99" },
            { tag: "100", type: "label", points: 100, visible: true, text: "99+" },
            { tag: "dotAt100", type: "dot", points: 100, visible: true, text: undefined }
        ]
    }

    function test_notifyDot(data) {
        const dot = createTemporaryObject(dotComponent, testCase, { type: data.type, points: data.points })
        compare(dot.visible, data.visible)
        if (!data.visible)
            return
        compare(dot.item.text, data.text)
        if (data.type === "dot") {
            compare(dot.width, 6)
            compare(dot.item.x, 1)
            compare(dot.item.color, Theme.colorRed)
        }
    }

    function test_dividerCentresItsLine() {
        const divider = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/vt4App/VTUI/UIKit/VTDivider.qml"), testCase, { width: 50, height: 9 })
        const line = divider.children[0]
        compare(line.y, 4)
        compare(line.height, 1)
        compare(line.width, 50)
    }

    function test_titleValueCaption() {
        const text = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/vt4App/VTUI/UIKit/VTTitleValueText.qml"), testCase, { title: "Домен", value: "demo" })
        compare(text.children[0].text, "Домен:")
        compare(text.children[1].text, "demo")
    }

    function test_avatar_data() {
        return [
            { tag: "AB", first: "A", last: "B", sign: "AB", color: "#f36e0e" },
            { tag: "lowerCase", first: "anna", last: "lee", sign: "AL", color: Utils.colorByUsername("anna lee") }
        ]
    }

    function test_avatar(data) {
        const avatar = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/vt4App/VTUI/UIKit/WaiterAvatar.qml"), testCase, { firstname: data.first, lastname: data.last })
        compare(avatar.color, Qt.color(data.color))
        compare(avatar.children[0].text, data.sign)
        compare(avatar.radius, 20)
    }

    function clickTimes(item, n) {
        for (let i = 0; i < n; ++i)
            mouseClick(item)
    }

    function test_tenQuickClicksFireTwice() {
        const host = createTemporaryObject(counterHost, testCase)
        const spy = createTemporaryObject(spyComponent, testCase, { target: host.counter, signalName: "triggered" })
        clickTimes(host, 10)
        compare(spy.count, 2)
        compare(host.counter.clickCount, 0)
    }

    // A pause longer than the interval starts the count again.
    function test_pauseRestartsTheRun() {
        const host = createTemporaryObject(counterHost, testCase)
        host.counter.maxClickInterval = 300
        const spy = createTemporaryObject(spyComponent, testCase, { target: host.counter, signalName: "triggered" })
        clickTimes(host, 4)
        tryCompare(host.counter, "clickCount", 0, 20000)
        clickTimes(host, 1)
        compare(host.counter.clickCount, 1)
        compare(spy.count, 0)
    }

    // After a trigger the timer runs again, so the next run starts from a fresh interval.
    function test_triggerRestartsTimer() {
        const host = createTemporaryObject(counterHost, testCase)
        host.counter.clickCountRequired = 2
        let timer = null
        for (let i = 0; i < host.counter.data.length; ++i)
            if (host.counter.data[i].interval !== undefined)
                timer = host.counter.data[i]
        clickTimes(host, 2)
        verify(timer.running)
        compare(host.counter.clickCount, 0)
    }

    function test_waiterTurnsOnlyWhileVisible() {
        const waiter = createTemporaryObject(Qt.createComponent("qrc:/qt/qml/vt4App/VTUI/UIKit/VTWaiter.qml"), testCase)
        compare(waiter.width, 120)
        tryVerify(() => waiter.angle > 0, 20000)
        waiter.visible = false
        const stopped = waiter.angle
        wait(50)
        compare(waiter.angle, stopped)
    }
}

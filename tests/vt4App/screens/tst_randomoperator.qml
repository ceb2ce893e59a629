import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// A random operator on the three orders pages while another terminal changes the orders every
// 0.2 to 1 s: taps, presses held 0.3 to 2 s, flicks and drags of the strip and of a card's
// items, digits, Enter, + and -, and switches between the pages as the header's tabs make them.
// It passes when the program lives through it and every card in the strip shows the order of
// its row. The run is picked by VT_OPERATOR_SEED (printed at the start; a new one when unset)
// and lasts VT_OPERATOR_SECONDS (180 when unset).
TestCase {
    id: testCase

    name: "RandomOperator"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    // Bounds a loaded machine does not reach.
    readonly property int bound: 60000
    readonly property var itemStates: ["ready", "ready", "ready", "preparing", "pending"]

    QtObject {
        id: internal

        // Two streams, so that the operator's gestures of a seed do not depend on how many
        // changes the other terminal made meanwhile.
        property int operatorState: 0
        property int peerState: 0
        property int nextOrder: 1
        property int changes: 0
        property var orders: []
    }

    // mulberry32: a small generator whose whole state is one 32-bit number.
    function nextOf(stateName) {
        internal[stateName] = (internal[stateName] + 0x6D2B79F5) | 0
        let t = internal[stateName]
        t = Math.imul(t ^ (t >>> 15), t | 1)
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296
    }

    function random() {
        return testCase.nextOf("operatorState")
    }

    function randomInt(low, high) {
        return low + Math.floor(testCase.random() * (high - low + 1))
    }

    function pick(list) {
        return list[Math.floor(testCase.random() * list.length)]
    }

    function peerPick(list) {
        return list[Math.floor(testCase.nextOf("peerState") * list.length)]
    }

    function addOrder() {
        const number = internal.nextOrder++
        const uuid = "o" + number
        const items = []
        const count = 1 + Math.floor(testCase.nextOf("peerState") * 12)
        for (let i = 0; i < count; ++i)
            items.push(testCase.peerPick(testCase.itemStates))
        fixture.addOrder(uuid, String(number), 1000 + number, items.join(","),
                         testCase.peerPick(["created", "packaged"]))
        internal.orders.push(uuid)
    }

    // What the other terminal does: hands an order out, packs one, takes one back to work,
    // moves its items on in the kitchen; a new order comes when few are left.
    function peerChange() {
        ++internal.changes
        const listed = appCore.orderspage.allOrdersCount
        const what = testCase.nextOf("peerState")
        if (listed < 4 || what < 0.08) {
            testCase.addOrder()
            return
        }
        const uuid = testCase.peerPick(internal.orders)
        const statuses = {}
        const items = {}
        if (what < 0.35)
            statuses[uuid] = listed > 12 ? "given" : testCase.peerPick(["given", "created"])
        else if (what < 0.6)
            statuses[uuid] = testCase.peerPick(["packaged", "created"])
        else
            items[uuid] = testCase.peerPick(testCase.itemStates)
        // Now and then a second order changes in the same batch.
        if (testCase.nextOf("peerState") < 0.3)
            statuses[testCase.peerPick(internal.orders)] = testCase.peerPick(["given", "packaged", "created"])
        fixture.changeByPeer(statuses, items)
    }

    Timer {
        id: peer

        repeat: false
        onTriggered: {
            peer.interval = 200 + Math.floor(testCase.nextOf("peerState") * 801)
            peer.start()
            testCase.peerChange()
        }
    }

    Component {
        id: screen

        Item {
            id: screenRoot

            readonly property alias stack: _stack
            readonly property var pages: [_all, _ready, _preparing]

            width: testCase.width
            height: testCase.height

            StackView {
                id: _stack

                anchors.fill: parent
            }

            OrdersPage {
                id: _all

                visible: false
                isGeneralShiftOpened: true
            }

            ReadyOrdersPage {
                id: _ready

                visible: false
                isGeneralShiftOpened: true
            }

            PreparingOrdersPage {
                id: _preparing

                visible: false
                isGeneralShiftOpened: true
            }
        }
    }

    function init() {
        fixture.reset()
        tryCompare(appCore.orderspage, "allOrdersCount", 0)
    }

    // A point on a card in view: its header, the middle of its items, or its button.
    function pointOnCard(area, page) {
        const lv = page.listView
        const row = Math.max(0, lv.currentIndex) + testCase.randomInt(0, 2)
        const card = lv.itemAtIndex(row)
        if (!card)
            return Qt.point(testCase.randomInt(20, area.width - 20), testCase.randomInt(100, area.height - 20))
        const part = testCase.pick(["header", "items", "button", "button"])
        let target = card
        let x = card.width / 2
        let y = 20
        if (part === "items") {
            target = card.itemList
            x = target.width / 2
            y = target.height / 2
        } else if (part === "button") {
            const buttons = [findChild(card, "packageButton"), findChild(card, "giveButton")]
            for (const button of buttons) {
                if (button && button.visible) {
                    target = button
                    x = button.width / 2
                    y = button.height / 2
                }
            }
        }
        return target.mapToItem(area, x, y)
    }

    function swipe(area, at, vertical, steps, stepDelay) {
        let x = at.x
        let y = at.y
        const step = testCase.randomInt(-120, 120)
        for (let i = 0; i < steps; ++i) {
            if (vertical)
                y = Math.max(1, Math.min(area.height - 1, y + step / 2))
            else
                x = Math.max(1, Math.min(area.width - 1, x + step))
            mouseMove(area, x, y, stepDelay)
        }
        return Qt.point(x, y)
    }

    function key(page) {
        const which = testCase.randomInt(0, 5)
        if (which <= 2)
            page.numpadKeyPressed(testCase.randomInt(1, 4))
        else if (which === 3)
            page.keyEnterPressed()
        else if (which === 4)
            page.keyPlusPressed()
        else
            page.keyMinusPressed()
    }

    function switchPage(view) {
        const next = testCase.pick(view.pages)
        if (view.stack.currentItem !== next)
            view.stack.replace(next)
    }

    // One gesture of the operator; returns its name.
    function gesture(view) {
        const area = view.stack
        const page = view.stack.currentItem
        const kind = testCase.random()
        if (kind < 0.08) {
            testCase.switchPage(view)
            return "switch"
        }
        if (kind < 0.2) {
            testCase.key(page)
            return "key"
        }
        const at = testCase.pointOnCard(area, page)
        if (kind < 0.45) {
            mouseClick(area, at.x, at.y)
            return "tap"
        }
        mousePress(area, at.x, at.y)
        let end = at
        let name
        if (kind < 0.75) {
            name = "hold"
            // Now and then a key or a tab switch while the finger is down.
            const extra = testCase.random()
            testCase.wait(testCase.randomInt(300, 2000))
            if (extra < 0.1)
                testCase.key(page)
            else if (extra < 0.13)
                testCase.switchPage(view)
        } else if (kind < 0.88) {
            name = "flick"
            end = testCase.swipe(area, at, testCase.random() < 0.4, testCase.randomInt(3, 6), 10)
        } else {
            name = "drag"
            end = testCase.swipe(area, at, testCase.random() < 0.4, testCase.randomInt(4, 10), testCase.randomInt(40, 120))
            testCase.wait(testCase.randomInt(0, 800))
        }
        mouseRelease(area, end.x, end.y)
        return name
    }

    // Every card the strip holds shows the order of its row.
    function checkCards(page) {
        const lv = page.listView
        for (let row = 0; row < lv.count; ++row) {
            const card = lv.itemAtIndex(row)
            if (card)
                compare(String(card.uuid), page.uuidAt(row), "the card of row " + row)
        }
    }

    function test_randomOperator() {
        const seedText = fixture.environment("VT_OPERATOR_SEED")
        const seed = seedText !== "" ? Number(seedText) : Date.now() % 2147483647
        const secondsText = fixture.environment("VT_OPERATOR_SECONDS")
        const seconds = secondsText !== "" ? Number(secondsText) : 180
        verify(isFinite(seed) && isFinite(seconds), "VT_OPERATOR_SEED and VT_OPERATOR_SECONDS are numbers")
        console.log("random operator: VT_OPERATOR_SEED=" + seed + " VT_OPERATOR_SECONDS=" + seconds)
        internal.operatorState = seed | 0
        internal.peerState = (seed ^ 0x5bd1e995) | 0

        for (let i = 0; i < 8; ++i)
            testCase.addOrder()
        const view = createTemporaryObject(screen, testCase)
        verify(view)
        view.stack.push(view.pages[0])
        tryCompare(view.pages[0].listView, "count", 8, testCase.bound)
        peer.interval = 200
        peer.start()

        const counts = {}
        let gestures = 0
        const end = Date.now() + seconds * 1000
        while (Date.now() < end) {
            const name = testCase.gesture(view)
            counts[name] = (counts[name] || 0) + 1
            ++gestures
            testCase.checkCards(view.stack.currentItem)
            testCase.wait(testCase.randomInt(0, 300))
        }
        peer.stop()
        console.log("random operator: " + gestures + " gestures " + JSON.stringify(counts) + ", "
                    + internal.changes + " changes by the other terminal")

        // At rest, each page shows its list whole.
        for (const page of view.pages) {
            view.stack.replace(page)
            tryCompare(view.stack, "busy", false, testCase.bound)
            tryCompare(page.listView, "count", page.orderCount(), testCase.bound)
            testCase.checkCards(page)
        }
    }
}

import QtQuick
import QtTest
import vt4App

// A press on the orders pages held while another terminal changes the orders. Released right
// behind the reload, before the strip's next frame: a click on a card, a flick of a card's
// items and a drag of the strip each end without touching a card the reload released, and the
// strip comes to rest on the new list. Held through the reload: the held card keeps its order,
// its button and its selection, and the release acts on it. Each case runs many rounds.
TestCase {
    id: testCase

    name: "PressWhileOrdersChange"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    readonly property int rounds: 12
    readonly property int heldRounds: 6
    // Bounds a loaded machine does not reach.
    readonly property int bound: 60000
    readonly property string manyItems: "ready,ready,ready,ready,ready,ready,ready,ready,ready,ready"

    Component {
        id: allPage

        OrdersPage {
            width: testCase.width
            height: testCase.height
            isGeneralShiftOpened: true
        }
    }

    Component {
        id: preparingPage

        PreparingOrdersPage {
            width: testCase.width
            height: testCase.height
            isGeneralShiftOpened: true
        }
    }

    Component {
        id: readyPage

        ReadyOrdersPage {
            width: testCase.width
            height: testCase.height
            isGeneralShiftOpened: true
        }
    }

    function init() {
        fixture.reset()
        tryCompare(appCore.orderspage, "allOrdersCount", 0)
    }

    // The strip at rest on a whole card, the card at the current index at its left edge.
    function settle(page, count) {
        tryCompare(page.listView, "count", count, testCase.bound)
        tryCompare(page.listView, "moving", false, testCase.bound)
        const lv = page.listView
        tryVerify(() => lv.itemAtIndex(lv.currentIndex) && lv.itemAtIndex(lv.currentIndex).x === lv.contentX,
                  testCase.bound, "a card at the strip's left edge")
        waitForRendering(page)
    }

    function toStart(page, count) {
        page.listView.positionViewAtBeginning()
        settle(page, count)
        compare(page.listView.currentIndex, 0)
    }

    // Where on the page the finger goes: the card's header, or the middle of its item list.
    function pointOn(page, row, part) {
        const card = page.listView.itemAtIndex(row)
        verify(card, "a card at " + row)
        if (part !== "items")
            return card.mapToItem(page, card.width / 2, 20)
        tryVerify(() => card.itemList.interactive, testCase.bound, "the card's items fill its list")
        return card.itemList.mapToItem(page, card.itemList.width / 2, card.itemList.height / 2)
    }

    // `moves`: where the finger goes after the press, relative to it; it is released at the last.
    function test_releaseRightBehindTheReload_data() {
        return [
            // The leftmost order leaves or comes back while the second card is clicked.
            { tag: "click on a card", page: "all", row: 1, part: "card", selected: -1, moves: [] },
            // The pressed card's own order leaves, the card with it, or comes back in front of it.
            { tag: "click on the leaving card", page: "all", row: 0, part: "card", selected: 2, moves: [] },
            { tag: "flick of the selected card's items", page: "all", row: 1, part: "items", selected: 1,
              moves: [[0, -15], [0, -30], [0, -45], [0, -60]] },
            // The strip follows the finger and is let go near where it was pressed: it snaps back.
            { tag: "drag of the strip", page: "all", row: 1, part: "card", selected: -1,
              moves: [[-15, 0], [-30, 0], [-20, 0], [-10, 0]] },
            { tag: "click on the ready page", page: "ready", row: 1, part: "card", selected: -1, moves: [] }
        ]
    }

    function test_releaseRightBehindTheReload(data) {
        for (let i = 1; i <= 4; ++i)
            fixture.addOrder("o" + i, String(i), 1000 + i, testCase.manyItems)
        const page = createTemporaryObject(data.page === "ready" ? readyPage : allPage, testCase)
        verify(page)
        for (let round = 0; round < testCase.rounds; ++round) {
            const leaving = round % 2 === 0
            toStart(page, leaving ? 4 : 3)
            if (data.selected >= 0)
                page.select(data.selected)
            else
                page.clearSelection()
            const at = pointOn(page, data.row, data.part)
            let end = at
            mousePress(page, at.x, at.y)
            for (const move of data.moves) {
                end = Qt.point(at.x + move[0], at.y + move[1])
                mouseMove(page, end.x, end.y, 10)
            }

            fixture.setOrderStatusByPeer("o1", leaving ? "given" : "created")
            verify(fixture.waitForOrderRowsChange(), "the reload of round " + round)
            compare(page.listView.count, leaving ? 3 : 4)
            mouseRelease(page, end.x, end.y)

            settle(page, leaving ? 3 : 4)
            compare(page.uuidAt(0), leaving ? "o2" : "o1")
            compare(page.listView.itemAtIndex(page.listView.currentIndex).delegateNumber, 1)
        }
    }

    // The statuses the orders start with: the cards offer "Собрать", "Выдать", "Собрать", …
    function firstStatus(uuid) {
        return Number(uuid.substring(1)) % 2 === 0 ? "packaged" : "created"
    }

    // A press held on a card while another terminal changes orders: the held card keeps its
    // order, and its button and click area stay as they were at the press until the release,
    // which acts on that card and sends only what the card still offers. A tap first selects
    // the card of `selectRow`; then the press is held on the card of `holdRow`, on its
    // "Собрать" (`hold` "package"), its "Выдать" ("give") or the card itself ("card"), while the
    // other terminal, in one change, sets the statuses of `statuses` and sets every item of the
    // orders of `items` to the state named; `gone` are the orders the change takes off the
    // page, `heldShows` what the held card shows of it. `sends` is the status the release sends
    // for the held order, "" for none. Each round starts from the orders as they were.
    function test_heldPressWhileAnotherOrderChanges_data() {
        return [
            // An order off the page leaves the list.
            { tag: "hand-out button held, an order further down handed out", page: "all", states: "ready,ready",
              selectRow: 1, holdRow: 1, hold: "give", statuses: { "o6": "given" }, items: {}, gone: ["o6"],
              sends: "given" },
            { tag: "hand-out button held on the ready page, an order further down handed out", page: "ready",
              states: "ready,ready", selectRow: 1, holdRow: 1, hold: "give", statuses: { "o6": "given" }, items: {},
              gone: ["o6"], sends: "given" },
            // The first order leaves the page: the cards below it move up by one, and the
            // selection stays on its order instead of moving onto the held card.
            { tag: "card held on the ready page, an order above leaves it", page: "ready", states: "ready,ready",
              selectRow: 1, holdRow: 2, hold: "card", statuses: {}, items: { "o1": "preparing" }, gone: ["o1"] },
            { tag: "card held on the preparing page, an order above leaves it", page: "preparing",
              states: "ready,preparing", selectRow: 1, holdRow: 2, hold: "card", statuses: {},
              items: { "o1": "ready" }, gone: ["o1"] },
            { tag: "card held on the ready page, an order above leaves it and one further down the list",
              page: "ready", states: "ready,ready", selectRow: 0, holdRow: 2, hold: "card",
              statuses: { "o7": "given" }, items: { "o1": "preparing" }, gone: ["o7", "o1"] },
            // The held card's own order changes in the change that takes another order away.
            { tag: "pack button held, its order packed elsewhere", page: "all", states: "ready,ready",
              selectRow: 0, holdRow: 0, hold: "package", statuses: { "o1": "packaged", "o6": "given" }, items: {},
              gone: ["o6"], heldShows: { statusName: "packaged" }, sends: "" },
            { tag: "hand-out button held, an item of its order back in the kitchen", page: "all",
              states: "ready,ready", selectRow: 1, holdRow: 1, hold: "give", statuses: { "o6": "given" },
              items: { "o2": "preparing" }, gone: ["o6"], heldShows: { isCanFinishOrder: false }, sends: "" }
        ]
    }

    function test_heldPressWhileAnotherOrderChanges(data) {
        const count = 7
        for (let i = 1; i <= count; ++i)
            fixture.addOrder("o" + i, String(i), 1000 + i, data.states, testCase.firstStatus("o" + i))
        const component = data.page === "ready" ? readyPage : (data.page === "preparing" ? preparingPage : allPage)
        const page = createTemporaryObject(component, testCase)
        verify(page)
        const sent = createTemporaryObject(spy, testCase, { target: page, signalName: "statusChangeRequested" })
        const firstState = data.states.split(",")[1]
        for (let round = 0; round < testCase.heldRounds; ++round) {
            for (const uuid of Object.keys(data.statuses).concat(["o2"]))
                fixture.setOrderStatus(uuid, testCase.firstStatus(uuid))
            for (const uuid in data.items)
                fixture.setItemStates(uuid, firstState)
            toStart(page, count)

            page.clearSelection()
            const tapped = pointOn(page, data.selectRow, "card")
            mouseClick(page, tapped.x, tapped.y)
            compare(page.selectedUuid, page.uuidAt(data.selectRow))
            waitForRendering(page)

            const held = page.listView.itemAtIndex(data.holdRow)
            const heldUuid = page.uuidAt(data.holdRow)
            const button = data.hold === "card" ? null
                                                : findChild(held, data.hold === "give" ? "giveButton" : "packageButton")
            let at
            if (button) {
                verify(button.visible && button.enabled, "the card offers its button")
                at = button.mapToItem(page, button.width / 2, button.height / 2)
            } else {
                at = pointOn(page, data.holdRow, "card")
            }
            mousePress(page, at.x, at.y)
            if (button)
                verify(button.pressed)

            fixture.changeByPeer(data.statuses, data.items)
            const shown = data.heldShows || {}
            while (data.gone.some(uuid => page.rowOfUuid(uuid) >= 0)
                   || Object.keys(shown).some(name => held[name] !== shown[name]))
                verify(fixture.waitForOrdersApplied(testCase.bound), "the reload of round " + round)
            waitForRendering(page)
            compare(held.uuid, heldUuid)
            if (button)
                verify(button.visible && button.pressed, "the held button still held")
            sent.clear()
            mouseRelease(page, at.x, at.y)

            if (button) {
                compare(sent.count, data.sends === "" ? 0 : 1)
                if (data.sends !== "") {
                    compare(sent.signalArguments[0][0], heldUuid)
                    compare(sent.signalArguments[0][1], data.sends)
                    tryVerify(() => fixture.statusOf(heldUuid) === data.sends, testCase.bound, "the held order changed")
                }
            } else {
                compare(page.selectedUuid, heldUuid)
            }
        }
    }

    Component {
        id: spy

        SignalSpy {}
    }
}

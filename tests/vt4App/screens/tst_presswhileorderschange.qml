import QtQuick
import QtTest
import vt4App

// A press on the orders pages held while another terminal changes the orders, released right
// behind the reload, before the strip's next frame: a click on a card, a flick of a card's
// items and a drag of the strip each end without touching a card the reload released, and the
// strip comes to rest on the new list. Each case runs many rounds, an order leaving and coming
// back in turn.
TestCase {
    id: testCase

    name: "PressWhileOrdersChange"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    readonly property int rounds: 12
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
}

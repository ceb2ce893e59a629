import QtQuick
import QtQuick.Controls
import QtTest
import vt4App

// The orders pages on the real core: paging, selection by digit, the selection following its
// order across reloads, Enter and the card buttons sending the shown status, and a failed
// change showing an error dialog. The window is the program's 1280 by 776: three cards a page.
TestCase {
    id: testCase

    name: "OrdersPages"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    readonly property int oldest: 1000

    Component {
        id: allPage

        OrdersPage {
            width: testCase.width
            height: testCase.height
            isGeneralShiftOpened: appCore.qmlEnv.isGeneralShiftOpened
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

    Component {
        id: preparingPage

        PreparingOrdersPage {
            width: testCase.width
            height: testCase.height
            isGeneralShiftOpened: true
        }
    }

    // The pager as the main window binds it from the page on top.
    Component {
        id: headerComponent

        HeaderWidget {
            required property var page

            x: 8
            y: 8
            width: testCase.width - 16
            firstname: "Анна"
            lastname: "Смирнова"
            post: "Сборщик"
            localSyncIsEnabled: false
            typeLocalSync: ""
            localSyncIsConnected: false
            localDeviceModel: appCore.localSyncDBService.deviceModel
            isScrollPageVisible: page.isScrollPageVisible
            currentPage: page.currentPage
            allPages: page.allPages
            isCanScrollNext: page.isCanScrollNext
            isCanScrollPrev: page.isCanScrollPrev
            onNextClicked: page.next()
            onPrevClicked: page.prev()
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    // A card header as wide as on the page: 412 less the card's margins.
    Component {
        id: cardHeaderComponent

        OrderDelegateHeader {
            width: Math.floor(DpiSettings.scaling(412)) - DpiSettings.scaling(24)
            orderTimeStart: "00:00"
            orderHall: "Основной зал"
        }
    }

    Component {
        id: stackComponent

        StackView {
            width: testCase.width
            height: testCase.height
        }
    }

    function findByName(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findByName(kids[i], objectName)
            if (found)
                return found
        }
        return null
    }

    function findText(item, text) {
        if (!item)
            return null
        if (item.text === text && item.visible)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findText(kids[i], text)
            if (found)
                return found
        }
        return null
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    // An empty list first, so no later wait is satisfied by the previous test's rows.
    function init() {
        fixture.reset()
        tryCompare(appCore.orderspage, "allOrdersCount", 0)
    }

    function makePage(component, expectedCount) {
        const page = createTemporaryObject(component || allPage, testCase)
        verify(page)
        tryCompare(page.listView, "count", expectedCount)
        waitForRendering(page)
        return page
    }

    function settle(page) {
        tryCompare(page.listView, "moving", false)
        tryCompare(page.listView, "contentX", page.listView.currentIndex * (page.delegateWidth + page.listView.spacing)
                   + page.listView.originX)
    }

    function card(page, row) {
        return page.listView.itemAtIndex(row)
    }

    function test_sevenOrdersPageThroughThree() {
        fixture.addOrders(7, "ready")
        const page = makePage(allPage, 7)
        const header = createTemporaryObject(headerComponent, testCase, { page: page })
        const counter = findByName(header, "pageCounter")
        compare(page.viewMaxVisibleCount, 3)
        compare(page.allPages, 3)
        compare(counter.text, "стр 1/3")
        verify(!page.isCanScrollPrev)

        mouseClick(findByName(header, "nextButton"))
        settle(page)
        compare(counter.text, "стр 2/3")
        compare(page.listView.currentIndex, 3)
        page.keyPlusPressed()
        settle(page)
        compare(counter.text, "стр 3/3")
        compare(page.listView.currentIndex, 6)
        verify(!page.isCanScrollNext)
        // The last page: next does nothing.
        page.next()
        settle(page)
        compare(page.listView.currentIndex, 6)

        page.keyMinusPressed()
        settle(page)
        compare(counter.text, "стр 2/3")
        // From position 2 the previous page is the start of the list.
        page.listView.currentIndex = 2
        settle(page)
        compare(page.currentPage, 2)
        page.prev()
        settle(page)
        compare(page.listView.currentIndex, 0)
        compare(counter.text, "стр 1/3")
    }

    function test_emptyAndNarrow() {
        const page = makePage(allPage, 0)
        compare(page.currentPage, 0)
        compare(page.allPages, 0)
        verify(!page.isCanScrollNext)
        verify(!page.isCanScrollPrev)
        page.keyPlusPressed()
        page.keyMinusPressed()
        page.numpadKeyPressed(1)
        page.keyEnterPressed()
        compare(page.selectedIndex, -1)

        fixture.addOrders(2, "ready")
        tryCompare(page.listView, "count", 2)
        page.width = 300
        compare(page.viewMaxVisibleCount, 0)
        compare(page.currentPage, 0)
        compare(page.allPages, 0)
    }

    function test_aFourthOrderAddsAPage() {
        fixture.addOrders(3, "ready")
        const page = makePage(allPage, 3)
        compare(page.allPages, 1)
        verify(!page.isCanScrollNext)
        fixture.addOrder("late", "99", Math.floor(Date.now() / 1000), "ready")
        tryCompare(page, "allPages", 2)
        // The strip stays on its first page although the rows came in at the top.
        tryVerify(() => page.isCanScrollNext)
        settle(page)
        compare(page.currentPage, 1)
        compare(card(page, 0).uuid, "o1")
        page.next()
        settle(page)
        compare(page.currentPage, 2)
    }

    // Orders leave while the strip shows a later page: it comes back to the list's last page
    // instead of reading a page past the end.
    function test_shrinkingListKeepsThePagerInside_data() {
        return [
            { tag: "page 2 of 2, one leaves: 1/1", orders: 4, forward: 1, leaving: ["o4"], text: "стр 1/1", index: 0 },
            { tag: "page 3 of 3, one leaves: 2/2", orders: 7, forward: 2, leaving: ["o7"], text: "стр 2/2", index: 3 },
            { tag: "page 2 of 3, one leaves: stays 2/2", orders: 7, forward: 1, leaving: ["o7"], text: "стр 2/2", index: 3 },
            { tag: "page 3 of 3, four leave: 1/1", orders: 7, forward: 2, leaving: ["o4", "o5", "o6", "o7"],
              text: "стр 1/1", index: 0 }
        ]
    }

    function test_shrinkingListKeepsThePagerInside(data) {
        fixture.addOrders(data.orders, "ready")
        const page = makePage(allPage, data.orders)
        const header = createTemporaryObject(headerComponent, testCase, { page: page })
        for (let i = 0; i < data.forward; ++i) {
            page.next()
            settle(page)
        }
        for (const uuid of data.leaving)
            fixture.setOrderStatus(uuid, "given")
        tryCompare(page.listView, "count", data.orders - data.leaving.length)
        // The view applies the rows on its next layout: wait for what it shows.
        tryCompare(findByName(header, "pageCounter"), "text", data.text)
        tryCompare(page.listView, "currentIndex", data.index)
        settle(page)
        compare(card(page, data.index).delegateNumber, 1)
    }

    // A closed shift hides the strip: the pager reads an empty page and "+" goes nowhere; the
    // strip comes back where it was when the shift opens.
    function test_closedShiftReadsAsAnEmptyPage() {
        fixture.addOrders(4, "ready")
        const page = makePage(allPage, 4)
        const header = createTemporaryObject(headerComponent, testCase, { page: page })
        const counter = findByName(header, "pageCounter")
        page.next()
        settle(page)
        compare(counter.text, "стр 2/2")
        page.prev()
        settle(page)

        fixture.setShiftOpen(false)
        tryCompare(page, "isGeneralShiftOpened", false)
        compare(counter.text, "стр 0/0")
        verify(!findByName(header, "nextButton").enabled)
        verify(!findByName(header, "prevButton").enabled)
        page.keyPlusPressed()
        mouseClick(findByName(header, "nextButton"))
        compare(page.listView.currentIndex, 0)

        fixture.setShiftOpen(true)
        tryCompare(page, "isGeneralShiftOpened", true)
        compare(counter.text, "стр 1/2")
        verify(findByName(header, "nextButton").enabled)
    }

    function test_digitsSelectToggleAndMiss() {
        fixture.addOrders(7, "ready")
        const page = makePage(allPage, 7)
        page.numpadKeyPressed(2)
        compare(page.selectedIndex, 1)
        compare(page.selectedItem, card(page, 1))
        verify(card(page, 1).isSelected)
        compare(card(page, 1).uuid, "o2")
        compare(card(page, 1).delegateNumber, 2)

        // The same digit again clears it.
        page.numpadKeyPressed(2)
        compare(page.selectedIndex, -1)
        compare(page.selectedItem, null)
        verify(!card(page, 1).isSelected)

        page.numpadKeyPressed(3)
        compare(page.selectedIndex, 2)
        // No fifth card in view: nothing selected.
        page.numpadKeyPressed(5)
        compare(page.selectedIndex, -1)

        // On the second page the digits count from its left edge.
        page.next()
        settle(page)
        page.numpadKeyPressed(1)
        compare(page.selectedIndex, 3)
        compare(card(page, 3).delegateNumber, 1)
    }

    function test_selectionFollowsItsOrder() {
        fixture.addOrders(4, "ready")
        const page = makePage(allPage, 4)
        page.numpadKeyPressed(2)
        compare(page.selectedItem.uuid, "o2")

        // An older order arrives: every row shifts one place on.
        fixture.addOrder("o0", "0", testCase.oldest, "ready")
        tryCompare(page.listView, "count", 5)
        tryCompare(page, "selectedIndex", 2)
        // The view places its cards on the next frame.
        tryVerify(() => card(page, 2).uuid === "o2" && card(page, 2).isSelected)
        verify(!card(page, 1).isSelected)
        compare(page.selectedItem, card(page, 2))

        // Enter acts on that order, not on whatever now sits at the old position.
        const requested = spy(page, "statusChangeRequested")
        page.keyEnterPressed()
        compare(requested.count, 1)
        compare(requested.signalArguments[0][0], "o2")
        tryVerify(() => fixture.statusOf("o2") === "packaged")
        compare(fixture.statusOf("o1"), "created")
        tryVerify(() => card(page, 2).statusName === "packaged")
        compare(page.selectedIndex, 2)

        // A later order leaves: the reload removes a row at the top and shifts the values up,
        // and the selection stays on its order.
        fixture.setOrderStatus("o4", "given")
        tryCompare(page.listView, "count", 4)
        tryCompare(page, "selectedIndex", 2)
        compare(page.selectedUuid, "o2")
        tryVerify(() => card(page, 2).uuid === "o2" && card(page, 2).isSelected)

        // Given elsewhere, it leaves the list and the selection goes with it.
        fixture.setOrderStatus("o2", "given")
        tryCompare(page.listView, "count", 3)
        tryCompare(page, "selectedIndex", -1)
        compare(page.selectedUuid, "")
        compare(page.selectedItem, null)
        for (let row = 0; row < 3; ++row)
            verify(!card(page, row).isSelected)
    }

    function test_enterFollowsTheButton_data() {
        return [
            { tag: "items not all ready: nothing", items: "ready,pending", status: "created",
              packaged: true, given: true, button: "packaged", enabled: false, sent: "" },
            { tag: "all ready: packaged", items: "ready,ready", status: "created",
              packaged: true, given: true, button: "packaged", enabled: true, sent: "packaged" },
            { tag: "packaged with giving: given", items: "ready", status: "packaged",
              packaged: true, given: true, button: "given", enabled: true, sent: "given" },
            { tag: "packaged without giving: nothing", items: "ready", status: "packaged",
              packaged: true, given: false, button: "", enabled: false, sent: "" },
            { tag: "packaging off, not packaged: nothing", items: "ready", status: "created",
              packaged: false, given: true, button: "", enabled: false, sent: "" },
            { tag: "packaging off, packaged elsewhere: given", items: "ready", status: "packaged",
              packaged: false, given: true, button: "given", enabled: true, sent: "given" }
        ]
    }

    function test_enterFollowsTheButton(data) {
        fixture.setSwitches(data.packaged, data.given)
        fixture.addOrder("e1", "1", testCase.oldest, data.items, data.status)
        const page = makePage(allPage, 1)
        tryCompare(appCore.orderspage, "isEnabledPackaged", data.packaged)
        tryCompare(appCore.orderspage, "isEnabledGiven", data.given)
        const c = card(page, 0)
        compare(c.buttonStatus, data.button)
        compare(c.isButtonEnabled, data.enabled)
        compare(findByName(c, "packageButton").visible, data.button === "packaged")
        compare(findByName(c, "giveButton").visible, data.button === "given")
        compare(findByName(c, "packageButton").text, "Собрать")
        compare(findByName(c, "giveButton").text, "Выдать")

        const requested = spy(page, "statusChangeRequested")
        page.keyEnterPressed()
        compare(requested.count, 0, "nothing without a selection")
        page.numpadKeyPressed(1)
        page.keyEnterPressed()
        if (data.sent === "") {
            compare(requested.count, 0)
            compare(fixture.statusOf("e1"), data.status)
            return
        }
        compare(requested.count, 1)
        compare(requested.signalArguments[0][1], data.sent)
        tryVerify(() => fixture.statusOf("e1") === data.sent)
    }

    function test_buttonPressWaitsForTheSecondClick() {
        fixture.addOrders(2, "ready")
        const page = makePage(allPage, 2)
        const requested = spy(page, "statusChangeRequested")
        const button = findByName(card(page, 1), "packageButton")
        mouseClick(button)
        compare(page.selectedIndex, 1)
        compare(requested.count, 0)
        mouseClick(button)
        compare(requested.count, 1)
        compare(requested.signalArguments[0][0], "o2")
        tryVerify(() => fixture.statusOf("o2") === "packaged")
        // The card now offers giving out.
        tryCompare(card(page, 1), "buttonStatus", "given")
    }

    function test_failedChangeShowsTheError() {
        fixture.addOrders(2, "ready")
        const page = makePage(allPage, 2)
        page.numpadKeyPressed(1)
        fixture.removeOrderUnannounced("o1")
        page.keyEnterPressed()
        const overlay = testCase.Overlay.overlay
        tryVerify(() => findText(overlay, "Неудалось найти заказ") !== null)
        verify(findText(overlay, "Продолжить") !== null)
        // The list and the selection stay as they were.
        compare(page.listView.count, 2)
        compare(page.selectedIndex, 0)
        compare(page.selectedItem.uuid, "o1")
        mouseClick(findText(overlay, "Продолжить"))
        tryVerify(() => findText(overlay, "Неудалось найти заказ") === null)
    }

    function test_plusAndMinusScrollTheSelectedCard() {
        fixture.addOrder("big", "1", testCase.oldest, "ready,ready,ready,ready,ready,ready,ready,ready,ready,ready,ready,ready")
        fixture.addOrders(4, "ready")
        const page = makePage(allPage, 5)
        const c = card(page, 0)
        tryCompare(c.itemList, "count", 12)
        // The card lays its rows out over the next frames, rows below the view last. Until the
        // last is there the content height still changes, and the list then snaps a step to a
        // whole row; the steps start once every row is there.
        tryVerify(() => c.itemList.itemAtIndex(c.itemList.count - 1) !== null, 5000, "every row laid out")
        verify(c.itemList.contentHeight > c.itemList.height)
        // The list is bounded by the strip: 688 - header - 32 - 40.
        tryCompare(c.itemList, "height", page.listView.height - 48 - 72)

        page.numpadKeyPressed(1)
        page.keyPlusPressed()
        // The origin is read on every try as well: rows still being laid out may move it.
        const scrolledBy = (dy) => () => c.itemList.contentY === c.itemList.originY + dy
        tryVerify(scrolledBy(60), 5000, "one step down")
        compare(page.listView.currentIndex, 0, "the strip stays")
        page.keyPlusPressed()
        tryVerify(scrolledBy(120), 5000, "two steps down")
        page.keyMinusPressed()
        page.keyMinusPressed()
        tryVerify(scrolledBy(0), 5000, "back at the top")
        // At the top, minus does nothing more.
        page.keyMinusPressed()
        compare(c.itemList.contentY, c.itemList.originY)
        // To the end and no further.
        for (let i = 0; i < 30; ++i)
            c.scrollUp()
        // Read on every try: rows laid out on the way may still refine the list's height.
        tryVerify(() => c.itemList.contentY === c.itemList.originY + c.itemList.contentHeight - c.itemList.height)

        // Without a selection, plus pages the strip.
        page.numpadKeyPressed(1)
        page.keyPlusPressed()
        settle(page)
        compare(page.currentPage, 2)
    }

    function test_itemStates_data() {
        return [
            { tag: "pending", state: "pending", text: "Не готовится", color: Theme.colorBackgroundLight },
            { tag: "preparing", state: "preparing", text: "Готовится", color: Theme.colorOrange },
            { tag: "ready", state: "ready", text: "Готово", color: Theme.colorGreen },
            { tag: "unknown: its own name", state: "cooking", text: "cooking", color: Theme.colorBackgroundLight }
        ]
    }

    function test_itemStates(data) {
        fixture.addOrder("s1", "1", testCase.oldest, data.state)
        const page = makePage(allPage, 1)
        const c = card(page, 0)
        tryCompare(c.itemList, "count", 1)
        // The row is made on the list's next layout.
        tryVerify(() => c.itemList.itemAtIndex(0) !== null)
        const row = c.itemList.itemAtIndex(0)
        compare(findByName(row, "state").text, data.text)
        compare(String(findByName(row, "badge").color), String(data.color))
    }

    function test_cardTexts() {
        fixture.addDemonstrationOrders()
        fixture.addOrders(1, "ready")
        const page = makePage(allPage, 6)
        // Oldest first: d5, o1, then d1 with its table, hall and waiter.
        const withAll = card(page, 2)
        compare(withAll.uuid, "d1")
        compare(findByName(withAll, "orderNumber").text, "#101")
        compare(findByName(withAll, "table").text, "5 стол")
        verify(findByName(withAll, "table").visible)
        // Table and hall share at most 162 with the 4 between them; the table takes at least 50.
        verify(findByName(withAll, "table").width >= 50)
        verify(findByName(withAll, "table").width + findByName(withAll, "hall").width <= 158)
        compare(findByName(withAll, "hall").text, "Основной зал")
        compare(findByName(withAll, "waiter").text, "Анна Смирнова")
        compare(findByName(withAll, "cardNumber").text, "3")
        verify(/^\d\d:\d\d$/.test(findByName(withAll, "age").text))

        // An order without table and waiter: both lines stay empty.
        const bare = card(page, 1)
        compare(bare.uuid, "o1")
        verify(!findByName(bare, "table").visible)
        verify(!findByName(bare, "hall").visible)
        compare(findByName(bare, "waiter").text, "")
    }

    // Table and hall keep left of the age box whatever widens the line around them; with room
    // to spare the two share 162, the 4 between them included.
    function test_headerPlaceStopsAtTheAgeBox_data() {
        return [
            { tag: "card width", number: "101", age: "59:59", table: "5" },
            { tag: "wide header", number: "101", age: "59:59", table: "5", width: 600 },
            { tag: "age of hours", number: "101", age: "01:00:00", table: "5" },
            { tag: "age of a hundred hours", number: "101", age: "100:00:00", table: "5" },
            { tag: "long number and age", number: "12345678901234", age: "100:00:00", table: "5" },
            { tag: "long table name", number: "101", age: "01:00:00", table: "Веранда у окна" },
            { tag: "hall alone", number: "101", age: "100:00:00", table: "" }
        ]
    }

    function test_headerPlaceStopsAtTheAgeBox(data) {
        const header = createTemporaryObject(cardHeaderComponent, testCase,
                                             { orderNumber: data.number, inWorkTime: data.age, orderTable: data.table })
        if (data.width)
            header.width = data.width
        waitForRendering(header)
        const boxLeft = findByName(header, "ageBox").mapToItem(header, 0, 0).x
        const hall = findByName(header, "hall")
        const table = findByName(header, "table")
        const rightOf = function (label) { return label.mapToItem(header, label.width, 0).x }
        verify(hall.visible || table.visible)
        for (const label of [table, hall]) {
            if (!label.visible)
                continue
            verify(rightOf(label) <= boxLeft + 0.01,
                   label.objectName + " ends at " + rightOf(label) + ", the age box starts at " + boxLeft)
            // Cut short, the text is elided rather than drawn on.
            verify(label.implicitWidth <= label.width || label.truncated, label.objectName + " elided")
        }
        if (table.visible && hall.visible)
            verify(rightOf(table) <= hall.mapToItem(header, 0, 0).x)
        if (data.width)
            compare(table.width + hall.width, 158)
    }

    function test_listsOfTheThreePages() {
        fixture.addOrder("r1", "1", testCase.oldest, "ready,ready")
        fixture.addOrder("p1", "2", testCase.oldest + 1, "ready,preparing")
        fixture.addOrder("n1", "3", testCase.oldest + 2, "pending")
        const ready = makePage(readyPage, 1)
        const preparing = makePage(preparingPage, 1)
        compare(card(ready, 0).uuid, "r1")
        compare(card(preparing, 0).uuid, "p1")
        // Each page keeps its own selection.
        ready.numpadKeyPressed(1)
        compare(ready.selectedIndex, 0)
        compare(preparing.selectedIndex, -1)
    }

    function test_keyHintsFollowTheView() {
        fixture.addOrders(7, "ready")
        const page = makePage(allPage, 7)
        page.showToolTips()
        tryVerify(() => card(page, 0).numberToolTip.visible)
        compare(card(page, 0).numberToolTip.toolTipText, "1")
        verify(card(page, 2).numberToolTip.visible)
        verify(card(page, 2).enterToolTip.visible)
        page.next()
        settle(page)
        tryVerify(() => card(page, 3).numberToolTip.visible)
        verify(!card(page, 0) || !card(page, 0).numberToolTip.visible)
        compare(card(page, 3).numberToolTip.toolTipText, "1")
        page.hideToolTips()
        tryVerify(() => !card(page, 3).numberToolTip.visible)
    }

    function test_stackActivationAndHints() {
        fixture.addOrders(1, "ready")
        const stack = createTemporaryObject(stackComponent, testCase)
        const orders = createTemporaryObject(allPage, testCase)
        const ready = createTemporaryObject(readyPage, testCase)
        orders.isAppToolTipsOpened = true
        stack.push(orders, {}, StackView.Immediate)
        tryCompare(orders, "isPageToolTipsOpened", true)
        stack.replace(ready, {}, StackView.Immediate)
        tryCompare(orders, "isPageToolTipsOpened", false)
        verify(!ready.isPageToolTipsOpened)
        stack.clear(StackView.Immediate)
    }

    // With grouping on, equal items share a line only when their kitchen state is the same too:
    // each line's state holds for every item on it.
    function test_groupedLinesShareTheirState() {
        fixture.setGrouping(true)
        fixture.addOrderOfOneDish("gr", "1", testCase.oldest, "ready,preparing,ready")
        const page = makePage(allPage, 1)
        const c = card(page, 0)
        tryCompare(c.itemList, "count", 2)
        tryVerify(() => c.itemList.itemAtIndex(0) !== null && c.itemList.itemAtIndex(1) !== null)
        const lines = []
        for (let i = 0; i < 2; ++i) {
            const row = c.itemList.itemAtIndex(i)
            lines.push(findByName(row, "quantity").text + " " + findByName(row, "state").text)
        }
        lines.sort()
        compare(lines, ["1 шт Готовится", "2 шт Готово"])
    }

    // The creation time reads "HH:mm" whatever the locale, whole and clear of the order number
    // and of the table; the table named by its number reads "2 стол", not cut.
    function test_headerLabelsUnderEveryLocale_data() {
        return [
            { tag: "ru_RU", locale: "ru_RU" },
            { tag: "en_US", locale: "en_US" },
            { tag: "C", locale: "C" }
        ]
    }

    function test_headerLabelsUnderEveryLocale(data) {
        fixture.setLocale(data.locale)
        try {
            // 2023-11-14 02:41:05 UTC; the runner pins the time zone to UTC.
            const header = createTemporaryObject(cardHeaderComponent, testCase, {
                orderNumber: "101", orderTimeStart: 1699929665, orderTable: "2", inWorkTime: "25:20" })
            waitForRendering(header)
            const number = findByName(header, "orderNumber")
            const time = findByName(header, "orderTime")
            const table = findByName(header, "table")
            const leftOf = function (label) { return label.mapToItem(header, 0, 0).x }
            const rightOf = function (label) { return label.mapToItem(header, label.width, 0).x }
            compare(time.text, "02:41")
            verify(time.implicitWidth <= time.width + 0.5, "the time has room: " + time.implicitWidth + " in " + time.width)
            verify(rightOf(number) <= leftOf(time) + 0.01, "number and time apart")
            verify(rightOf(time) <= leftOf(table) + 0.01,
                   "the time ends at " + rightOf(time) + ", the table starts at " + leftOf(table))
            compare(table.text, "2 стол")
            verify(!table.truncated, "the table is whole")
        } finally {
            fixture.setLocale("ru_RU")
        }
    }
}

import QtQuick
import QtTest
import vt4App

// The header bar: tab counts and cycling, the rebuild rule, the user menu by keys and
// pointer, the pager, the title mode, the logo gesture and the user card.
TestCase {
    id: testCase

    name: "Header"
    width: 1280
    height: 400
    visible: true
    when: windowShown

    readonly property var menu: [
        { "type": "support", "icon": "qrc:/icons/arrow-down-blue.svg", "text": "Техническая поддержка" },
        { "type": "settings", "icon": "qrc:/icons/arrow-down-blue.svg", "text": "Настройки" }
    ]

    Component {
        id: headerComponent

        HeaderWidget {
            x: 8
            y: 8
            width: 1264
            firstname: "Анна"
            lastname: "Смирнова"
            post: "Сборщик"
            localSyncIsEnabled: true
            typeLocalSync: "websocket"
            localSyncIsConnected: false
            localDeviceModel: appCore.localSyncDBService.deviceModel
            isScrollPageVisible: true
            modelPopup: testCase.menu
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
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

    function makeHeader(props) {
        const header = createTemporaryObject(headerComponent, testCase, props || {})
        verify(header)
        return header
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function numbers(header) {
        return header.toolBar.model.map(entry => entry.number)
    }

    function test_tabsShowCountsAndZeroWhileShiftClosed() {
        const header = makeHeader({ allOrdersCount: 5, readyOrdersCount: 2, currentOrdersCount: 3 })
        compare(header.toolBar.model.map(entry => entry.name), ["Все заказы", "Готовы", "Готовятся"])
        compare(numbers(header), [5, 2, 3])
        header.isGeneralShiftOpened = false
        compare(numbers(header), [0, 0, 0])
        header.isNeedBloor = true
        verify(findByName(header, "blur").visible)
    }

    function test_slashCyclesTheTabs() {
        const header = makeHeader()
        const clicked = spy(header, "toolBarClicked")
        const expected = ["readyOrders", "currentOrders", "allOrders", "readyOrders"]
        for (let i = 0; i < expected.length; ++i) {
            header.moveVTToolBar()
            compare(clicked.count, i + 1, "one notice per press")
            compare(clicked.signalArguments[i][0], expected[i])
            compare(header.toolBar.currentIndex, (i + 1) % 3)
        }
    }

    function test_rebuildKeepsTheChosenTab() {
        const header = makeHeader({ allOrdersCount: 5, readyOrdersCount: 2, currentOrdersCount: 3 })
        const clicked = spy(header, "toolBarClicked")
        header.moveVTToolBar()
        compare(header.toolBar.currentIndex, 1)
        // An order changes state: the counts change and the entries are rebuilt.
        header.readyOrdersCount = 3
        header.currentOrdersCount = 2
        compare(numbers(header), [5, 3, 2])
        compare(header.toolBar.currentIndex, 1)
        // A rebuild while the shift is closed changes nothing either.
        header.isGeneralShiftOpened = false
        header.allOrdersCount = 4
        compare(header.toolBar.currentIndex, 1)
        header.moveVTToolBar()
        compare(header.toolBar.currentIndex, 2)
        compare(clicked.signalArguments[clicked.count - 1][0], "currentOrders")
        compare(clicked.count, 2)
    }

    function test_clickOnATab() {
        const header = makeHeader()
        const clicked = spy(header, "toolBarClicked")
        const tabWidth = header.toolBar.width / 3
        mouseClick(header.toolBar, tabWidth * 2.5, 20)
        compare(clicked.count, 1)
        compare(clicked.signalArguments[0][0], "currentOrders")
        compare(header.toolBar.currentIndex, 2)
        // The highlighted tab again: the notice repeats.
        mouseClick(header.toolBar, tabWidth * 2.5, 20)
        compare(clicked.count, 2)
        compare(clicked.signalArguments[1][0], "currentOrders")
        // The next "/" wraps to the first tab.
        header.moveVTToolBar()
        compare(clicked.signalArguments[2][0], "allOrders")
    }

    function test_resetToolBarIsSilentAndSticks() {
        const header = makeHeader()
        const clicked = spy(header, "toolBarClicked")
        header.moveVTToolBar()
        header.resetToolBar()
        compare(header.toolBar.currentIndex, 0)
        compare(clicked.count, 1)
        header.allOrdersCount = 9
        compare(header.toolBar.currentIndex, 0)
        header.moveVTToolBar()
        compare(clicked.signalArguments[1][0], "readyOrders")
    }

    function test_menuByKeys() {
        const header = makeHeader()
        const settings = spy(header, "settingsClicked")
        const support = spy(header, "supportClicked")
        const opened = spy(header, "popupOpen")
        header.openPopup()
        tryCompare(header, "isPopupOpened", true)
        tryCompare(opened, "count", 1)
        compare(header.userMenu.selected, -1)
        // Enter without a selection does nothing.
        header.keyEnterPressed()
        verify(header.isPopupOpened)
        compare(settings.count + support.count, 0)

        header.nextPopupType()
        compare(header.userMenu.selected, 0)
        header.nextPopupType()
        compare(header.userMenu.selected, 1)
        header.nextPopupType()
        compare(header.userMenu.selected, 0)
        header.nextPopupType()
        header.keyEnterPressed()
        compare(settings.count, 1)
        compare(support.count, 0)
        tryCompare(header, "isPopupOpened", false)
        compare(header.userMenu.selected, -1)

        // "/" with the menu closed moves nothing in it.
        header.nextPopupType()
        compare(header.userMenu.selected, -1)
    }

    function test_menuOpenCloseAndClicks() {
        const header = makeHeader()
        const support = spy(header, "supportClicked")
        const profile = findByName(header, "userProfile")
        mouseClick(profile)
        tryCompare(header, "isPopupOpened", true)
        // A click on the card while open changes nothing.
        mouseClick(profile)
        verify(header.isPopupOpened)
        header.closePopup()
        tryCompare(header, "isPopupOpened", false)

        header.openPopup()
        tryCompare(header, "isPopupOpened", true)
        // A click on the first entry chooses it, whatever the keyboard selection.
        header.nextPopupType()
        header.nextPopupType()
        const menuItem = header.userMenu.contentItem
        mouseClick(menuItem, 16 + 100, 12 + 28)
        compare(support.count, 1)
        tryCompare(header, "isPopupOpened", false)

        // An unknown entry only closes the menu.
        header.modelPopup = [{ "type": "other", "icon": "", "text": "Другое" }]
        header.openPopup()
        tryCompare(header, "isPopupOpened", true)
        header.nextPopupType()
        header.keyEnterPressed()
        tryCompare(header, "isPopupOpened", false)
        compare(support.count, 1)
    }

    function test_packageEntry() {
        const header = makeHeader({ isScrollPageVisible: false, title: "Настройки",
                                    modelPopup: [{ "type": "package", "icon": "", "text": "Экран сборки" }] })
        const packaged = spy(header, "packgeClicked")
        header.openPopup()
        header.nextPopupType()
        header.keyEnterPressed()
        compare(packaged.count, 1)
    }

    function test_pager_data() {
        return [
            { tag: "first of three", current: 1, all: 3, prev: false, next: true, text: "стр 1/3",
              prevIcon: "arrow-back-disabled", nextIcon: "arrow-to-white" },
            { tag: "last of three", current: 3, all: 3, prev: true, next: false, text: "стр 3/3",
              prevIcon: "arrow-back-white", nextIcon: "arrow-to-disabled" },
            { tag: "empty", current: 0, all: 0, prev: false, next: false, text: "стр 0/0",
              prevIcon: "arrow-back-disabled", nextIcon: "arrow-to-disabled" }
        ]
    }

    function test_pager(data) {
        const header = makeHeader({ currentPage: data.current, allPages: data.all,
                                    isCanScrollPrev: data.current > 1, isCanScrollNext: data.current < data.all })
        const prev = findByName(header, "prevButton")
        const next = findByName(header, "nextButton")
        compare(findByName(header, "pageCounter").text, data.text)
        compare(prev.enabled, data.prev)
        compare(next.enabled, data.next)
        compare(String(prev.source), "qrc:/icons/" + data.prevIcon + ".svg")
        compare(String(next.source), "qrc:/icons/" + data.nextIcon + ".svg")
        const prevSpy = spy(header, "prevClicked")
        const nextSpy = spy(header, "nextClicked")
        mouseClick(prev)
        mouseClick(next)
        compare(prevSpy.count, data.prev ? 1 : 0)
        compare(nextSpy.count, data.next ? 1 : 0)
    }

    function test_titleMode() {
        const header = makeHeader({ isScrollPageVisible: false, title: "Настройки" })
        verify(!findByName(header, "toolBar").visible)
        verify(!findByName(header, "pager").visible)
        verify(findByName(header, "titleGroup").visible)
        compare(findByName(header, "title").text, "Настройки")
        const back = spy(header, "backClicked")
        mouseClick(findByName(header, "backButton"))
        compare(back.count, 1)
        // "/" in title mode is the main window's business; the bar stays as it is.
        header.isScrollPageVisible = true
        verify(findByName(header, "toolBar").visible)
        verify(!findByName(header, "titleGroup").visible)
    }

    function test_lockAndLogo() {
        const header = makeHeader()
        const block = spy(header, "blockClicked")
        const secret = spy(header, "secretMenuCalled")
        mouseClick(findByName(header, "lockButton"))
        compare(block.count, 1)
        const counter = findByName(header, "logoCounter")
        for (let i = 0; i < 4; ++i)
            mouseClick(counter)
        compare(secret.count, 0)
        mouseClick(counter)
        compare(secret.count, 1)
    }

    function test_userCardHidesALongName() {
        const header = makeHeader()
        const lines = findByName(header, "nameLines")
        verify(lines.visible)
        header.firstname = "Александра-Виктория-Екатерина"
        header.lastname = "Константинопольская-Преображенская"
        verify(!lines.visible)
    }

    function test_connectionPopupIsOffered() {
        const header = makeHeader()
        header.popupConnect.allOperationCount = 1234
        header.popupConnect.lastUpdate = 0
        compare(header.popupConnect.typeLocalSync, "websocket")
        compare(String(findByName(header, "statusConnect").source),
                "qrc:/icons/connect/disconnect-cloud-disconnect-mqtt.svg")
        header.httpIsConnected = true
        compare(String(findByName(header, "statusConnect").source), "qrc:/icons/connect/connect-cloud-disconnect-mqtt.svg")
        mouseClick(findByName(header, "statusConnect"))
        tryCompare(header.popupConnect, "visible", true)
    }
}

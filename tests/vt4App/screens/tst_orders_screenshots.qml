import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// Pictures of the orders pages with demonstration orders, under the header as the main window
// places it: all orders (dark and light, in English, under the C locale), ready, preparing, and
// the connection popup.
TestCase {
    id: testCase

    name: "OrdersScreenshots"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    ListModel {
        id: devices

        Component.onCompleted: {
            const now = Math.floor(Date.now() / 1000)
            devices.append({ "name": "Касса 1", "uuid": "u1", "type": "terminal", "isMaster": true, "lastHeartbeat": now })
            devices.append({ "name": "Кухня", "uuid": "u2", "type": "terminal", "isMaster": false, "lastHeartbeat": now })
            devices.append({ "name": "Экран бара", "uuid": "u3", "type": "terminal", "isMaster": false, "lastHeartbeat": now })
        }
    }

    Component {
        id: sceneComponent

        Rectangle {
            id: scene

            required property Component pageComponent
            property alias page: loader.item
            property alias header: header

            width: testCase.width
            height: testCase.height
            color: Theme.colorBackgroundMain

            Loader {
                id: loader

                anchors.fill: parent
                sourceComponent: scene.pageComponent
            }

            HeaderWidget {
                id: header

                x: 8
                y: 8
                z: 50
                width: parent.width - 16
                firstname: "Анна"
                lastname: "Смирнова"
                post: "Сборщик заказов"
                httpIsConnected: true
                localSyncIsEnabled: true
                typeLocalSync: "websocket"
                localSyncIsConnected: true
                localDeviceModel: devices
                isScrollPageVisible: true
                isGeneralShiftOpened: true
                allOrdersCount: appCore.orderspage.allOrdersCount
                readyOrdersCount: appCore.orderspage.readyOrdersCount
                currentOrdersCount: appCore.orderspage.preparingOrdersCount
                currentPage: loader.item ? loader.item.currentPage : 0
                allPages: loader.item ? loader.item.allPages : 0
                isCanScrollNext: loader.item ? loader.item.isCanScrollNext : false
                isCanScrollPrev: loader.item ? loader.item.isCanScrollPrev : false
            }
        }
    }

    Component {
        id: allPage

        OrdersPage { isGeneralShiftOpened: true }
    }

    Component {
        id: readyPage

        ReadyOrdersPage { isGeneralShiftOpened: true }
    }

    Component {
        id: preparingPage

        PreparingOrdersPage { isGeneralShiftOpened: true }
    }

    function initTestCase() {
        fixture.reset()
        fixture.addDemonstrationOrders()
        tryCompare(appCore.orderspage, "allOrdersCount", 5)
    }

    function cleanup() {
        Theme.theme = "dark"
    }

    function shoot(scene, file) {
        waitForRendering(scene)
        wait(300)
        const image = grabImage(scene)
        if (screenshotDir !== "")
            image.save(screenshotDir + "/" + file)
    }

    function makeScene(pageComponent, expected) {
        const scene = createTemporaryObject(sceneComponent, testCase, { pageComponent: pageComponent })
        tryCompare(scene.page.listView, "count", expected)
        return scene
    }

    function test_allOrders() {
        const scene = makeScene(allPage, 5)
        scene.page.numpadKeyPressed(2)
        shoot(scene, "orders-all.png")
    }

    function test_allOrdersLight() {
        Theme.theme = "light"
        const scene = makeScene(allPage, 5)
        scene.page.numpadKeyPressed(2)
        shoot(scene, "orders-all-light.png")
    }

    function test_ready() {
        const scene = makeScene(readyPage, appCore.orderspage.readyOrdersCount)
        scene.header.moveVTToolBar()
        scene.page.showToolTips()
        shoot(scene, "orders-ready.png")
    }

    function test_preparing() {
        const scene = makeScene(preparingPage, appCore.orderspage.preparingOrdersCount)
        scene.header.moveVTToolBar()
        scene.header.moveVTToolBar()
        shoot(scene, "orders-preparing.png")
    }

    // The English interface under the English locale, and the C locale: the card headers keep
    // whole, separate labels whatever the locale's time format.
    function test_allOrdersEnglish() {
        appCore.settingspage.setLang("en_US")
        fixture.setLocale("en_US")
        try {
            const scene = makeScene(allPage, 5)
            shoot(scene, "orders-all-en.png")
        } finally {
            fixture.setLocale("ru_RU")
            appCore.settingspage.setLang("ru_RU")
        }
    }

    function test_allOrdersCLocale() {
        fixture.setLocale("C")
        try {
            const scene = makeScene(allPage, 5)
            shoot(scene, "orders-all-c.png")
        } finally {
            fixture.setLocale("ru_RU")
        }
    }

    function test_connectionPopup() {
        const scene = makeScene(allPage, 5)
        scene.header.popupConnect.allOperationCount = 1234
        scene.header.popupConnect.lastUpdate = Math.floor(Date.now() / 1000) - 120
        scene.header.popupConnect.open()
        tryCompare(scene.header.popupConnect, "opened", true)
        shoot(scene, "connection-popup.png")
    }
}

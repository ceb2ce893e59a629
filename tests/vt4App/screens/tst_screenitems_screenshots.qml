import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// Pictures, in the dark and the light palette, of the header's pager, of its user menu over the
// orders, of the authorisation page's hot-key hint and language row (also in English), and of
// the main window after another terminal closed the general shift, on the orders and then on
// the lock page. Runs under Xvfb with xcb.
TestCase {
    id: testCase

    name: "ScreenItemsScreenshots"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: ordersScene

        Rectangle {
            id: scene

            property alias page: page
            property alias header: header

            width: testCase.width
            height: testCase.height
            color: Theme.colorBackgroundMain

            OrdersPage {
                id: page

                anchors.fill: parent
                isGeneralShiftOpened: true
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
                localSyncIsEnabled: false
                typeLocalSync: ""
                localSyncIsConnected: false
                localDeviceModel: appCore.localSyncDBService.deviceModel
                isScrollPageVisible: true
                modelPopup: page.modelPopup
                allOrdersCount: appCore.orderspage.allOrdersCount
                readyOrdersCount: appCore.orderspage.readyOrdersCount
                currentOrdersCount: appCore.orderspage.preparingOrdersCount
                currentPage: page.currentPage
                allPages: page.allPages
                isCanScrollNext: page.isCanScrollNext
                isCanScrollPrev: page.isCanScrollPrev
            }
        }
    }

    Component {
        id: authComponent

        AuthPage {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: mainComponent

        Main {}
    }

    function cleanup() {
        if (Utils.generalShiftDialogPtr !== undefined)
            Utils.closeGeneralShiftClosedDialog()
        appCore.settingspage.setLang("ru_RU")
        appCore.settingspage.setTheme("dark")
        Theme.theme = "dark"
    }

    function shoot(item, file) {
        waitForRendering(item)
        wait(400)
        verify(screenshotDir !== "", "the runner names the screenshot folder")
        grabImage(item).save(screenshotDir + "/" + file)
    }

    // The first of two pages: the previous arrow is disabled; the menu's second entry is
    // chosen with the keypad.
    function test_headerPagerAndMenu_data() {
        return [{ tag: "dark", theme: "dark" }, { tag: "light", theme: "light" }]
    }

    function test_headerPagerAndMenu(data) {
        Theme.theme = data.theme
        fixture.reset()
        fixture.addDemonstrationOrders()
        tryCompare(appCore.orderspage, "allOrdersCount", 5)
        const scene = createTemporaryObject(ordersScene, testCase)
        tryCompare(scene.page.listView, "count", 5)
        tryCompare(findChild(scene.header, "pageCounter"), "text", "стр 1/2")
        verify(!findChild(scene.header, "prevButton").enabled)
        shoot(scene.header, "header-pager-" + data.tag + ".png")
        scene.header.openPopup()
        tryCompare(scene.header.userMenu, "opened", true)
        scene.header.nextPopupType()
        scene.header.nextPopupType()
        shoot(scene, "header-menu-" + data.tag + ".png")
    }

    function test_loginHintAndLanguageRow_data() {
        return [
            { tag: "dark", theme: "dark", lang: "ru_RU" },
            { tag: "light", theme: "light", lang: "ru_RU" },
            { tag: "en", theme: "dark", lang: "en_US" }
        ]
    }

    function test_loginHintAndLanguageRow(data) {
        Theme.theme = data.theme
        appCore.settingspage.setLang(data.lang)
        const page = createTemporaryObject(authComponent, testCase)
        page.helpPopup.open()
        tryCompare(page.helpPopup, "opened", true)
        shoot(page, "login-hint-" + data.tag + ".png")
    }

    // Four orders of the open shift; the operator is on the all-orders page when the shift
    // closes elsewhere; then the lock key takes the window to the lock page, without the notice.
    function test_shiftClosedElsewhere_data() {
        return [{ tag: "dark", theme: "dark" }, { tag: "light", theme: "light" }]
    }

    function test_shiftClosedElsewhere(data) {
        appCore.settingspage.setTheme(data.theme)
        fixture.reset()
        fixture.addDemonstrationOrders()
        tryCompare(appCore.qmlEnv, "isGeneralShiftOpened", true)
        tryCompare(appCore.orderspage, "allOrdersCount", 5)
        Utils.isCanOpenShiftDialog = false
        const app = createTemporaryObject(mainComponent, testCase)
        tryCompare(app.stackView, "busy", false)
        app.authPage.signed()
        tryCompare(app.stackView, "busy", false)
        app.loadingPage.dbSynced()
        tryCompare(app.stackView, "busy", false)
        app.blockPage.userSigned()
        tryCompare(app.stackView, "busy", false)
        tryCompare(app.ordersPage.listView, "count", 5)

        fixture.setShiftOpenByPeer(false)
        tryCompare(appCore.qmlEnv, "isGeneralShiftOpened", false)
        tryVerify(() => Utils.generalShiftDialogPtr !== undefined)
        tryCompare(Utils.generalShiftDialogPtr, "opened", true)
        compare(findChild(app.headerWidget, "pageCounter").text, "стр 0/0")
        shoot(app.contentItem, "shift-closed-" + data.tag + ".png")

        app.hotKeys.keyZeroPressed()
        tryCompare(app.stackView, "busy", false)
        tryCompare(app.blockPage.helpPopup, "opened", true)
        // The notice stays with the orders page: the lock page is plain.
        compare(Utils.generalShiftDialogPtr, undefined)
        shoot(app.contentItem, "shift-closed-lock-" + data.tag + ".png")
    }
}

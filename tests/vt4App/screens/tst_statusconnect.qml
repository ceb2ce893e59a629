import QtQuick
import QtTest
import vt4App

// The connection indicator and its popup, fed as the header feeds them.
TestCase {
    id: testCase

    name: "StatusConnect"
    width: 800
    height: 600
    visible: true
    when: windowShown

    // The device list as the local sync front publishes it: one row per device.
    ListModel {
        id: devices

        function add(name, uuid) {
            devices.append({ "name": name, "uuid": uuid, "type": "terminal", "isMaster": false,
                             "lastHeartbeat": Math.floor(Date.now() / 1000) })
        }
    }

    Component {
        id: indicatorComponent

        VTStatusConnect {
            x: 700
            httpConnected: true
            localSyncIsEnabled: false
            localSyncIsConnected: false

            property alias popup: popup

            StatusConnectPopup {
                id: popup

                httpConnected: parent.httpConnected
                localSyncIsEnabled: parent.localSyncIsEnabled
                localSyncIsConnected: parent.localSyncIsConnected
                typeLocalSync: "websocket"
                localDeviceModel: devices
            }

            onClicked: popup.open()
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
        const content = item.contentItem
        if (content && kids.indexOf(content) < 0)
            return findByName(content, objectName)
        return null
    }

    function valueOf(popup, row) {
        return findByName(findByName(popup.contentItem, row), "value")
    }

    function init() {
        devices.clear()
    }

    function test_icon_data() {
        return [
            { tag: "local off, cloud on", enabled: false, local: true, http: true, icon: "connect-cloud" },
            { tag: "local off, cloud off", enabled: false, local: true, http: false, icon: "disconnect-cloud" },
            { tag: "both up", enabled: true, local: true, http: true, icon: "connect-cloud-connect-mqtt" },
            { tag: "local down", enabled: true, local: false, http: true, icon: "connect-cloud-disconnect-mqtt" },
            { tag: "cloud down", enabled: true, local: true, http: false, icon: "disconnect-cloud-connect-mqtt" },
            { tag: "both down", enabled: true, local: false, http: false, icon: "disconnect-cloud-disconnect-mqtt" }
        ]
    }

    function test_icon(data) {
        const indicator = createTemporaryObject(indicatorComponent, testCase)
        indicator.localSyncIsEnabled = data.enabled
        indicator.localSyncIsConnected = data.local
        indicator.httpConnected = data.http
        compare(String(indicator.source), "qrc:/icons/connect/" + data.icon + ".svg")
        compare(indicator.width, 64)
    }

    function test_unsyncedCountIsGrouped_data() {
        return [
            { tag: "0", count: 0, text: "0" },
            { tag: "999", count: 999, text: "999" },
            { tag: "1000", count: 1000, text: "1 000" },
            { tag: "1234567", count: 1234567, text: "1 234 567" }
        ]
    }

    function test_unsyncedCountIsGrouped(data) {
        const indicator = createTemporaryObject(indicatorComponent, testCase)
        indicator.popup.allOperationCount = data.count
        compare(valueOf(indicator.popup, "unsyncedRow").text, data.text)
    }

    function test_clickOpensAndOutsideCloses() {
        const indicator = createTemporaryObject(indicatorComponent, testCase)
        verify(!indicator.popup.visible)
        mouseClick(indicator)
        tryCompare(indicator.popup, "visible", true)
        // Clicking the indicator again keeps it open.
        mouseClick(indicator)
        verify(indicator.popup.visible)
        compare(indicator.popup.width, 418)
        // It keeps 8 inside the window's right edge.
        const background = indicator.popup.background
        const right = background.mapToItem(testCase, background.width, 0).x
        compare(right, testCase.width - 8)
        mouseClick(testCase, 20, 500)
        tryCompare(indicator.popup, "visible", false)
    }

    function test_localRowOnlyWhileEnabled() {
        const indicator = createTemporaryObject(indicatorComponent, testCase)
        const popup = indicator.popup
        popup.open()
        const localRow = findByName(popup.contentItem, "localRow")
        // Disabled: no local row, whatever the link says.
        indicator.localSyncIsConnected = true
        verify(!localRow.visible)

        indicator.localSyncIsEnabled = true
        indicator.httpConnected = false
        verify(localRow.visible)
        compare(localRow.title, "Локальный статус соединения (websocket)")
        compare(valueOf(popup, "localRow").text, "Online")
        compare(String(valueOf(popup, "localRow").color), String(Theme.colorGreen))
        compare(valueOf(popup, "cloudRow").text, "Offline")
        compare(String(valueOf(popup, "cloudRow").color), String(Theme.colorRed))
        compare(String(indicator.source), "qrc:/icons/connect/disconnect-cloud-connect-mqtt.svg")

        indicator.localSyncIsConnected = false
        compare(valueOf(popup, "localRow").text, "Offline")
    }

    function test_lastSyncText() {
        const indicator = createTemporaryObject(indicatorComponent, testCase)
        const popup = indicator.popup
        const today = new Date()
        today.setHours(9, 5, 0, 0)
        popup.lastUpdate = today.getTime() / 1000
        compare(valueOf(popup, "lastSyncRow").text, "09:05")

        // Yesterday at the same time of day shows the date.
        const yesterday = new Date(today.getTime() - 24 * 3600 * 1000)
        popup.lastUpdate = yesterday.getTime() / 1000
        compare(valueOf(popup, "lastSyncRow").text, yesterday.toLocaleString(Qt.locale(), "d MMM yyyy"))
        verify(valueOf(popup, "lastSyncRow").text.indexOf(String(yesterday.getFullYear())) > 0)

        // Never synced: the epoch's date.
        popup.lastUpdate = 0
        compare(valueOf(popup, "lastSyncRow").text, new Date(0).toLocaleString(Qt.locale(), "d MMM yyyy"))
    }

    function test_devicesFollowTheModel() {
        const indicator = createTemporaryObject(indicatorComponent, testCase)
        const popup = indicator.popup
        popup.open()
        const flow = findByName(popup.contentItem, "devices")
        const heightEmpty = popup.height
        compare(flow.height, 0)

        devices.add("Касса у входа", "u1")
        devices.add("Кухня", "u2")
        devices.add("Бар", "u3")
        const repeater = findByName(flow, "deviceRepeater")
        compare(repeater.count, 3)
        compare(repeater.itemAt(2).children[1].text, "Бар")
        // Three short names fit on one line.
        tryVerify(() => flow.height > 0)
        compare(repeater.itemAt(2).y, repeater.itemAt(0).y)
        tryVerify(() => popup.height > heightEmpty)

        // A long name wraps to a second line.
        devices.add("Терминал сборки заказов на втором этаже", "u4")
        tryVerify(() => repeater.itemAt(3).y > repeater.itemAt(0).y)

        // A device that disconnects leaves the list.
        devices.remove(1)
        compare(repeater.count, 3)
        compare(repeater.itemAt(1).children[1].text, "Бар")
    }
}

import QtQuick
import QtTest
import vt4App

// The network-devices panel over a list model with the device list's roles, and the device
// search panel.
TestCase {
    id: testCase

    name: "LocalDevices"
    width: 900
    height: 600
    visible: true
    when: windowShown

    // A fixed clock: ages do not depend on when a tick lands.
    readonly property real now: 1800000000.4

    Component {
        id: deviceListComponent

        ListModel {}
    }

    Component {
        id: devicePanelComponent

        MqttDeviceWidget {
            width: 800
            height: 500
            clock: function() { return testCase.now }
        }
    }

    Component {
        id: searchPanelComponent

        DeviceSearchView {
            width: 800
            height: 500
        }
    }

    Component {
        id: foundListComponent

        ListModel {
            ListElement { type: "Принтер"; connectionType: "ip"; ip: "10.0.0.7"; port: 9100; mac: "" }
            ListElement { type: "Весы"; connectionType: "bluetooth"; ip: ""; port: 0; mac: "00:1A:7D:DA:71:13" }
            ListElement { type: "Ккт"; connectionType: "usb"; ip: ""; port: 0; mac: "" }
        }
    }

    SignalSpy {
        id: startedSpy
    }

    SignalSpy {
        id: stoppedSpy
    }

    function device(name, type, isMaster, age) {
        return { name: name, uuid: "uuid-" + name, type: type, isMaster: isMaster,
                 lastHeartbeat: Math.floor(testCase.now) - age }
    }

    function makePanel(rows) {
        const list = createTemporaryObject(deviceListComponent, testCase)
        for (let i = 0; i < rows.length; ++i)
            list.append(rows[i])
        const panel = createTemporaryObject(devicePanelComponent, testCase, { model: list })
        verify(panel)
        return { list: list, panel: panel }
    }

    function row(panel, index) {
        const found = findChild(panel, "deviceRow_" + index)
        verify(found, "row " + index)
        return found
    }

    function test_ageAndColour_data() {
        return [
            { tag: "9 s: green", age: 9, colour: Theme.colorGreen },
            { tag: "10 s: orange", age: 10, colour: Theme.colorOrange },
            { tag: "29 s: orange", age: 29, colour: Theme.colorOrange },
            { tag: "30 s: red", age: 30, colour: Theme.colorRed },
            { tag: "heartbeat ahead of the clock: 0, green", age: -5, colour: Theme.colorGreen }
        ]
    }

    function test_ageAndColour(data) {
        const made = makePanel([device("Касса", "terminal", false, data.age)])
        const first = row(made.panel, 0)
        const label = findChild(first, "ageLabel")
        const dot = findChild(first, "statusDot")
        // Before the first tick a row shows 0 in green.
        compare(label.text, " -0 c")
        verify(Qt.colorEqual(dot.color, Theme.colorGreen))
        const age = Math.max(0, data.age)
        tryCompare(label, "text", " -" + age + " c", 20000)
        verify(Qt.colorEqual(label.color, data.colour), String(label.color))
        verify(Qt.colorEqual(dot.color, data.colour), String(dot.color))
    }

    function test_newHeartbeatRefreshesTheAge() {
        const made = makePanel([device("Касса", "terminal", false, 40)])
        const label = findChild(row(made.panel, 0), "ageLabel")
        tryCompare(label, "text", " -40 c", 20000)
        made.list.setProperty(0, "lastHeartbeat", Math.floor(testCase.now) - 2)
        tryCompare(label, "text", " -2 c", 20000)
        verify(Qt.colorEqual(label.color, Theme.colorGreen))
    }

    function test_kindWord_data() {
        return [
            { tag: "terminal", type: "terminal", word: "Терминал" },
            { tag: "kitchen", type: "kitchen", word: "Кухня" },
            { tag: "package", type: "package", word: "Сборка" },
            { tag: "queue", type: "queue", word: "Очередь" },
            { tag: "unknown kind: empty badge", type: "waiter", word: "" }
        ]
    }

    function test_kindWord(data) {
        const made = makePanel([device("Экран", data.type, false, 1)])
        compare(findChild(row(made.panel, 0), "kindBadge").text, data.word)
    }

    function test_masterBadgeFollowsTheRow() {
        const made = makePanel([device("Главная касса", "terminal", true, 1),
                                device("Кухня 1", "kitchen", false, 1)])
        verify(findChild(row(made.panel, 0), "masterBadge").visible)
        verify(!findChild(row(made.panel, 1), "masterBadge").visible)
        made.list.setProperty(0, "isMaster", false)
        made.list.setProperty(1, "isMaster", true)
        verify(!findChild(row(made.panel, 0), "masterBadge").visible)
        verify(findChild(row(made.panel, 1), "masterBadge").visible)
    }

    function test_rowsFollowTheList() {
        const made = makePanel([])
        const list = findChild(made.panel, "deviceList")
        compare(list.count, 0)
        made.list.append(device("Касса", "terminal", false, 1))
        compare(list.count, 1)
        made.list.remove(0)
        compare(list.count, 0)
    }

    function test_hiddenPanelStopsItsClock() {
        const made = makePanel([device("Касса", "terminal", false, 12)])
        const label = findChild(row(made.panel, 0), "ageLabel")
        tryCompare(label, "text", " -12 c", 20000)
        made.panel.visible = false
        made.list.setProperty(0, "lastHeartbeat", Math.floor(testCase.now) - 50)
        wait(1500)
        compare(label.text, " -12 c")
        made.panel.visible = true
        tryCompare(label, "text", " -50 c", 20000)
    }

    function test_searchRows() {
        const panel = createTemporaryObject(searchPanelComponent, testCase,
                                            { deviceModel: createTemporaryObject(foundListComponent, testCase) })
        const list = findChild(panel, "foundList")
        verify(!list.visible)
        mouseClick(findChild(panel, "searchSwitch"))
        verify(list.visible)
        compare(list.count, 3)
        const expected = [
            { line: "IP: 10.0.0.7:9100", kind: "printer-gray", connection: "world-white" },
            { line: "bluetooth 00:1A:7D:DA:71:13", kind: "scales-gray", connection: "bluetooth-white" },
            { line: "usb ", kind: "terminal-gray", connection: "" }
        ]
        for (let i = 0; i < expected.length; ++i) {
            list.currentIndex = i
            const item = list.itemAtIndex(i)
            compare(findChild(item, "connectionLine").text, expected[i].line)
            verify(String(findChild(item, "kindIcon").source).indexOf(expected[i].kind) >= 0)
            const icon = findChild(item, "connectionIcon")
            compare(icon.visible, expected[i].connection !== "")
            if (expected[i].connection !== "")
                verify(String(icon.source).indexOf(expected[i].connection) >= 0)
        }
    }

    function test_searchSwitch() {
        const panel = createTemporaryObject(searchPanelComponent, testCase)
        startedSpy.target = panel
        startedSpy.signalName = "startedSearching"
        startedSpy.clear()
        stoppedSpy.target = panel
        stoppedSpy.signalName = "stoppedSearching"
        stoppedSpy.clear()
        const hint = findChild(panel, "searchHint")
        compare(hint.text, "Включите поиск, чтобы подключить оборудование поблизости")
        mouseClick(findChild(panel, "searchSwitch"))
        compare(startedSpy.count, 1)
        compare(stoppedSpy.count, 0)
        compare(hint.text, "Убедитесь, что на оборудовании, которое вы хотите подключить, включен режим сопряжения  ")
        mouseClick(findChild(panel, "searchSwitch"))
        compare(startedSpy.count, 1)
        compare(stoppedSpy.count, 1)
        verify(!findChild(panel, "foundList").visible)
        // An empty or missing list: title and nothing else, no error.
        compare(findChild(panel, "foundList").count, 0)
    }
}

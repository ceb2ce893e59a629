import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The order card of the orders pages. It only reports clicks and scrolls its own item list;
// the page selects cards and changes statuses.
Rectangle {
    id: root

    property int delegateNumber: 0
    property string orderNumber: ""
    property var orderTimeStart: 0
    property string orderTable: ""
    property string orderHall: ""
    property var uuid
    property var personFirstName
    property var personLastName
    property string statusName: ""
    property bool isEnabledPackaged: true
    property bool isEnabledGiven: true
    property bool isCanFinishOrder: false
    property var receiptItemModel
    property int listHeight: 0
    property bool isSelected: false
    property bool isToolTipsIsOpened: false
    property bool isVisible: false

    readonly property var statusesName: ({
        "pending": qsTr("Не готовится"),
        "preparing": qsTr("Готовится"),
        "ready": qsTr("Готово")
    })
    readonly property var statusesColor: ({
        "pending": Theme.colorBackgroundLight,
        "preparing": Theme.colorOrange,
        "ready": Theme.colorGreen
    })

    // The status the card's button sends: "packaged" for "Собрать", "given" for "Выдать",
    // empty when the card offers no button. It follows the order at once, also while a press
    // holds the button shown before.
    readonly property string buttonStatus: internal.packageOffered ? "packaged"
                                           : (internal.giveOffered ? "given" : "")
    readonly property bool isButtonEnabled: root.buttonStatus !== "" && root.isCanFinishOrder
    readonly property alias itemList: itemList
    readonly property alias numberToolTip: numberTip
    readonly property alias enterToolTip: enterTip

    signal delegateClicked()
    signal enterClicked()

    // Where the list is going: a press during the slide of the previous one adds to it.
    function listOffset() {
        const y = scrollAnimation.running ? internal.targetY : itemList.contentY
        return y - itemList.originY
    }

    function scrollTo(y) {
        internal.targetY = y
        itemList.contentY = y
    }

    // Later items come into view, 60 pixels at most (unscaled).
    function scrollUp() {
        const offset = root.listOffset()
        const remaining = itemList.contentHeight - offset - itemList.height
        if (offset < itemList.contentHeight - itemList.height)
            root.scrollTo(itemList.originY + offset + Math.min(60, remaining))
    }

    // Earlier items come into view.
    function scrollDown() {
        const offset = root.listOffset()
        if (offset > 0)
            root.scrollTo(itemList.originY + offset - Math.min(60, offset))
    }

    // An unknown kitchen state shows its own name on the neutral colour.
    function stateText(state) {
        const text = root.statusesName[state]
        return text !== undefined ? text : (state === undefined || state === null ? "" : String(state))
    }

    function stateColor(state) {
        const color = root.statusesColor[state]
        return color !== undefined ? color : Theme.colorBackgroundLight
    }

    function ageText() {
        return Utils.getTimePeriod(root.orderTimeStart)
    }

    function updateToolTips() {
        // Change handlers may run while the card is still being built.
        if (!numberTip || !enterTip)
            return
        const open = root.isVisible && root.isToolTipsIsOpened
        if (open) {
            numberTip.open()
            if (root.buttonStatus !== "")
                enterTip.open()
        } else {
            numberTip.close()
            enterTip.close()
        }
    }

    height: column.height + DpiSettings.scaling(20)
    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundBasic
    border.width: root.isSelected ? DpiSettings.scaling(2) : 0
    border.color: Theme.colorBrand

    onIsVisibleChanged: root.updateToolTips()
    onIsToolTipsIsOpenedChanged: root.updateToolTips()
    onButtonStatusChanged: {
        if (!enterTip)
            return
        if (root.isVisible && root.isToolTipsIsOpened && root.buttonStatus !== "")
            enterTip.open()
        else
            enterTip.close()
    }

    QtObject {
        id: internal

        property real targetY: 0
        readonly property bool packageOffered: root.isEnabledPackaged && root.statusName !== "packaged"
        readonly property bool giveOffered: root.isEnabledGiven && root.statusName === "packaged"
        // A press held on the card's button or click area; its release has sent its click.
        readonly property bool held: packageButton.pressed || giveButton.pressed || selectArea.pressed
        // What the buttons and the click area show: the order as it is, except that while a
        // press is held they stay as they were at the press. An item that vanished or turned
        // off under a held press would lose it, and a press lost while the strip takes in a
        // change of the list makes the strip read cards that change has already let go of.
        property bool packageShown: false
        property bool giveShown: false
        property bool buttonsEnabled: false
        property bool areaShown: true
    }

    Binding {
        target: internal
        property: "packageShown"
        value: internal.packageOffered
        when: !internal.held
        restoreMode: Binding.RestoreNone
    }

    Binding {
        target: internal
        property: "giveShown"
        value: internal.giveOffered
        when: !internal.held
        restoreMode: Binding.RestoreNone
    }

    Binding {
        target: internal
        property: "buttonsEnabled"
        value: root.isCanFinishOrder
        when: !internal.held
        restoreMode: Binding.RestoreNone
    }

    Binding {
        target: internal
        property: "areaShown"
        value: !root.isSelected
        when: !internal.held
        restoreMode: Binding.RestoreNone
    }

    Component.onCompleted: {
        ageTimer.start()
        root.updateToolTips()
    }

    Timer {
        id: ageTimer

        interval: 1000
        repeat: true
        onTriggered: header.inWorkTime = root.ageText()
    }

    Column {
        id: column

        x: DpiSettings.scaling(12)
        y: DpiSettings.scaling(12)
        width: root.width - DpiSettings.scaling(24)
        spacing: DpiSettings.scaling(8)

        OrderDelegateHeader {
            id: header

            width: parent.width
            delegateNumber: root.delegateNumber
            orderNumber: root.orderNumber !== "" ? root.orderNumber : 0
            orderTimeStart: root.orderTimeStart ? root.orderTimeStart : "00:00"
            orderTable: root.orderTable ? root.orderTable : ""
            orderHall: root.orderHall ? root.orderHall : ""
            waiterName: root.personFirstName && root.personLastName
                        ? root.personFirstName + " " + root.personLastName : ""
            // Set once here; the timer replaces it every second.
            inWorkTime: root.ageText()
        }

        ListView {
            id: itemList

            readonly property real bound: root.listHeight - header.height - DpiSettings.scaling(32)
                                          - DpiSettings.scaling(40)

            width: parent.width
            height: Math.max(0, Math.min(itemList.contentHeight, itemList.bound))
            spacing: DpiSettings.scaling(8)
            clip: true
            interactive: itemList.contentHeight > itemList.height
            snapMode: ListView.SnapToItem
            boundsBehavior: Flickable.StopAtBounds
            model: root.receiptItemModel

            Behavior on contentY {
                NumberAnimation {
                    id: scrollAnimation

                    duration: 150
                }
            }

            ScrollIndicator.vertical: ScrollIndicator {
                width: DpiSettings.scaling(8)
                active: true
                visible: itemList.contentHeight - itemList.height > DpiSettings.scaling(24)
            }

            delegate: OrderReceiptItemDelegate {
                required property var quantityRole
                required property var menuNameRole
                required property var measurementRole
                required property var createdAtRole
                required property var departmentColorRole
                required property var statusRole

                width: itemList.width
                receiptItemQuantity: Number(quantityRole) || 0
                receiptItemName: menuNameRole
                measurement: measurementRole
                receiptItemTime: createdAtRole ? String(createdAtRole) : "00:00"
                receiptItemColor: departmentColorRole
                receiptItemStaus: root.stateText(statusRole)
                statusColor: root.stateColor(statusRole)
            }
        }

        TextButton {
            id: packageButton

            objectName: "packageButton"
            width: parent.width
            size: "xs"
            type: "primary"
            text: qsTr("Собрать")
            visible: internal.packageShown
            enabled: internal.buttonsEnabled
            // A press held while the order changed sends nothing the card no longer offers.
            onClicked: {
                if (root.buttonStatus === "packaged" && root.isButtonEnabled)
                    root.enterClicked()
            }
        }

        TextButton {
            id: giveButton

            objectName: "giveButton"
            width: parent.width
            size: "xs"
            type: "secondary"
            text: qsTr("Выдать")
            visible: internal.giveShown
            enabled: internal.buttonsEnabled
            onClicked: {
                if (root.buttonStatus === "given" && root.isButtonEnabled)
                    root.enterClicked()
            }
        }
    }

    // Until the card is selected one click anywhere selects it; its button waits for the next.
    MouseArea {
        id: selectArea

        objectName: "selectArea"
        anchors.fill: parent
        z: 10
        visible: internal.areaShown
        enabled: internal.areaShown
        cursorShape: Qt.PointingHandCursor
        onClicked: root.delegateClicked()
    }

    VTToolTip {
        id: numberTip

        objectName: "numberTip"
        x: (root.width - width) / 2
        y: -height / 2
        toolTipText: String(root.delegateNumber)
    }

    VTToolTip {
        id: enterTip

        objectName: "enterTip"
        width: DpiSettings.scaling(51)
        x: (root.width - width) / 2
        y: column.y + column.height - DpiSettings.scaling(32) + (DpiSettings.scaling(32) - height) / 2
        toolTipText: "Enter"
    }
}

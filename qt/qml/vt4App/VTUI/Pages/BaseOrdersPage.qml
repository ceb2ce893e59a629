pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The common body of the three orders pages: a strip of order cards over one order list,
// paged a screenful at a time, a card picked by its number on the keypad, the picked card
// scrolled with + and -, and its order moved on by Enter or by its button.
//
// The selection is kept as the order's uuid, and a card is the selection when it shows that
// order: a reload that moves the order keeps its card selected wherever it went, rows that come
// and go around it never hand the selection to another card, and an order that left the list
// leaves nothing selected.
IPage {
    id: root

    property var ordersModel: null
    property string selectedUuid: ""
    readonly property alias listView: _listView

    // uuidRole is the first role of the order lists (roles count from Qt.UserRole + 1).
    readonly property int uuidRoleId: 257

    // Raised right before the status change goes out.
    signal statusChangeRequested(string uuid, string statusName)

    function orderCount() {
        return root.ordersModel ? root.ordersModel.rowCount() : 0
    }

    function uuidAt(row) {
        if (!root.ordersModel || row < 0 || row >= root.orderCount())
            return ""
        const value = root.ordersModel.data(root.ordersModel.index(row, 0), root.uuidRoleId)
        return value === undefined || value === null ? "" : String(value)
    }

    function rowOfUuid(uuid) {
        if (uuid === "")
            return -1
        const count = root.orderCount()
        for (let row = 0; row < count; ++row) {
            if (root.uuidAt(row) === uuid)
                return row
        }
        return -1
    }

    function select(row) {
        root.selectedUuid = root.uuidAt(row)
        root.selectedIndex = root.selectedUuid !== "" ? row : -1
    }

    function clearSelection() {
        root.selectedUuid = ""
        root.selectedIndex = -1
        root.selectedItem = null
    }

    // The cards report whether they are the selection: right after a change of the list the
    // view may not have placed them yet, so a lookup by position could find the wrong one.
    function noteCard(card) {
        if (card.isSelected)
            root.selectedItem = card
        else if (root.selectedItem === card)
            root.selectedItem = null
    }

    // The selected card, when the strip shows it.
    function selectedCard() {
        const card = root.selectedItem
        return card && card.isSelected ? card : null
    }

    // After every change of the list: find the selected order again, or drop the selection.
    function followSelection() {
        if (root.selectedUuid === "") {
            root.selectedIndex = -1
            root.selectedItem = null
            return
        }
        const row = root.rowOfUuid(root.selectedUuid)
        if (row < 0) {
            root.clearSelection()
            return
        }
        root.selectedIndex = row
    }

    function keepStripPlace() {
        if (internal.keptIndex < 0)
            internal.keptIndex = Math.max(0, _listView.currentIndex)
    }

    function followList() {
        // The view applies model changes once a frame; have them applied before looking.
        _listView.forceLayout()
        if (internal.keptIndex >= 0) {
            let index = Math.min(internal.keptIndex, _listView.count - 1)
            internal.keptIndex = -1
            // A list that shrank under the strip shows its last page, not a page past the end.
            const perPage = root.viewMaxVisibleCount
            if (perPage > 0 && index > 0 && Math.ceil(index / perPage) >= Math.ceil(_listView.count / perPage))
                index = (Math.ceil(_listView.count / perPage) - 1) * perPage
            if (index >= 0 && index !== _listView.currentIndex) {
                _listView.currentIndex = index
                _listView.positionViewAtIndex(index, ListView.Beginning)
            }
        }
        root.followSelection()
    }

    function selectByNumber(number) {
        if (!root.isGeneralShiftOpened)
            return
        const selected = root.selectedCard()
        if (selected && selected.delegateNumber === number) {
            root.clearSelection()
            return
        }
        const inView = []
        const count = root.orderCount()
        for (let row = Math.max(0, _listView.currentIndex); row < count && inView.length < root.viewMaxVisibleCount; ++row) {
            const card = _listView.itemAtIndex(row)
            if (card && card.isVisible)
                inView.push(row)
        }
        if (number >= 1 && number <= inView.length)
            root.select(inView[number - 1])
        else
            root.clearSelection()
    }

    function changeStatus(card) {
        const statusName = card ? card.buttonStatus : ""
        if (statusName === "")
            return
        root.statusChangeRequested(String(card.uuid), statusName)
        appCore.dispatch("order_status", { "uuid": String(card.uuid), "statusName": statusName },
                         function (error) {
                             if (error)
                                 Utils.showErrorDialog(root, String(error), "")
                         })
    }

    function enterSelected() {
        const card = root.selectedCard()
        if (!card || !card.isButtonEnabled || !root.isGeneralShiftOpened)
            return
        root.changeStatus(card)
    }

    function moveTo(row) {
        _listView.currentIndex = row
    }

    delegateWidth: Math.floor(DpiSettings.scaling(412))
    viewMaxVisibleCount: root.delegateWidth > 0 ? Math.floor(_listView.width / root.delegateWidth) : 0
    // The pager counts what the operator sees: while the shift is closed the strip is hidden
    // and the page reads as an empty one.
    currentPage: {
        if (internal.shownCount === 0)
            return 0
        const page = Math.ceil(_listView.currentIndex / root.viewMaxVisibleCount) + 1
        return isFinite(page) ? page : 0
    }
    allPages: root.viewMaxVisibleCount > 0 ? Math.ceil(internal.shownCount / root.viewMaxVisibleCount) : 0
    isCanScrollNext: root.currentPage < root.allPages
    isCanScrollPrev: root.currentPage > 1

    numpadKeyPressed: function (number) { root.selectByNumber(number) }
    keyPlusPressed: function () {
        if (root.selectedCard())
            root.scrollUp()
        else
            root.next()
    }
    keyMinusPressed: function () {
        if (root.selectedCard())
            root.scrollDown()
        else
            root.prev()
    }
    keyEnterPressed: function () { root.enterSelected() }
    next: function () {
        if (root.isCanScrollNext)
            root.moveTo(_listView.currentIndex + root.viewMaxVisibleCount)
    }
    prev: function () {
        if (root.isCanScrollPrev)
            root.moveTo(Math.max(0, _listView.currentIndex - root.viewMaxVisibleCount))
    }
    scrollUp: function () {
        const card = root.selectedCard()
        if (card)
            card.scrollUp()
    }
    scrollDown: function () {
        const card = root.selectedCard()
        if (card)
            card.scrollDown()
    }
    showToolTips: function () { root.isPageToolTipsOpened = true }
    hideToolTips: function () { root.isPageToolTipsOpened = false }

    QtObject {
        id: internal

        property int keptIndex: -1
        readonly property int shownCount: root.isGeneralShiftOpened ? _listView.count : 0
    }

    StackView.onActivating: appCore.orderspage.enabled()
    StackView.onActivated: {
        if (root.isAppToolTipsOpened)
            root.showToolTips()
    }
    StackView.onDeactivating: {
        root.hideToolTips()
        appCore.orderspage.disabled()
    }

    // A reload arrives as the rows added, removed and moved, then new values for the rows that
    // changed; the search for the selection waits until the whole list has come. The view
    // would follow rows added or removed in front of the strip's place and slide the strip on
    // by as many cards: the strip keeps its position instead.
    Connections {
        target: root.ordersModel
        ignoreUnknownSignals: true

        function onRowsAboutToBeInserted() { root.keepStripPlace() }
        function onRowsAboutToBeRemoved() { root.keepStripPlace() }
        function onRowsInserted() { Qt.callLater(root.followList) }
        function onRowsRemoved() { Qt.callLater(root.followList) }
        function onModelReset() { Qt.callLater(root.followList) }
        function onDataChanged() { Qt.callLater(root.followList) }
        function onLayoutChanged() { Qt.callLater(root.followList) }
        function onRowsMoved() { Qt.callLater(root.followList) }
        // Laid out at once, not on the strip's next frame: a release or the end of a slide that
        // finds the strip still holding a change makes the list view apply it while it snaps
        // the strip, and then read a card that change has just released. The strip's place is
        // settled then too, before the operator's next key or touch can move it on.
        function onListApplied() { root.followList() }
    }

    ListView {
        id: _listView

        objectName: "cardStrip"
        x: DpiSettings.scaling(8)
        y: DpiSettings.scaling(88)
        width: root.width - DpiSettings.scaling(16)
        height: root.height - DpiSettings.scaling(88)
        visible: root.isGeneralShiftOpened
        orientation: ListView.Horizontal
        spacing: DpiSettings.scaling(14)
        model: root.ordersModel
        // The current index is always the card at the left edge, and a card always starts there.
        highlightRangeMode: ListView.StrictlyEnforceRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: root.delegateWidth
        highlightMoveDuration: 250
        snapMode: ListView.SnapToItem
        boundsBehavior: Flickable.StopAtBounds

        delegate: OrderDelegate {
            id: card

            required property int index
            required property var uuidRole
            required property var numberRole
            required property var hallNameRole
            required property var tableNameRole
            required property var statusNameRole
            required property var itemModelRole
            required property var userFirstNameRole
            required property var userLastNameRole
            required property var createdAtRole
            required property var canFinishRole

            width: root.delegateWidth
            uuid: card.uuidRole
            orderNumber: card.numberRole === undefined || card.numberRole === null ? "" : String(card.numberRole)
            orderHall: card.hallNameRole ? String(card.hallNameRole) : ""
            orderTable: card.tableNameRole ? String(card.tableNameRole) : ""
            statusName: card.statusNameRole ? String(card.statusNameRole) : ""
            receiptItemModel: card.itemModelRole
            personFirstName: card.userFirstNameRole
            personLastName: card.userLastNameRole
            orderTimeStart: card.createdAtRole
            isCanFinishOrder: !!card.canFinishRole
            isEnabledPackaged: appCore.orderspage.isEnabledPackaged
            isEnabledGiven: appCore.orderspage.isEnabledGiven
            listHeight: _listView.height
            isToolTipsIsOpened: root.isPageToolTipsOpened
            isSelected: root.selectedUuid !== "" && card.uuidRole === root.selectedUuid
            isVisible: card.x + card.width >= _listView.contentX && card.x < _listView.contentX + _listView.width
            delegateNumber: Math.round((card.x - _listView.contentX) / card.width) + 1

            onDelegateClicked: root.select(card.index)
            onEnterClicked: root.changeStatus(card)
            onIsSelectedChanged: root.noteCard(card)
            Component.onCompleted: root.noteCard(card)
            Component.onDestruction: {
                if (root.selectedItem === card)
                    root.selectedItem = null
            }
        }
    }
}

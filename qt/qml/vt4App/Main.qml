import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import vt4App

// The one application window: the page stack of the sign-in road and the orders pages, the
// header over them, the hot keys routed to whatever is on top, and the dialogs.
ApplicationWindow {
    id: _app

    // The hint mode: true while the key hints are shown.
    property bool isToolTipsOpened: false
    // The layer the popups and dialogs are drawn in, above the pages.
    readonly property Item popupLayer: T.Overlay.overlay

    readonly property alias stackView: _stackView
    readonly property alias hotKeys: _hotKeys
    readonly property alias toolTips: _toolTips
    readonly property alias headerWidget: _headerWidget
    readonly property alias authPage: _authPage
    readonly property alias loadingPage: _loadingPage
    readonly property alias blockPage: _blockPage
    readonly property alias ordersPage: _ordersPage
    readonly property alias readyOrdersPage: _readyOrdersPage
    readonly property alias currentOrdersPage: _currentOrdersPage
    readonly property alias settingsPage: _settingsPage
    readonly property alias supportDialog: _supportDialog
    readonly property alias secretMenuDialog: _secretMenuDialog
    readonly property alias keyboardDialog: _keyboardDialog

    width: 1280
    height: 776
    visible: true
    title: qsTr("VANTARO PACKAGE V4")
    visibility: appCore.qmlEnv.isFullscreen ? Window.FullScreen : Window.AutomaticVisibility

    background: Rectangle {
        color: Theme.colorBackgroundMain
    }

    Component.onCompleted: {
        Theme.theme = Qt.binding(function () { return appCore.settingspage.currentTheme })
        _hotKeys.forceActiveFocus()
        _authPage.focusDomain()
        appCore.setWindowSize(_app.width, _app.height, DpiSettings.dpi, Screen.orientation)
        _headerWidget.popupConnect.lastUpdate = Qt.binding(function () { return appCore.qmlEnv.lastUpdate })
        _headerWidget.popupConnect.allOperationCount = Qt.binding(function () { return appCore.authPage.countUnsyncEntity })
        internal.wireOptional()
    }

    onActiveFocusItemChanged: {
        const item = _app.activeFocusItem
        internal.keepKeys(item)
        if (!appCore.qmlEnv.useVirtualKeyboard || !item || item === _keyboardDialog.keyboardArea)
            return
        if (internal.isTextEditor(item)) {
            _keyboardDialog.textInput = item
            _keyboardDialog.open()
        }
    }

    Connections {
        target: appCore

        function onError(title, message) {
            Utils.showErrorDialog(_stackView, title, message)
        }
    }

    HotKeys {
        id: _hotKeys

        onNumpadNumberKeyPressed: function (number) {
            if (!internal.panelOpen())
                internal.page().numpadKeyPressed(number)
        }
        onKeyPlusPressed: {
            if (!internal.panelOpen())
                internal.page().keyPlusPressed()
        }
        onKeyMinusPressed: {
            if (!internal.panelOpen())
                internal.page().keyMinusPressed()
        }
        onKeySlashPressed: {
            if (!_headerWidget.visible || internal.panelOpen())
                return
            if (!_headerWidget.isPopupOpened && _headerWidget.isScrollPageVisible)
                _headerWidget.moveVTToolBar()
            else if (_headerWidget.isPopupOpened)
                _headerWidget.nextPopupType()
        }
        onKeyEnterPressed: {
            if (internal.panelOpen())
                return
            if (_headerWidget.visible && _headerWidget.isPopupOpened)
                _headerWidget.keyEnterPressed()
            else
                internal.page().keyEnterPressed()
        }
        onKeyAsteriskPressed: {
            if (!_headerWidget.visible || internal.panelOpen())
                return
            if (_headerWidget.isPopupOpened)
                _headerWidget.closePopup()
            else
                _headerWidget.openPopup()
        }
        onKeyZeroPressed: {
            if (internal.panelOpen())
                return
            internal.popToBlockPage()
            _app.isToolTipsOpened = false
            _toolTips.hideToolTips()
            _hotKeys.backSpaceCount = 0
            _headerWidget.resetToolBar()
            internal.page().keyZeroPressed()
        }
        onBackSpacePressed: {
            _toolTips.showToolTips()
            internal.page().showToolTips()
            _app.isToolTipsOpened = true
        }
        onBackSpaceReleased: {
            _toolTips.hideToolTips()
            internal.page().hideToolTips()
            _app.isToolTipsOpened = false
        }
        onBackSpaceToClosePressed: {
            if (internal.panelOpen()) {
                _supportDialog.close()
                return
            }
            if (_headerWidget.isPopupOpened) {
                _headerWidget.closePopup()
                return
            }
            internal.page().backSpaceToClosePressed()
        }
    }

    ToolTips {
        id: _toolTips

        objectName: "toolTips"
        width: _app.width
        height: _app.height
        z: 60
        isShowToolBarToolTip: internal.pageValue("isScrollPageVisible", false)
    }

    StackView {
        id: _stackView

        objectName: "stackView"
        width: _app.width
        height: _app.height
        initialItem: _authPage
    }

    AuthPage {
        id: _authPage

        objectName: "authPage"
        visible: false
        onSigned: {
            _secretMenuDialog.visibleRemoveDB = false
            _stackView.push(_loadingPage)
        }
        onSecretMenuCalled: _secretMenuDialog.open()
    }

    Connections {
        target: appCore.qmlEnv

        function onIsGeneralShiftOpenedChanged() {
            internal.followShift()
        }
    }

    // The unlock brings the notice with the orders page; a way back to the lock or the sign-in
    // page (a removal of the local data empties the shift on the way) takes it away.
    Connections {
        target: _stackView

        function onDepthChanged() {
            internal.followShift()
        }
    }

    BlockPage {
        id: _blockPage

        objectName: "blockPage"
        visible: false
        onUserSigned: {
            // The unlock shows all orders: their tab is the one lit, whatever was chosen before the lock.
            _headerWidget.resetToolBar()
            _stackView.push(_ordersPage)
        }
        onSupportClicked: internal.openSupport()
    }

    LoadingPage {
        id: _loadingPage

        objectName: "loadingPage"
        visible: false
        onDbSynced: {
            internal.restoreKeys()
            _stackView.push(_blockPage)
        }
        onSupportClicked: internal.openSupport()
    }

    OrdersPage {
        id: _ordersPage

        objectName: "ordersPage"
        visible: false
        isAppToolTipsOpened: _app.isToolTipsOpened
        isGeneralShiftOpened: appCore.qmlEnv.isGeneralShiftOpened
    }

    ReadyOrdersPage {
        id: _readyOrdersPage

        objectName: "readyOrdersPage"
        visible: false
        isAppToolTipsOpened: _app.isToolTipsOpened
        isGeneralShiftOpened: appCore.qmlEnv.isGeneralShiftOpened
    }

    PreparingOrdersPage {
        id: _currentOrdersPage

        objectName: "currentOrdersPage"
        visible: false
        isAppToolTipsOpened: _app.isToolTipsOpened
        isGeneralShiftOpened: appCore.qmlEnv.isGeneralShiftOpened
    }

    HeaderWidget {
        id: _headerWidget

        objectName: "headerWidget"
        x: DpiSettings.scaling(8)
        y: DpiSettings.scaling(8)
        width: _app.width - DpiSettings.scaling(16)
        z: 50
        visible: _stackView.depth > 3

        title: {
            const value = internal.pageValue("headerTitle", "")
            return value ? value : ""
        }
        modelPopup: internal.pageValue("modelPopup", [])
        isScrollPageVisible: internal.pageValue("isScrollPageVisible", false)
        currentPage: internal.pageValue("currentPage", 0)
        allPages: internal.pageValue("allPages", 0)
        isCanScrollPrev: internal.pageValue("isCanScrollPrev", false)
        isCanScrollNext: internal.pageValue("isCanScrollNext", false)
        isGeneralShiftOpened: appCore.qmlEnv.isGeneralShiftOpened
        firstname: appCore.qmlEnv.userFirstname
        lastname: appCore.qmlEnv.userLastname
        post: appCore.qmlEnv.userRoleName
        httpIsConnected: appCore.qmlEnv.isOnline
        allOrdersCount: appCore.orderspage.allOrdersCount
        readyOrdersCount: appCore.orderspage.readyOrdersCount
        currentOrdersCount: appCore.orderspage.preparingOrdersCount
        localSyncIsEnabled: appCore.localSyncDBService.enable
        typeLocalSync: appCore.localSyncDBService.type
        localSyncIsConnected: appCore.localSyncDBService.isConnect
        localDeviceModel: appCore.localSyncDBService.deviceModel
        statusTitle: ""
        statusColor: "#FFFFFF"

        onToolBarClicked: function (itemType) {
            const target = itemType === "allOrders" ? _ordersPage
                         : itemType === "readyOrders" ? _readyOrdersPage
                         : itemType === "currentOrders" ? _currentOrdersPage : null
            if (!target || _stackView.depth !== 4 || _stackView.currentItem === target)
                return
            _stackView.replace(target)
        }
        onBlockClicked: internal.popToBlockPage()
        onNextClicked: internal.page().next()
        onPrevClicked: internal.page().prev()
        onPopupOpen: {
            if (_app.isToolTipsOpened)
                _toolTips.showHeaderWidgetPopupToolTip()
        }
        onIsPopupOpenedChanged: {
            if (!_headerWidget.isPopupOpened)
                _toolTips.hideHeaderWidgetPopupToolTip()
        }
        onSettingsClicked: {
            if (_stackView.depth !== 4)
                return
            _toolTips.hideToolBarToolTip()
            _toolTips.hideNextToolTip()
            _toolTips.hidePrevButnToolTip()
            _stackView.push(_settingsPage)
        }
        onBackClicked: internal.leaveSettings()
        // Back to the orders page under the settings page, whichever tab it is.
        onPackgeClicked: {
            if (_stackView.currentItem !== _settingsPage)
                return
            _stackView.pop()
            if (_app.isToolTipsOpened) {
                _toolTips.showToolBarToolTip()
                _toolTips.showNextToolTip()
                _toolTips.showPrevToolTip()
            }
        }
        onSupportClicked: internal.openSupport()
        onSecretMenuCalled: _secretMenuDialog.open()
    }

    SettingsPage {
        id: _settingsPage

        objectName: "settingsPage"
        visible: false
    }

    Connections {
        target: _settingsPage
        ignoreUnknownSignals: true

        function onBackClicked() {
            if (_stackView.currentItem !== _settingsPage)
                return
            _stackView.pop()
            if (_app.isToolTipsOpened)
                _toolTips.showToolTips()
        }
    }

    SupportDialog {
        id: _supportDialog

        objectName: "supportDialog"
        y: (_app.height - height) / 2
        pointName: appCore.authPage.pointName
        terminalName: appCore.authPage.terminalName
        domain: appCore.authPage.domain
        partner: appCore.authPage.partner
        email: appCore.authPage.email
        networkInfo: appCore.authPage.networkInfo
        supportPhone: appCore.authPage.supportPhone
        versioName: appCore.authPage.longVersionString
        visibleRemoveButton: internal.pageValue("visibleRemoveButton", false)
        visibleExitButton: true
        onOpenRemoveDialogClicked: _supportDialog.openAnswerDialog()
        onAllStopAndRemove: internal.removeData()
    }

    // A closed dialog hands the keys back to the hot keys, or no hot key would work after it.
    Connections {
        target: _secretMenuDialog

        function onClosed() {
            internal.restoreKeys()
        }
    }

    Connections {
        target: _keyboardDialog

        function onClosed() {
            internal.restoreKeys()
        }
    }

    Connections {
        target: _supportDialog
        ignoreUnknownSignals: true

        function onClosed() {
            internal.restoreKeys()
        }

        // A removal that went through: back to the sign-in page.
        function onDataRemoved() {
            internal.popToAuthPage()
        }
    }

    SecretMenuDialog {
        id: _secretMenuDialog

        objectName: "secretMenuDialog"
        x: (_app.width - width) / 2
        y: (_app.height - height) / 2
        useHttps: appCore.authPage.useHttps
        ignoreSslErros: appCore.authPage.ignoreSslErrors
        lvlPushLog: appCore.authPage.lvlPushLog
        visibleRemoveDB: true
        onSaveClicked: function (values) {
            appCore.dispatch("secret_menu", values, function (error) {
                if (typeof _secretMenuDialog.saveFinished === "function") {
                    _secretMenuDialog.saveFinished(error)
                } else if (error) {
                    _secretMenuDialog.errorText = String(error)
                } else {
                    _secretMenuDialog.close()
                }
            })
        }
        // The same confirmation, countdown included, as the support panel's removal, asked as
        // the sign-in page asks it: after the held point's upload.
        onRemoveDbClicked: {
            _secretMenuDialog.close()
            internal.openSupport()
            _supportDialog.openAnswerDialogAfterHeldJournal()
        }
    }

    VTKeyboardDialog {
        id: _keyboardDialog

        objectName: "keyboardDialog"
        backgroundItem: _app.contentItem
    }

    QtObject {
        id: internal

        // The page on top; the base's handlers make every call on it safe.
        function page() {
            return _stackView.currentItem ? _stackView.currentItem : _authPage
        }

        // A TextInput or a TextEdit (TextField and TextArea derive from them).
        function isTextEditor(item) {
            return item !== null && item.cursorPosition !== undefined && item.selectByMouse !== undefined
        }

        // The support panel is modal: while it is up the keys are its own, and its one key,
        // Backspace, closes it.
        function panelOpen() {
            return _supportDialog.opened || _supportDialog.visible
        }

        // A dialog in the overlay holds the keys while it is open, so none reaches the page
        // under it. The support panel is the exception: its one key, Backspace, is the hot
        // keys' to handle, also after a confirmation over it has closed.
        function holdsKeys(item) {
            const panel = _supportDialog.contentItem ? _supportDialog.contentItem.parent : null
            for (let p = item; p; p = p.parent) {
                if (p === panel)
                    return false
                if (p === _app.popupLayer)
                    return true
            }
            return false
        }

        // The keys belong to the hot keys, whatever button or page took the focus, except
        // while a field is edited or a dialog holds them. A window that lost the activation
        // has no focus item; it gets its own back when it is active again.
        function keepKeys(item) {
            if (!item || item === _hotKeys || internal.isTextEditor(item) || internal.holdsKeys(item))
                return
            _hotKeys.forceActiveFocus()
        }

        // Back to the hot keys after a page or a dialog is done with them, unless a field is
        // being edited or a dialog still holds them (a notice that came up meanwhile).
        function restoreKeys() {
            const item = _app.activeFocusItem
            if (item && (internal.isTextEditor(item) || internal.holdsKeys(item)))
                return
            _hotKeys.forceActiveFocus()
        }

        // The closed-shift notice belongs to the orders pages (and the settings over them):
        // it shows there at once when no general shift is open, and nowhere else.
        function followShift() {
            if (!appCore.qmlEnv.isGeneralShiftOpened && _stackView.depth > 3) {
                Utils.showGeneralShiftClosedDialog(_app.contentItem)
                _headerWidget.isNeedBloor = true
                return
            }
            const shown = Utils.generalShiftDialogPtr !== undefined
            Utils.closeGeneralShiftClosedDialog()
            _headerWidget.isNeedBloor = false
            // The notice held the keys; they go back to what is on screen.
            if (shown)
                internal.restoreKeys()
        }

        function pageValue(name, fallback) {
            const item = _stackView.currentItem
            if (!item || item[name] === undefined || item[name] === null)
                return fallback
            return item[name]
        }

        function popToBlockPage() {
            if (_stackView.depth > 3)
                _stackView.pop(_blockPage)
        }

        function popToAuthPage() {
            if (_stackView.depth > 1)
                _stackView.pop(_authPage)
        }

        function leaveSettings() {
            if (_stackView.currentItem === _settingsPage)
                _stackView.pop()
        }

        function openSupport() {
            _supportDialog.open()
            _hotKeys.forceActiveFocus()
        }

        // The panel runs the removal itself when it can; otherwise the answer is read here.
        function removeData() {
            if (typeof _supportDialog.removeData === "function") {
                _supportDialog.removeData()
                return
            }
            appCore.dispatch("remove_db", {}, function (error) {
                if (error) {
                    Utils.showErrorDialog(_stackView, String(error), "")
                    return
                }
                _supportDialog.close()
                internal.popToAuthPage()
            })
        }

        // Properties that only the complete support panel has.
        function wireOptional() {
            if (_supportDialog.countUnsyncEntity !== undefined)
                _supportDialog.countUnsyncEntity = Qt.binding(function () { return appCore.authPage.countUnsyncEntity })
        }
    }
}

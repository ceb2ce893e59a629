import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import vt4App

// The band over the orders and settings pages: logo (five quick taps open the service menu),
// order tabs or back arrow and title, the pager, the user card with its menu, the lock button
// and the connection indicator. It shows what the main window binds in and reports the
// operator's actions as signals; it reads nothing from the core itself.
Item {
    id: root

    property string firstname: ""
    property string lastname: ""
    property string post: ""
    property bool httpIsConnected: false
    property bool localSyncIsEnabled: false
    property string typeLocalSync: ""
    property bool localSyncIsConnected: false
    property var localDeviceModel: null
    readonly property alias popupConnect: _statusConnectPopup
    property string title: ""
    property var modelPopup: []
    property bool isCanScrollNext: false
    property bool isCanScrollPrev: false
    property int currentPage: 0
    property int allPages: 0
    property bool isScrollPageVisible: false
    property bool isGeneralShiftOpened: true
    property int allOrdersCount: 0
    property int readyOrdersCount: 0
    property int currentOrdersCount: 0
    readonly property bool isPopupOpened: _userMenu.visible
    property bool isNeedBloor: false
    property string statusTitle: ""
    property string statusColor: ""
    // Rebuilt on every count or shift change and on retranslation (the names go through qsTr).
    property var toolBarModel: [
        { "name": qsTr("Все заказы"), "number": root.isGeneralShiftOpened ? root.allOrdersCount : 0, "type": "allOrders" },
        { "name": qsTr("Готовы"), "number": root.isGeneralShiftOpened ? root.readyOrdersCount : 0, "type": "readyOrders" },
        { "name": qsTr("Готовятся"), "number": root.isGeneralShiftOpened ? root.currentOrdersCount : 0, "type": "currentOrders" }
    ]
    readonly property alias toolBar: _toolBar
    readonly property alias userMenu: _userMenu

    signal secretMenuCalled()
    signal backClicked()
    signal toolBarClicked(string itemType)
    signal prevClicked()
    signal nextClicked()
    signal settingsClicked()
    signal supportClicked()
    signal packgeClicked()
    signal blockClicked()
    signal popupOpen()

    function moveVTToolBar() {
        _toolBar.moveCurrentIndex()
    }

    function openPopup() {
        _userMenu.open()
    }

    function closePopup() {
        _userMenu.close()
    }

    function nextPopupType() {
        _userMenu.next()
    }

    function keyEnterPressed() {
        _userMenu.keyEnterPressed()
    }

    function resetToolBar() {
        _toolBar.currentIndex = 0
        _toolBar.lastSavedIndex = 0
    }

    // Every click notice of the tab bar records the tab; only an existing tab is reported,
    // so the -1 notice of the wrap from the last tab to the first emits nothing.
    function onTabChosen(index) {
        _toolBar.lastSavedIndex = index
        if (index >= 0 && index < root.toolBarModel.length)
            root.toolBarClicked(root.toolBarModel[index].type)
    }

    // Fresh entries make the tab list jump back to its first tab: put the highlight back on
    // the last chosen tab.
    function applyToolBarModel() {
        _toolBar.isModelChanged = true
        _toolBar.model = root.toolBarModel
        if (_toolBar.currentIndex !== _toolBar.lastSavedIndex && _toolBar.lastSavedIndex >= 0)
            _toolBar.currentIndex = _toolBar.lastSavedIndex
        _toolBar.isModelChanged = false
    }

    function chooseMenuEntry(type) {
        _userMenu.close()
        if (type === "package")
            root.packgeClicked()
        else if (type === "settings")
            root.settingsClicked()
        else if (type === "support")
            root.supportClicked()
    }

    height: DpiSettings.scaling(64)

    onToolBarModelChanged: root.applyToolBarModel()
    Component.onCompleted: root.applyToolBarModel()

    // The header carries the application's fonts.
    VTFonts {
        id: _fonts
    }

    RowLayout {
        id: _row

        anchors.fill: parent
        spacing: DpiSettings.scaling(2)

        Rectangle {
            id: _mainPanel

            Layout.fillWidth: true
            Layout.minimumWidth: DpiSettings.scaling(460)
            Layout.preferredHeight: DpiSettings.scaling(64)
            radius: DpiSettings.scaling(12)
            color: Theme.colorBackgroundBasic

            Row {
                x: DpiSettings.scaling(12)
                height: parent.height
                spacing: DpiSettings.scaling(12)

                Image {
                    id: _logo

                    y: DpiSettings.scaling(12)
                    width: DpiSettings.scaling(40)
                    height: DpiSettings.scaling(40)
                    sourceSize.width: width
                    sourceSize.height: height
                    source: "qrc:/icons/logo/vt-logo.svg"

                    VTClickCounter {
                        objectName: "logoCounter"
                        onTriggered: root.secretMenuCalled()
                    }
                }

                Row {
                    objectName: "titleGroup"
                    visible: !root.isScrollPageVisible
                    width: DpiSettings.scaling(252)
                    height: DpiSettings.scaling(64)
                    spacing: DpiSettings.scaling(12)

                    ImageButton {
                        objectName: "backButton"
                        anchors.verticalCenter: parent.verticalCenter
                        size: "xs"
                        type: "primary"
                        source: Theme.isDark ? "qrc:/icons/arrow-back-white.svg" : "qrc:/icons/arrow-back-gray.svg"
                        onClicked: root.backClicked()
                    }

                    Label {
                        objectName: "title"
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        text: root.title
                        color: Theme.colorTextPrimary
                        font.pixelSize: DpiSettings.scaling(18)
                        font.bold: true
                    }
                }

                VTToolBar {
                    id: _toolBar

                    objectName: "toolBar"
                    y: DpiSettings.scaling(12)
                    width: DpiSettings.scaling(475)
                    height: DpiSettings.scaling(40)
                    visible: root.isScrollPageVisible
                    model: []

                    onClicked: (index) => root.onTabChosen(index)
                    onCurrentIndexChanged: {
                        if (_toolBar.isModelChanged) {
                            _toolBar.isModelChanged = false
                            if (_toolBar.lastSavedIndex >= 0)
                                _toolBar.currentIndex = _toolBar.lastSavedIndex
                        }
                    }
                }
            }

            VTBadge {
                objectName: "statusBadge"
                anchors.right: parent.right
                anchors.rightMargin: DpiSettings.scaling(28)
                anchors.verticalCenter: parent.verticalCenter
                size: "l"
                visible: root.statusTitle !== ""
                text: root.statusTitle
                color: root.statusColor !== "" ? root.statusColor : Theme.colorBrand
            }

            Row {
                objectName: "pager"
                anchors.right: parent.right
                anchors.rightMargin: DpiSettings.scaling(12)
                y: DpiSettings.scaling(16)
                width: DpiSettings.scaling(129)
                height: DpiSettings.scaling(32)
                spacing: DpiSettings.scaling(8)
                visible: root.isScrollPageVisible

                ImageButton {
                    objectName: "prevButton"
                    size: "xs"
                    enabled: root.isCanScrollPrev
                    enabledColor: Theme.colorBackgroundMain
                    disabledColor: Theme.colorBackgroundMain
                    pressedColor: Theme.colorBackgroundSecondary
                    source: enabled ? "qrc:/icons/arrow-back-white.svg" : "qrc:/icons/arrow-back-disabled.svg"
                    onClicked: root.prevClicked()
                }

                Label {
                    objectName: "pageCounter"
                    width: DpiSettings.scaling(49)
                    height: parent.height
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("стр %1/%2").arg(root.currentPage).arg(root.allPages)
                    color: Theme.colorTextSecondary
                    font.pixelSize: DpiSettings.scaling(12)
                    font.weight: Font.Normal
                }

                ImageButton {
                    objectName: "nextButton"
                    size: "xs"
                    enabled: root.isCanScrollNext
                    enabledColor: Theme.colorBackgroundMain
                    disabledColor: Theme.colorBackgroundMain
                    pressedColor: Theme.colorBackgroundSecondary
                    source: enabled ? "qrc:/icons/arrow-to-white.svg" : "qrc:/icons/arrow-to-disabled.svg"
                    onClicked: root.nextClicked()
                }
            }
        }

        UserProfile {
            id: _userProfile

            objectName: "userProfile"
            Layout.minimumWidth: DpiSettings.scaling(100)
            Layout.preferredWidth: DpiSettings.scaling(274)
            Layout.maximumWidth: DpiSettings.scaling(274)
            Layout.preferredHeight: DpiSettings.scaling(64)
            firstname: root.firstname
            lastname: root.lastname
            post: root.post
            onClicked: _userMenu.open()

            VTPopup {
                id: _userMenu

                objectName: "userMenu"
                y: _userProfile.height
                model: root.modelPopup
                onClicked: (type) => root.chooseMenuEntry(type)
                onOpened: root.popupOpen()
            }
        }

        ImageButton {
            objectName: "lockButton"
            Layout.minimumWidth: DpiSettings.scaling(64)
            Layout.preferredWidth: DpiSettings.scaling(64)
            Layout.preferredHeight: DpiSettings.scaling(64)
            size: "xl"
            source: "qrc:/icons/lock-blue.svg"
            onClicked: root.blockClicked()
        }

        VTStatusConnect {
            id: _statusConnect

            objectName: "statusConnect"
            Layout.minimumWidth: DpiSettings.scaling(64)
            Layout.preferredWidth: DpiSettings.scaling(64)
            Layout.preferredHeight: DpiSettings.scaling(64)
            httpConnected: root.httpIsConnected
            localSyncIsEnabled: root.localSyncIsEnabled
            localSyncIsConnected: root.localSyncIsConnected
            onClicked: _statusConnectPopup.open()

            StatusConnectPopup {
                id: _statusConnectPopup

                objectName: "statusConnectPopup"
                httpConnected: root.httpIsConnected
                localSyncIsEnabled: root.localSyncIsEnabled
                localSyncIsConnected: root.localSyncIsConnected
                typeLocalSync: root.typeLocalSync
                localDeviceModel: root.localDeviceModel
            }
        }
    }

    FastBlur {
        objectName: "blur"
        anchors.fill: _row
        source: _row
        radius: 24
        visible: root.isNeedBloor
    }
}

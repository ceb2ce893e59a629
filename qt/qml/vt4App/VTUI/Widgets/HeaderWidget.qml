import QtQuick
import vt4App

// Placeholder until the header bar lands: the window's bindings and wiring already use it.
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
    readonly property alias popupConnect: _popupConnect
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
    property bool isPopupOpened: false
    property bool isNeedBloor: false
    property string statusTitle: ""
    property string statusColor: ""
    property var toolBarModel: []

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

    function moveVTToolBar() {}
    function openPopup() {}
    function closePopup() {}
    function nextPopupType() {}
    function keyEnterPressed() {}
    function resetToolBar() {}

    height: DpiSettings.scaling(64)

    QtObject {
        id: _popupConnect

        property var lastUpdate: 0
        property int allOperationCount: 0
    }
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Base of every page of the page stack. The main window calls the handler properties on
// whatever page is on top; a page assigns only those it needs, the rest do nothing.
Page {
    id: root

    property var numpadKeyPressed: function (number) {}
    property var keyZeroPressed: function () {}
    property var keyPlusPressed: function () {}
    property var keyMinusPressed: function () {}
    property var keyEnterPressed: function () {}
    property var backSpaceToClosePressed: function () {}
    property var showToolTips: function () {}
    property var hideToolTips: function () {}
    property var next: function () {}
    property var prev: function () {}
    property var scrollUp: function () {}
    property var scrollDown: function () {}

    property int selectedIndex: -1
    property var selectedItem: null
    property bool isPageToolTipsOpened: false
    property bool isAppToolTipsOpened: false
    property bool isCanScrollNext: false
    property bool isCanScrollPrev: false
    property int currentPage: 0
    property int allPages: 0
    property int delegateWidth: 0
    property int viewMaxVisibleCount: 0
    property bool isScrollPageVisible: true
    property bool isGeneralShiftOpened: false
    property bool visibleRemoveButton: true

    property var modelPopup: [
        {
            "type": "support",
            "icon": Theme.isDark ? "qrc:/icons/support-white.svg" : "qrc:/icons/support-gray.svg",
            "text": qsTr("Техническая поддержка")
        },
        {
            "type": "settings",
            "icon": Theme.isDark ? "qrc:/icons/settings-white.svg" : "qrc:/icons/settings-gray.svg",
            "text": qsTr("Настройки")
        }
    ]

    background: Rectangle {
        color: Theme.colorBackgroundMain
    }
}

import QtQuick
import vt4App

// The key hints over the header's controls, shown while the hint mode is on. Positions are
// fixed against the window's right edge, where the header puts its controls.
Item {
    id: root

    property bool isShowToolBarToolTip: false

    function showToolTips() {
        _prevButnToolTip.open()
        _nextButnToolTip.open()
        _userToolTip.open()
        _lockToolTip.open()
        if (root.isShowToolBarToolTip)
            _toolBarToolTip.open()
    }

    function hideToolTips() {
        _popupToolTip.close()
        _prevButnToolTip.close()
        _nextButnToolTip.close()
        _toolBarToolTip.close()
        _userToolTip.close()
        _lockToolTip.close()
    }

    function showHeaderWidgetPopupToolTip() { _popupToolTip.open() }
    function hideHeaderWidgetPopupToolTip() { _popupToolTip.close() }
    function showNextToolTip() { _nextButnToolTip.open() }
    function hideNextToolTip() { _nextButnToolTip.close() }
    function showPrevToolTip() { _prevButnToolTip.open() }
    function hidePrevButnToolTip() { _prevButnToolTip.close() }
    function showToolBarToolTip() { _toolBarToolTip.open() }
    function hideToolBarToolTip() { _toolBarToolTip.close() }

    VTToolTip {
        id: _popupToolTip

        objectName: "popupToolTip"
        toolTipText: "/ - Enter"
        width: DpiSettings.scaling(69)
        x: root.width - width - DpiSettings.scaling(258)
        y: DpiSettings.scaling(65)
    }

    VTToolTip {
        id: _prevButnToolTip

        objectName: "prevButnToolTip"
        toolTipText: "-"
        x: root.width - width - DpiSettings.scaling(529)
        y: DpiSettings.scaling(4)
    }

    VTToolTip {
        id: _nextButnToolTip

        objectName: "nextButnToolTip"
        toolTipText: "+"
        x: root.width - width - DpiSettings.scaling(432)
        y: DpiSettings.scaling(4)
    }

    VTToolTip {
        id: _toolBarToolTip

        objectName: "toolBarToolTip"
        toolTipText: "/"
        x: DpiSettings.scaling(130)
        y: DpiSettings.scaling(4)
    }

    VTToolTip {
        id: _userToolTip

        objectName: "userToolTip"
        toolTipText: "*"
        x: root.width - width - DpiSettings.scaling(152)
        y: DpiSettings.scaling(4)
    }

    VTToolTip {
        id: _lockToolTip

        objectName: "lockToolTip"
        toolTipText: "0"
        x: root.width - width - DpiSettings.scaling(94)
        y: DpiSettings.scaling(4)
    }
}

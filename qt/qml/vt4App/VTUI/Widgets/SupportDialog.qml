import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Placeholder until the support panel lands.
Dialog {
    id: root

    property var backgroundItem: null
    property string pointName: ""
    property string terminalName: ""
    property string domain: ""
    property string partner: ""
    property string email: ""
    property string versioName: ""
    property string supportPhone: ""
    property var networkInfo
    property bool visibleRemoveButton: false
    property bool visibleExitButton: false

    signal openRemoveDialogClicked()
    signal allStopAndRemove()

    function openAnswerDialog() {}

    width: DpiSettings.scaling(428)
    height: DpiSettings.scaling(760)
    modal: true
}

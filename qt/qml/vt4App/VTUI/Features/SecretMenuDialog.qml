import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Placeholder until the service menu lands.
Dialog {
    id: root

    property var backgroundItem: null
    property string errorText: ""
    property var changedValue: ({})
    property bool visibleRemoveDB: false
    property bool useHttps: true
    property bool ignoreSslErros: true
    property int lvlPushLog: 3

    signal saveClicked(var values)
    signal removeDbClicked()

    function onPasswordEntered() {}

    width: DpiSettings.scaling(350)
    height: DpiSettings.scaling(600)
    modal: true
}

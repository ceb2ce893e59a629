import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Initials on a colour derived from the name, for users without a picture.
Rectangle {
    id: root

    required property string firstname
    required property string lastname
    property real fontSize: DpiSettings.scaling(18)

    width: DpiSettings.scaling(40)
    height: DpiSettings.scaling(40)
    radius: DpiSettings.scaling(20)
    color: Utils.colorByUsername(root.firstname + " " + root.lastname)

    Label {
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: Utils.signByUsername(root.firstname, root.lastname)
        color: Theme.colorTextButton
        font.pixelSize: root.fontSize
    }
}

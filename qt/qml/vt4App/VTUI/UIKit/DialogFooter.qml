import QtQuick
import vt4App

// Footer bar with a reject button on the left and an accept button on the right.
Footer {
    id: root

    property bool visibleAccept: true
    property bool visibleReject: true
    property bool fullWidthAccept: !root.visibleReject
    property string acceptText: qsTr("Продолжить")
    property string rejectText: qsTr("Отмена")
    property bool enableAccept: true
    property string buttonSize: "s"

    signal accepted()
    signal rejected()

    y: parent ? parent.height - root.height : 0
    height: DpiSettings.scaling(72)
    color: Theme.colorBackgroundSecondary

    TextButton {
        objectName: "rejectButton"
        x: DpiSettings.scaling(24)
        anchors.verticalCenter: parent.verticalCenter
        visible: root.visibleReject
        type: "clear-white"
        size: root.buttonSize
        text: root.rejectText
        onClicked: root.rejected()
    }

    TextButton {
        id: acceptButton

        objectName: "acceptButton"
        width: !root.visibleReject && root.fullWidthAccept ? root.width - DpiSettings.scaling(48)
                                                           : acceptButton.contentWidth
        x: root.width - acceptButton.width - DpiSettings.scaling(24)
        anchors.verticalCenter: parent.verticalCenter
        visible: root.visibleAccept
        enabled: root.enableAccept
        type: "secondary"
        size: root.buttonSize
        text: root.acceptText
        onClicked: root.accepted()
    }
}

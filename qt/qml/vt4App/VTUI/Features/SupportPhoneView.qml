import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Footer card with the support phone number and an optional exit icon; the host decides
// what the icon does.
Footer {
    id: root

    property string phone: ""
    property bool isLogoutVisible: false

    signal exitClicked()

    Label {
        objectName: "caption"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        text: qsTr("Телефон поддержки")
        color: Theme.colorTextSecondary
        font.pixelSize: DpiSettings.scaling(14)
        font.weight: 400
    }

    Label {
        objectName: "phone"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(52)
        visible: root.phone !== ""
        text: root.phone
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(24)
        font.weight: Font.DemiBold
    }

    Image {
        objectName: "exitIcon"
        x: root.width - width - DpiSettings.scaling(24)
        anchors.verticalCenter: parent.verticalCenter
        width: DpiSettings.scaling(24)
        height: DpiSettings.scaling(24)
        sourceSize.width: width
        sourceSize.height: height
        source: "qrc:/icons/logout-gray.svg"
        visible: root.isLogoutVisible

        MouseArea {
            objectName: "exitArea"
            anchors.fill: parent
            enabled: root.isLogoutVisible
            cursorShape: Qt.PointingHandCursor
            onClicked: root.exitClicked()
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The support panel's content: the terminal's facts, the support phone and the confirmation
// of the data removal, which can be accepted only after a five-second countdown.
Column {
    id: root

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
    // Journal rows not yet sent: the removal loses them, so the confirmation says so.
    property int countUnsyncEntity: 0
    property alias timerCount: answerDialog.timerCount
    readonly property alias answerDialog: answerDialog

    signal openRemoveDialogClicked()
    signal backClicked()
    signal allStopAndRemove()

    function openAnswerDialog() {
        answerDialog.open()
    }

    Rectangle {
        id: card

        width: root.width
        height: root.height - DpiSettings.scaling(104)
        radius: DpiSettings.scaling(12)
        color: Theme.colorBackgroundPrimary

        Row {
            x: DpiSettings.scaling(24)
            y: DpiSettings.scaling(24)
            height: DpiSettings.scaling(48)
            spacing: DpiSettings.scaling(12)

            ImageButton {
                objectName: "supportBackButton"
                anchors.verticalCenter: parent.verticalCenter
                size: "xs"
                source: "qrc:/icons/arrow-back-white.svg"
                onClicked: root.backClicked()
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                height: DpiSettings.scaling(32)
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Техническая поддержка")
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(16)
                font.bold: true
            }
        }

        SupportView {
            id: supportView

            objectName: "supportView"
            x: DpiSettings.scaling(24)
            y: DpiSettings.scaling(92)
            width: card.width - DpiSettings.scaling(48)
            height: card.height - DpiSettings.scaling(92) - DpiSettings.scaling(24)
            pointName: root.pointName
            terminalName: root.terminalName
            domain: root.domain
            partner: root.partner
            email: root.email
            versioName: root.versioName
            networkInfo: root.networkInfo
            visibleRemoveButton: root.visibleRemoveButton
            visibleExitButton: root.visibleExitButton
            onRemoveAllClicked: root.openRemoveDialogClicked()
            onLogoutClicked: Qt.quit()
        }
    }

    SupportPhoneView {
        objectName: "supportPhoneFooter"
        height: DpiSettings.scaling(104)
        isLogoutVisible: false
        phone: root.supportPhone
    }

    RemovalConfirmation {
        id: answerDialog

        objectName: "removeConfirmation"
        countUnsyncEntity: root.countUnsyncEntity
        onAccepted: {
            root.allStopAndRemove()
            answerDialog.close()
        }
        onRejected: answerDialog.close()
    }
}

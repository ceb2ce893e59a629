import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Waits for the first finished cloud sync after the domain login; offline it passes at once.
IPage {
    id: root

    readonly property alias helpPopup: _helpPopup
    // The last cloud sync failure while the page waits; cleared when a cycle finishes.
    property string syncErrorText: ""

    signal dbSynced()
    signal supportClicked()

    isScrollPageVisible: false
    visibleRemoveButton: false

    StackView.onActivated: {
        _helpPopup.open()
        if (!appCore.qmlEnv.isOnline)
            root.dbSynced()
    }
    StackView.onDeactivating: _helpPopup.close()

    Connections {
        target: appCore.syncDBService

        function onSyncFinished() {
            root.syncErrorText = ""
            if (root.visible)
                root.dbSynced()
        }

        function onSyncError(error) {
            if (root.visible)
                root.syncErrorText = String(error)
        }
    }

    TextButton {
        objectName: "supportButton"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        type: "clear"
        size: "m"
        beforeIcon: "qrc:/icons/support-blue.svg"
        text: qsTr("Техническая поддержка")
        onClicked: root.supportClicked()
    }

    Column {
        anchors.centerIn: parent
        spacing: DpiSettings.scaling(32)

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: DpiSettings.scaling(350)
            height: DpiSettings.scaling(70)
            sourceSize.width: width
            sourceSize.height: height
            source: Theme.isDark ? "qrc:/icons/logo/vt-logo-text-dark.svg" : "qrc:/icons/logo/vt-logo-text-light.svg"
        }

        Item { width: 1; height: DpiSettings.scaling(18) }

        VTWaiter {
            anchors.horizontalCenter: parent.horizontalCenter
            width: DpiSettings.scaling(120)
            height: DpiSettings.scaling(120)
        }

        Label {
            objectName: "statusLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            // A translation may put a space before the table text; without one the line ends
            // at the ellipsis.
            text: qsTr("Пожалуйста ожидайте...%1").arg(appCore.authPage.loadingStatus).trim()
            color: Theme.colorStrokeLight
            font.pixelSize: DpiSettings.scaling(14)
            font.weight: Font.Normal
        }

        Label {
            objectName: "syncErrorLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            width: DpiSettings.scaling(600)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            visible: root.syncErrorText !== ""
            text: root.syncErrorText
            color: Theme.colorRed
            font.pixelSize: DpiSettings.scaling(14)
            font.weight: Font.Normal
        }
    }

    ImageButton {
        objectName: "helpButton"
        x: DpiSettings.scaling(24)
        y: root.height - height - DpiSettings.scaling(24)
        size: "xs"
        type: "clear"
        source: "qrc:/icons/question_white.svg"
        onClicked: _helpPopup.open()
    }

    HelpPopup {
        id: _helpPopup

        objectName: "helpPopup"
        x: DpiSettings.scaling(40)
        y: root.height - height - DpiSettings.scaling(58)
    }
}

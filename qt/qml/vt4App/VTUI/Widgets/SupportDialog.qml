import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import vt4App

// The support panel that slides in at the right edge of the window; its content is
// SupportWidget. The host answers openRemoveDialogClicked with openAnswerDialog() and runs
// the removal on allStopAndRemove.
Dialog {
    id: root

    property var backgroundItem: root.parent && root.parent.Window.window
                                 ? root.parent.Window.window.contentItem : null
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
    // Journal rows not yet sent; the removal confirmation warns that they are lost.
    property int countUnsyncEntity: 0
    // True while the removal runs: a waiter covers the panel.
    property bool busy: false
    readonly property alias widget: supportWidget
    readonly property alias removalError: removalError

    signal openRemoveDialogClicked()
    signal allStopAndRemove()
    // The local data were removed; the host returns to the sign-in page.
    signal dataRemoved()

    function openAnswerDialog() {
        supportWidget.openAnswerDialog()
    }

    // The removal question of the sign-in page (not signed in): the point whose data the
    // terminal holds is first asked to take their unsent changes, under the waiter, so that the
    // question counts only what the removal would lose.
    function openAnswerDialogAfterHeldJournal() {
        if (root.busy)
            return
        if (!appCore.authPage.hasUnsentJournal()) {
            root.openAnswerDialog()
            return
        }
        root.busy = true
        journalStart.start()
    }

    // Runs "remove_db" with a waiter over the panel. A failure shows its text in an error
    // dialog and leaves the panel and the pages as they are; a success closes the panel and
    // reports dataRemoved. A second call while one runs does nothing.
    function removeData() {
        if (root.busy)
            return
        root.busy = true
        removalStart.start()
    }

    parent: T.Overlay.overlay
    x: root.parent ? root.parent.width - root.width - DpiSettings.scaling(8) : 0
    width: DpiSettings.scaling(428)
    height: DpiSettings.scaling(760)
    padding: 0
    modal: true
    dim: true
    background: Item {}

    T.Overlay.modal: Rectangle {
        color: "#AA000000"

        FastBlur {
            anchors.fill: parent
            z: -1
            source: root.backgroundItem
            radius: DpiSettings.scaling(48)
        }
    }

    enter: Transition {
        NumberAnimation {
            property: "x"
            from: root.parent ? root.parent.width : 0
            to: root.parent ? root.parent.width - root.width - DpiSettings.scaling(8) : 0
            duration: 200
        }
    }

    exit: Transition {
        NumberAnimation {
            property: "x"
            to: root.parent ? root.parent.width : 0
            duration: 200
        }
    }

    contentItem: Item {
        SupportWidget {
            id: supportWidget

            width: root.width
            height: root.height
            pointName: root.pointName
            terminalName: root.terminalName
            domain: root.domain
            partner: root.partner
            email: root.email
            versioName: root.versioName
            supportPhone: root.supportPhone
            networkInfo: root.networkInfo
            visibleRemoveButton: root.visibleRemoveButton
            visibleExitButton: root.visibleExitButton
            countUnsyncEntity: root.countUnsyncEntity
            onOpenRemoveDialogClicked: root.openRemoveDialogClicked()
            onAllStopAndRemove: root.allStopAndRemove()
            onBackClicked: root.reject()
        }

        // Takes the pointer while the removal runs, so nothing else can start.
        MouseArea {
            objectName: "removalWaiter"
            anchors.fill: parent
            visible: root.busy

            Rectangle {
                anchors.fill: parent
                radius: DpiSettings.scaling(12)
                color: "#AA000000"
            }

            VTWaiter {
                anchors.centerIn: parent
            }
        }

        // The upload runs on the GUI thread; starting it a moment later lets the waiter show.
        Timer {
            id: journalStart

            interval: 50
            onTriggered: appCore.dispatch("send_held_journal", {}, function () {
                root.busy = false
                root.openAnswerDialog()
            })
        }

        // The removal runs on the GUI thread; starting it a moment later lets the waiter show.
        Timer {
            id: removalStart

            interval: 50
            onTriggered: appCore.dispatch("remove_db", {}, function(error, description) {
                root.busy = false
                if (error) {
                    removalError.text = typeof error === "string" ? error : qsTr("Не удалось удалить данные")
                    removalError.body = description ? String(description) : ""
                    removalError.open()
                    return
                }
                root.close()
                root.dataRemoved()
            })
        }

        // The failure of a removal; the panel and the pages under it stay as they were.
        StatusDialog {
            id: removalError

            objectName: "removalError"
            backgroundItem: root.backgroundItem
            isError: true
            visibleCancel: false
            onAccepted: removalError.close()
            onRejected: removalError.close()
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import vt4App

// Modal message with a red or green attention icon. The footer buttons only emit
// accepted or rejected: the owner closes or destroys the dialog.
Dialog {
    id: root

    // The window's content item by default, so the dialog works in any window.
    property var backgroundItem: root.parent && root.parent.Window.window
                                 ? root.parent.Window.window.contentItem : null
    property string text: ""
    property string body: ""
    property string acceptText: qsTr("Продолжить")
    property bool visibleCancel: true
    property bool enableAccept: true
    property bool visibleFooter: true
    property bool isError: false

    function show(title, body, isError) {
        root.text = title
        root.body = body
        root.isError = isError === undefined ? true : isError
        root.open()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(DpiSettings.scaling(384), (parent ? parent.width : 0) - DpiSettings.scaling(16))
    height: content.implicitHeight
    padding: 0
    modal: true
    // Modal means the keys too: none reaches the page under it while it is open.
    focus: true
    dim: true
    closePolicy: Popup.NoAutoClose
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

    contentItem: Column {
        id: content

        width: root.width
        focus: true

        // The keypad answers it as the buttons would: Enter accepts, Backspace cancels.
        Keys.onPressed: function (event) {
            if (!root.visibleFooter)
                return
            if ((event.key === Qt.Key_Enter || event.key === Qt.Key_Return) && root.enableAccept) {
                event.accepted = true
                root.accepted()
            } else if (event.key === Qt.Key_Backspace && root.visibleCancel && !event.isAutoRepeat) {
                event.accepted = true
                root.rejected()
            }
        }

        Rectangle {
            width: content.width
            height: textColumn.height + DpiSettings.scaling(48)
            radius: DpiSettings.scaling(12)
            color: Theme.colorBackgroundPrimary

            Column {
                id: textColumn

                x: DpiSettings.scaling(24)
                y: DpiSettings.scaling(24)
                width: parent.width - DpiSettings.scaling(48)
                spacing: DpiSettings.scaling(10)

                Image {
                    objectName: "statusIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: DpiSettings.scaling(32)
                    height: DpiSettings.scaling(32)
                    sourceSize.width: width
                    sourceSize.height: height
                    source: root.isError ? "qrc:/icons/attention-red.svg" : "qrc:/icons/attention-green.svg"
                }

                Item {
                    width: textColumn.width
                    height: 1
                }

                Label {
                    width: textColumn.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.text
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(18)
                    font.bold: true
                }

                Label {
                    width: textColumn.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.body
                    color: Theme.colorTextPrimary
                    font.pixelSize: DpiSettings.scaling(14)
                }
            }
        }

        DialogFooter {
            objectName: "footer"
            visible: root.visibleFooter
            acceptText: root.acceptText
            enableAccept: root.enableAccept
            visibleReject: root.visibleCancel
            fullWidthAccept: !root.visibleCancel
            onAccepted: root.accepted()
            onRejected: root.rejected()
        }
    }
}

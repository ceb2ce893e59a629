import QtQuick
import QtQuick.Controls.Basic
import vt4App

// One key of the on-screen keyboards. It acts when a press begins, so a key types at
// the touch, before the finger lifts.
Rectangle {
    id: root

    property string text: ""
    property string icon: ""
    property string type: "primary"
    property color backgroundColor: Theme.colorBackgroundPrimary

    signal clicked()
    signal doubleClicked()
    signal pressAndHold()
    signal released()

    width: DpiSettings.scaling(25)
    height: DpiSettings.scaling(55)
    radius: DpiSettings.scaling(8)
    color: mouseArea.pressed && mouseArea.containsMouse ? Theme.colorBrand : root.backgroundColor

    Label {
        anchors.fill: parent
        visible: root.text !== ""
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: root.text
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(16)
    }

    Image {
        anchors.centerIn: parent
        width: DpiSettings.scaling(24)
        height: DpiSettings.scaling(24)
        sourceSize.width: width
        sourceSize.height: height
        visible: root.icon !== ""
        source: root.icon
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onPressed: root.clicked()
        onDoubleClicked: root.doubleClicked()
        onPressAndHold: root.pressAndHold()
        onReleased: root.released()
        // A press taken away (a grab elsewhere, a closed dialog) ends it as well.
        onCanceled: root.released()
    }

    StateGroup {
        state: root.type
        states: [
            State { name: "primary"; PropertyChanges { target: root; backgroundColor: Theme.colorBackgroundPrimary } },
            State { name: "second"; PropertyChanges { target: root; backgroundColor: Theme.colorBackgroundAdditive } }
        ]
    }
}

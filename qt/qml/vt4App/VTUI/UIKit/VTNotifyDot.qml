import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Counter pill (at most "99+") or a plain dot; hidden while there is nothing to announce.
Loader {
    id: root

    property string type: "label"
    property int points: 0
    property color color: Theme.colorRed

    visible: root.points > 0
    sourceComponent: root.type === "dot" ? dotComponent : labelComponent

    Component {
        id: dotComponent

        Rectangle {
            x: 1
            y: DpiSettings.scaling(2)
            width: DpiSettings.scaling(6)
            height: DpiSettings.scaling(6)
            radius: height / 2
            color: root.color
        }
    }

    Component {
        id: labelComponent

        Label {
            id: label

            leftPadding: 5
            bottomPadding: 5
            topPadding: 1
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: root.points > 99 ? qsTr("99+") : String(root.points)
            color: Theme.colorTextButton
            font.pixelSize: DpiSettings.scaling(10)
            font.weight: Font.DemiBold

            background: Rectangle {
                width: label.contentWidth + 10
                height: label.contentHeight + 2
                radius: height / 2
                color: root.color
                border.width: DpiSettings.scaling(1)
                border.color: Theme.colorTextButton
            }
        }
    }
}

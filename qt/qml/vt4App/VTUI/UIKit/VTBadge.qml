import QtQuick
import Qt5Compat.GraphicalEffects
import vt4App

// Display-only pill label. `view` is a second name for `size`.
Rectangle {
    id: root

    property string type: "secondary"
    property string size: "l"
    property alias view: root.size
    property string beforeIcon: ""
    property string afterIcon: ""
    property string text: qsTr("Badges")
    property int iconSize: DpiSettings.scaling(24)
    property int pixelSize: DpiSettings.scaling(18)
    property int spacing: DpiSettings.scaling(12)
    property int margin: DpiSettings.scaling(24)
    readonly property real contentWidth: 2 * root.margin + contentRow.width

    width: root.contentWidth
    radius: root.height / 2
    color: Theme.colorBrand
    border.width: 0
    border.color: Theme.colorBrand

    Row {
        id: contentRow

        anchors.centerIn: parent
        spacing: root.spacing

        BadgeIcon {
            visible: root.beforeIcon !== ""
            source: root.beforeIcon
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: Theme.colorTextButton
            font.pixelSize: root.pixelSize
        }

        BadgeIcon {
            visible: root.afterIcon !== ""
            source: root.afterIcon
        }
    }

    component BadgeIcon: Item {
        property alias source: image.source

        anchors.verticalCenter: parent.verticalCenter
        width: root.iconSize
        height: root.iconSize

        Image {
            id: image

            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
            sourceSize.width: parent.width
            sourceSize.height: parent.height
            visible: false
        }

        ColorOverlay {
            anchors.fill: image
            source: image
            color: Theme.colorTextButton
        }
    }

    StateGroup {
        state: root.type
        states: [
            State { name: "secondary"; PropertyChanges { target: root; color: Theme.colorGreen } },
            State { name: "attention"; PropertyChanges { target: root; color: Theme.colorRed } },
            State { name: "system"; PropertyChanges { target: root; color: Theme.colorBackgroundSystem } },
            State { name: "selected"; PropertyChanges { target: root; color: Theme.colorSelected } }
        ]
    }

    StateGroup {
        state: root.size
        states: [
            State {
                name: "l"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(32)
                    iconSize: DpiSettings.scaling(16)
                    pixelSize: DpiSettings.scaling(14)
                    spacing: DpiSettings.scaling(6)
                    margin: DpiSettings.scaling(12)
                }
            },
            State {
                name: "m"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(24)
                    iconSize: DpiSettings.scaling(12)
                    pixelSize: DpiSettings.scaling(12)
                    spacing: DpiSettings.scaling(4)
                    margin: DpiSettings.scaling(12)
                }
            },
            State {
                name: "s"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(16)
                    iconSize: DpiSettings.scaling(12)
                    pixelSize: DpiSettings.scaling(10)
                    spacing: DpiSettings.scaling(4)
                    margin: DpiSettings.scaling(8)
                }
            },
            State {
                name: "xs"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(12)
                    iconSize: DpiSettings.scaling(12)
                    pixelSize: DpiSettings.scaling(10)
                    spacing: DpiSettings.scaling(4)
                    margin: DpiSettings.scaling(8)
                }
            }
        ]
    }
}

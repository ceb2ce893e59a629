import QtQuick
import Qt5Compat.GraphicalEffects
import vt4App

// Square button with one picture and an optional notification mark on its corner.
// A size's width, height and picture size win over the instance's own values.
Rectangle {
    id: root

    property string type
    property string size: "m"
    required property string source
    property color enabledColor: Theme.colorBackgroundBasic
    property color pressedColor: Theme.colorBackgroundMain
    property color disabledColor: Theme.colorBackgroundBasic
    property real imageWidth: 0
    property real imageHeight: 0
    property bool coloredImage: false
    property color colorImage: Theme.colorBrand
    property int points: 0
    property string pointsType: "dot"
    property color pointsColor: Theme.colorRed

    signal clicked(var mouse)

    width: DpiSettings.scaling(48)
    height: DpiSettings.scaling(48)
    radius: DpiSettings.scaling(8)
    color: !root.enabled ? root.disabledColor
                         : (internal.pressed ? root.pressedColor : root.enabledColor)

    QtObject {
        id: internal

        readonly property bool pressed: mouseArea.pressed && mouseArea.containsMouse
    }

    Item {
        id: picture

        anchors.centerIn: parent
        width: root.imageWidth
        height: root.imageHeight

        Image {
            id: image

            anchors.fill: parent
            source: root.source
            sourceSize.width: width
            sourceSize.height: height
            mipmap: true
            antialiasing: true
            autoTransform: true
        }

        ColorOverlay {
            anchors.fill: image
            source: image
            color: root.colorImage
            visible: root.coloredImage && internal.pressed
        }

        VTNotifyDot {
            objectName: "mark"
            x: picture.width - DpiSettings.scaling(7)
            y: -DpiSettings.scaling(2)
            type: root.pointsType
            points: root.points
            color: root.pointsColor
        }

        // The light palette draws every picture in one dark colour, a disabled one in its
        // disabled grey (the icons' own "#717171" is too near the dark colour there); the dark
        // palette's pictures bring their own grey for that.
        ColorOverlay {
            objectName: "lightTint"
            anchors.fill: image
            source: image
            color: root.enabled ? Theme.colorIconPrimary : Theme.colorTextDisable
            visible: !Theme.isDark
        }
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => root.clicked(mouse)
    }

    StateGroup {
        state: root.type
        states: [
            State {
                name: "primary"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorBackgroundPrimary
                    pressedColor: Theme.colorBackgroundSecondary
                    disabledColor: Theme.colorBackgroundAdditive
                }
            },
            State {
                name: "primary-blue"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorBrand
                    pressedColor: Theme.colorBrandDark
                    disabledColor: Theme.colorBackgroundAdditive
                }
            },
            State {
                name: "clear"
                PropertyChanges {
                    target: root
                    enabledColor: "transparent"
                    pressedColor: "transparent"
                    disabledColor: "transparent"
                }
            },
            State {
                name: "stroke-blue"
                PropertyChanges {
                    target: root
                    enabledColor: "transparent"
                    pressedColor: "transparent"
                    disabledColor: "transparent"
                    coloredImage: true
                    colorImage: Theme.colorBrand
                }
            }
        ]
    }

    StateGroup {
        state: root.size
        states: [
            State {
                name: "xl"
                PropertyChanges {
                    target: root
                    width: DpiSettings.scaling(64)
                    height: DpiSettings.scaling(64)
                    imageWidth: DpiSettings.scaling(24)
                    imageHeight: DpiSettings.scaling(24)
                }
            },
            State {
                name: "l"
                PropertyChanges {
                    target: root
                    width: DpiSettings.scaling(56)
                    height: DpiSettings.scaling(56)
                    imageWidth: DpiSettings.scaling(24)
                    imageHeight: DpiSettings.scaling(24)
                }
            },
            State {
                name: "m"
                PropertyChanges {
                    target: root
                    width: DpiSettings.scaling(48)
                    height: DpiSettings.scaling(48)
                }
            },
            State {
                name: "s"
                PropertyChanges {
                    target: root
                    width: DpiSettings.scaling(40)
                    height: DpiSettings.scaling(40)
                    imageWidth: DpiSettings.scaling(20)
                    imageHeight: DpiSettings.scaling(20)
                }
            },
            State {
                name: "xs"
                PropertyChanges {
                    target: root
                    width: DpiSettings.scaling(32)
                    height: DpiSettings.scaling(32)
                    imageWidth: DpiSettings.scaling(20)
                    imageHeight: DpiSettings.scaling(20)
                }
            },
            State {
                name: "xxs"
                PropertyChanges {
                    target: root
                    width: DpiSettings.scaling(20)
                    height: DpiSettings.scaling(20)
                    imageWidth: DpiSettings.scaling(20)
                    imageHeight: DpiSettings.scaling(20)
                }
            }
        ]
    }
}

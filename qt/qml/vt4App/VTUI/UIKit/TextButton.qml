import QtQuick
import Qt5Compat.GraphicalEffects
import vt4App

// Labelled push button. `type` picks the colours and `size` the metrics; while a state is
// in force its values win over values assigned on the instance, only `width` is free.
Rectangle {
    id: root

    property string type: "primary"
    property string size: "l"
    property string beforeIcon: ""
    property string afterIcon: ""
    property string text: qsTr("Button")
    property string afterText: ""
    property string fontFamily: "Onest"
    property int fontWeight: 700
    property color enabledColor: Theme.colorBrand
    property color pressedColor: Theme.colorBrandDark
    property color disabledColor: Theme.colorBackgroundAdditive
    property color enabledBorderColor: Theme.colorBrand
    property color disabledBorderColor: "#717171"
    property color enabledTextColor: Theme.colorTextButton
    property color pressedTextColor: Theme.colorTextButton
    property color disabledTextColor: Theme.colorTextDisable
    property int iconSize: DpiSettings.scaling(24)
    property int pixelSize: DpiSettings.scaling(18)
    property int spacing: DpiSettings.scaling(12)
    property int margin: DpiSettings.scaling(24)
    readonly property real contentWidth: 2 * root.margin + contentRow.width
    // A press on the button is held, wherever the pointer went since.
    readonly property alias pressed: mouseArea.pressed

    signal clicked()

    width: root.contentWidth
    radius: DpiSettings.scaling(12)
    activeFocusOnTab: true
    color: !root.enabled ? root.disabledColor
                         : (internal.pressed ? root.pressedColor : root.enabledColor)
    border.width: 0
    border.color: root.enabled ? root.enabledBorderColor : root.disabledBorderColor

    QtObject {
        id: internal

        // Pressed only while the pointer stays inside: dragging out shows the enabled look.
        readonly property bool pressed: mouseArea.pressed && mouseArea.containsMouse
        readonly property color captionColor: !root.enabled ? root.disabledTextColor
                                              : (pressed ? root.pressedTextColor : root.enabledTextColor)
    }

    Row {
        id: contentRow

        anchors.centerIn: parent
        spacing: root.spacing

        TintedIcon {
            visible: root.beforeIcon !== ""
            size: root.iconSize
            source: root.beforeIcon
            color: internal.captionColor
        }

        Text {
            id: caption

            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: internal.captionColor
            font.family: root.fontFamily
            font.weight: root.fontWeight
            font.pixelSize: root.pixelSize
        }

        TintedIcon {
            visible: root.afterIcon !== ""
            size: root.iconSize
            source: root.afterIcon
            color: internal.captionColor
        }
    }

    Text {
        anchors.right: parent.right
        anchors.rightMargin: DpiSettings.scaling(16)
        height: root.height
        visible: root.afterText !== ""
        verticalAlignment: Text.AlignVCenter
        text: root.afterText
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(16)
        font.weight: Font.Medium
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            // A field being edited finishes before the action runs. Otherwise the focus stays
            // where it is: the window's keys must not end up on a button.
            const focused = root.Window.activeFocusItem
            if (focused && focused.cursorPosition !== undefined && focused.selectByMouse !== undefined)
                root.forceActiveFocus()
            root.clicked()
        }
    }

    component TintedIcon: Item {
        property int size
        property alias source: image.source
        property alias color: overlay.color

        anchors.verticalCenter: parent.verticalCenter
        width: size
        height: size

        Image {
            id: image

            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
            sourceSize.width: parent.width
            sourceSize.height: parent.height
            visible: false
        }

        ColorOverlay {
            id: overlay

            anchors.fill: image
            source: image
        }
    }

    StateGroup {
        state: root.type
        states: [
            State {
                name: "primary"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorBrand
                    pressedColor: Theme.colorBrandDark
                    disabledColor: Theme.colorBackgroundAdditive
                    enabledTextColor: Theme.colorTextButton
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorTextDisable
                }
            },
            State {
                name: "secondary"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorGreen
                    pressedColor: Theme.colorGreenDark
                    disabledColor: Theme.colorBackgroundAdditive
                    enabledTextColor: Theme.colorTextButton
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorTextDisable
                }
            },
            State {
                name: "ghost"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorBackgroundSecondary
                    pressedColor: Theme.colorBrand
                    disabledColor: "#EBEDF4"
                    enabledTextColor: Theme.colorBrand
                    pressedTextColor: Theme.colorBrand
                    disabledTextColor: Theme.colorTextDisable
                }
            },
            State {
                name: "stroke"
                PropertyChanges {
                    target: root
                    enabledColor: "transparent"
                    pressedColor: Theme.colorBrand
                    disabledColor: "transparent"
                    enabledTextColor: Theme.colorBrand
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorBackgroundAdditive
                    border.width: 1
                    enabledBorderColor: Theme.colorBrand
                    disabledBorderColor: Theme.colorBackgroundAdditive
                }
            },
            State {
                name: "clear-white"
                PropertyChanges {
                    target: root
                    enabledColor: "transparent"
                    pressedColor: "transparent"
                    disabledColor: "transparent"
                    enabledTextColor: Theme.colorTextSecondary
                    pressedTextColor: Theme.colorTextSecondary
                    disabledTextColor: Theme.colorTextDisable
                }
            },
            State {
                name: "clear"
                PropertyChanges {
                    target: root
                    enabledColor: "transparent"
                    pressedColor: "transparent"
                    disabledColor: "transparent"
                    enabledTextColor: Theme.colorBrand
                    pressedTextColor: Theme.colorBrandDark
                    disabledTextColor: "#404040"
                }
            },
            State {
                name: "attention"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorRed
                    pressedColor: Theme.colorRedDark
                    disabledColor: Theme.colorBackgroundAdditive
                    enabledTextColor: Theme.colorTextButton
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorTextDisable
                    enabledBorderColor: "transparent"
                    disabledBorderColor: "transparent"
                }
            },
            State {
                name: "warning"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorOrange
                    pressedColor: Theme.colorOrangeDark
                    disabledColor: Theme.colorBackgroundAdditive
                    enabledTextColor: Theme.colorTextButton
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorTextDisable
                    enabledBorderColor: "transparent"
                    disabledBorderColor: "transparent"
                }
            },
            State {
                name: "attention-stroke"
                PropertyChanges {
                    target: root
                    enabledColor: "transparent"
                    pressedColor: Theme.colorRed
                    disabledColor: Theme.colorBackgroundAdditive
                    enabledTextColor: Theme.colorRed
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorTextDisable
                    border.width: 1
                    enabledBorderColor: Theme.colorRed
                    disabledBorderColor: Theme.colorBackgroundAdditive
                }
            },
            State {
                name: "system"
                PropertyChanges {
                    target: root
                    enabledColor: Theme.colorBackgroundSystem
                    pressedColor: Theme.colorBackgroundSystem
                    disabledColor: Theme.colorBackgroundAdditive
                    enabledTextColor: Theme.colorTextButton
                    pressedTextColor: Theme.colorTextButton
                    disabledTextColor: Theme.colorTextDisable
                }
            }
        ]
    }

    StateGroup {
        state: root.size
        states: [
            State {
                name: "l"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(56)
                    iconSize: DpiSettings.scaling(24)
                    pixelSize: DpiSettings.scaling(18)
                    spacing: DpiSettings.scaling(12)
                    margin: DpiSettings.scaling(24)
                }
            },
            State {
                name: "m"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(48)
                    iconSize: DpiSettings.scaling(20)
                    pixelSize: DpiSettings.scaling(16)
                    spacing: DpiSettings.scaling(12)
                    margin: DpiSettings.scaling(20)
                }
            },
            State {
                name: "s"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(40)
                    iconSize: DpiSettings.scaling(18)
                    pixelSize: DpiSettings.scaling(14)
                    spacing: DpiSettings.scaling(8)
                    margin: DpiSettings.scaling(16)
                }
            },
            State {
                name: "xs"
                PropertyChanges {
                    target: root
                    height: DpiSettings.scaling(32)
                    iconSize: DpiSettings.scaling(16)
                    pixelSize: DpiSettings.scaling(12)
                    spacing: DpiSettings.scaling(8)
                    margin: DpiSettings.scaling(12)
                }
            }
        ]
    }
}

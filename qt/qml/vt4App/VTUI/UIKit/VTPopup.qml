import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import vt4App

// Drop-down action menu. Rows are chosen by pointer or stepped with the keypad; the popup
// only reports the chosen type and its owner closes it.
Popup {
    id: root

    property var model: []
    property color backgroundColor: Theme.colorBackgroundAdditive
    property color fieldColor: Theme.colorBackgroundPrimary
    property color iconColor: Theme.colorBackgroundBasic
    property int selected: -1

    signal clicked(string type)

    // Chooses the next row, wrapping to the first; only while open.
    function next() {
        if (!root.visible)
            return
        const count = root.model ? root.model.length : 0
        let index = root.selected + 1
        if (index >= count)
            index = 0
        root.selected = index
    }

    // Reports the chosen row, if any.
    function keyEnterPressed() {
        if (!root.visible || !root.model)
            return
        if (root.selected < 0 || root.selected >= root.model.length)
            return
        root.clicked(root.model[root.selected].type)
    }

    x: parent ? (parent.width - root.width) / 2 : 0
    width: DpiSettings.scaling(336)
    height: column.height + DpiSettings.scaling(24)
    padding: 0
    margins: DpiSettings.scaling(8)
    dim: true
    modal: false
    closePolicy: Popup.CloseOnPressOutsideParent

    onClosed: root.selected = -1

    T.Overlay.modeless: Rectangle {
        color: "#80000000"
    }

    background: Rectangle {
        radius: DpiSettings.scaling(12)
        color: root.backgroundColor
    }

    contentItem: Item {
        Column {
            id: column

            x: DpiSettings.scaling(16)
            y: DpiSettings.scaling(12)

            Repeater {
                model: root.model

                delegate: Rectangle {
                    id: row

                    required property var modelData
                    required property int index
                    readonly property bool active: row.index === root.selected || rowArea.pressed

                    width: DpiSettings.scaling(312)
                    height: DpiSettings.scaling(56)
                    radius: DpiSettings.scaling(8)
                    color: row.active ? root.fieldColor : "transparent"

                    Row {
                        x: DpiSettings.scaling(12)
                        y: DpiSettings.scaling(12)
                        height: DpiSettings.scaling(32)
                        spacing: DpiSettings.scaling(16)

                        Rectangle {
                            width: DpiSettings.scaling(32)
                            height: DpiSettings.scaling(32)
                            radius: DpiSettings.scaling(6)
                            color: row.active ? Theme.colorBrand : root.iconColor

                            Image {
                                id: rowIcon

                                x: DpiSettings.scaling(4)
                                y: DpiSettings.scaling(4)
                                width: DpiSettings.scaling(24)
                                height: DpiSettings.scaling(24)
                                sourceSize.width: width
                                sourceSize.height: height
                                source: row.modelData.icon || ""
                            }

                            // The light palette's grey icons read badly on the brand tile
                            // (under 3.5:1); the dark text colour gives over 5:1 there.
                            ColorOverlay {
                                objectName: "activeIconTint"
                                anchors.fill: rowIcon
                                source: rowIcon
                                color: Theme.colorTextDark
                                visible: row.active && !Theme.isDark
                            }

                            VTNotifyDot {
                                x: rowIcon.x + rowIcon.width - width / 2
                                y: rowIcon.y + DpiSettings.scaling(2)
                                type: "dot"
                                points: row.modelData.points || 0
                            }
                        }

                        Label {
                            height: DpiSettings.scaling(32)
                            verticalAlignment: Text.AlignVCenter
                            text: row.modelData.text || ""
                            color: Theme.colorTextPrimary
                            font.pixelSize: DpiSettings.scaling(16)
                            font.bold: true
                        }
                    }

                    MouseArea {
                        id: rowArea

                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.clicked(row.modelData.type)
                    }
                }
            }
        }
    }
}

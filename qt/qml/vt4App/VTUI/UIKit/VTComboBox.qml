import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import vt4App

// Drop-down choice field with a turning arrow, an error border and a rounded list.
ComboBox {
    id: root

    property string source: "qrc:/icons/arrow-down-gray.svg"
    property color backgroundColor: Theme.colorBackgroundSecondary
    property double popupHeight: DpiSettings.scaling(260)
    property bool isError: false

    width: DpiSettings.scaling(289)
    height: DpiSettings.scaling(48)
    currentIndex: 0

    delegate: VTComboBoxDelegate {
        width: root.width
        isCurrentIndex: index === root.currentIndex
        text: root.textAt(index)
    }

    indicator: Image {
        x: root.width - DpiSettings.scaling(27)
        y: (root.height - height) / 2
        width: DpiSettings.scaling(20)
        height: DpiSettings.scaling(20)
        sourceSize.width: width
        sourceSize.height: height
        source: root.source
        mipmap: true
        autoTransform: true
        antialiasing: true
        rotation: root.down ? 180 : 0

        Behavior on rotation {
            NumberAnimation { duration: 150 }
        }
    }

    background: Rectangle {
        radius: DpiSettings.scaling(8)
        color: root.backgroundColor
        border.color: Theme.colorRed
        border.width: root.isError ? 1 : 0
    }

    contentItem: Text {
        width: DpiSettings.scaling(233)
        height: root.height
        leftPadding: DpiSettings.scaling(12)
        rightPadding: DpiSettings.scaling(12)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: root.displayText
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(16)
    }

    popup: Popup {
        y: root.height + DpiSettings.scaling(4)
        width: root.width
        height: listView.implicitHeight
        padding: 0
        closePolicy: Popup.CloseOnPressOutsideParent

        background: Rectangle {
            radius: DpiSettings.scaling(8)
            color: Theme.colorBackgroundSecondary
            layer.enabled: true
            layer.effect: DropShadow {
                radius: 8
                samples: 17
                color: "#80000000"
            }
        }

        contentItem: ListView {
            id: listView

            objectName: "comboList"
            width: root.width
            implicitHeight: Math.min(listView.contentHeight + listView.spacing, root.popupHeight)
            clip: true
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            // Rows never cover the rounded corners of the list.
            layer.enabled: true
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: listView.width
                    height: listView.height
                    radius: DpiSettings.scaling(8)
                }
            }

            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }
        }
    }
}

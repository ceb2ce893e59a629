import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import vt4App

// One-line field with an optional caption, icons or a short text inside, and a red
// message line. The host raises the error; any change of the text clears it.
Column {
    id: root

    property color headerTextColor: Theme.colorTextSecondary
    property string headerText: ""
    property string footerText: ""
    property bool isError: false
    property real fieldHeight: DpiSettings.scaling(56)
    property real fieldRadius: DpiSettings.scaling(8)
    property color backgroundColor: Theme.colorBackgroundBasic
    property string inputMask: ""
    property string beforeIcon: ""
    property string afterIcon: ""
    property string afterText: ""
    property string placeholderText: ""
    property alias echoMode: field.echoMode
    property alias text: field.text
    readonly property bool isEmpty: field.text.trim() === ""
    property alias textField: field
    property alias headerLabel: header
    property var beforeComponent: builtinBeforeIcon

    signal beforeIconClicked()
    signal afterIconClicked()
    signal editingFinished()

    function reset() {
        field.clear()
    }

    function close() {
        field.clear()
    }

    width: DpiSettings.scaling(289)
    spacing: DpiSettings.scaling(4)

    Label {
        id: header

        readonly property bool isEmpty: header.text.trim() === ""

        width: root.width
        height: header.isEmpty ? 0 : DpiSettings.scaling(24)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideMiddle
        text: root.headerText
        color: root.headerTextColor
        font.pixelSize: DpiSettings.scaling(14)
    }

    TextField {
        id: field

        width: root.width
        height: root.fieldHeight
        leftPadding: root.beforeIcon !== "" ? DpiSettings.scaling(48) : DpiSettings.scaling(12)
        rightPadding: root.afterIcon !== "" || root.afterText !== "" ? DpiSettings.scaling(48) : DpiSettings.scaling(12)
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: DpiSettings.scaling(16)
        inputMask: root.inputMask
        color: Theme.colorTextPrimary
        placeholderText: root.placeholderText
        placeholderTextColor: Theme.colorTextPrimary
        selectionColor: Qt.rgba(Theme.colorBrand.r, Theme.colorBrand.g, Theme.colorBrand.b, 0.2)
        selectedTextColor: Theme.colorTextPrimary
        cursorDelegate: VTCursor {
            isError: root.isError
        }

        onTextChanged: root.isError = false
        onEditingFinished: root.editingFinished()

        background: Rectangle {
            implicitWidth: root.width
            radius: root.fieldRadius
            color: root.backgroundColor
            border.width: root.isError || field.activeFocus ? 1 : 0
            border.color: root.isError ? Theme.colorRed : Theme.colorBrand
        }

        Loader {
            objectName: "beforeSlot"
            x: DpiSettings.scaling(12)
            y: (field.height - height) / 2
            sourceComponent: root.beforeComponent !== builtinBeforeIcon ? root.beforeComponent
                             : (root.beforeIcon !== "" ? builtinBeforeIcon : null)
        }

        Loader {
            objectName: "afterSlot"
            x: root.width - DpiSettings.scaling(20) - DpiSettings.scaling(12)
            y: (field.height - height) / 2
            width: DpiSettings.scaling(20)
            height: DpiSettings.scaling(20)
            sourceComponent: root.afterText !== "" ? afterTextComponent
                             : (root.afterIcon !== "" ? afterIconComponent : null)
        }
    }

    Label {
        id: footer

        width: root.width
        height: root.isError ? DpiSettings.scaling(16) : 0
        visible: root.footerText !== ""
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: root.footerText
        color: Theme.colorRed
        font.pixelSize: DpiSettings.scaling(12)
    }

    Component {
        id: builtinBeforeIcon

        Item {
            width: DpiSettings.scaling(20)
            height: DpiSettings.scaling(20)

            Image {
                id: beforeImage

                anchors.fill: parent
                source: root.beforeIcon
            }

            MouseArea {
                objectName: "beforeIconArea"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.beforeIconClicked()
            }

            // The light palette draws the icon flat in the secondary grey.
            ColorOverlay {
                anchors.fill: parent
                source: beforeImage
                color: Theme.colorIconSecondary
                visible: !Theme.isDark
            }
        }
    }

    Component {
        id: afterTextComponent

        Label {
            text: root.afterText
            color: Theme.colorTextPrimary
        }
    }

    Component {
        id: afterIconComponent

        Item {
            Image {
                id: afterImage

                source: root.afterIcon
            }

            MouseArea {
                objectName: "afterIconArea"
                width: afterImage.width
                height: afterImage.height
                cursorShape: Qt.PointingHandCursor
                onClicked: root.afterIconClicked()
            }

            ColorOverlay {
                anchors.fill: parent
                source: afterImage
                color: Theme.colorIconSecondary
                visible: !Theme.isDark
            }
        }
    }
}

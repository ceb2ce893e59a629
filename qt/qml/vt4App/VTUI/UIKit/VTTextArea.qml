import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Multi-line text area with an optional caption; the keyboard dialog edits in one.
Column {
    id: root

    property color headerTextColor: Theme.colorTextSecondary
    property string headerText: ""
    property real areaHeight: DpiSettings.scaling(232)
    property color areaColor: Theme.colorBackgroundSecondary
    property color areaTextColor: Theme.colorTextSecondary
    property string placeholderText: ""
    property alias text: area.text
    property alias textArea: area
    property alias headerLabel: header

    function clearArea() {
        area.clear()
    }

    width: DpiSettings.scaling(289)

    Label {
        id: header

        readonly property bool isEmpty: header.text.trim() === ""

        width: root.width
        height: header.isEmpty ? 0 : DpiSettings.scaling(24)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideMiddle
        text: root.headerText
        color: root.headerTextColor
        font.pixelSize: DpiSettings.scaling(16)
    }

    TextArea {
        id: area

        width: root.width
        height: root.areaHeight
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        color: root.areaTextColor
        font.pixelSize: DpiSettings.scaling(14)
        placeholderText: root.placeholderText
        placeholderTextColor: Theme.colorTextSecondary
        selectionColor: Qt.rgba(Theme.colorBrand.r, Theme.colorBrand.g, Theme.colorBrand.b, 0.2)
        selectedTextColor: Theme.colorTextPrimary

        background: Rectangle {
            radius: DpiSettings.scaling(12)
            color: root.areaColor
        }
    }
}

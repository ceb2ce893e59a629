import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Language list with a back and a save button. It stores nothing: the host gets the code.
Rectangle {
    id: root

    property var model: []
    property string action: ""

    signal backClicked()
    signal languageSelected(string language)

    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundPrimary

    Row {
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        height: DpiSettings.scaling(48)
        spacing: DpiSettings.scaling(12)

        ImageButton {
            objectName: "backButton"
            anchors.verticalCenter: parent.verticalCenter
            size: "xs"
            type: "primary"
            source: "qrc:/icons/arrow-back-white.svg"
            onClicked: root.backClicked()
        }

        Label {
            anchors.verticalCenter: parent.verticalCenter
            height: DpiSettings.scaling(32)
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Выбор языка")
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(16)
            font.bold: true
        }
    }

    ListView {
        id: _list

        objectName: "languageList"
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(92)
        width: root.width - DpiSettings.scaling(48)
        height: DpiSettings.scaling(460)
        clip: true
        currentIndex: -1
        interactive: contentHeight > height
        model: root.model ? root.model : []

        delegate: Item {
            id: row

            required property var modelData
            required property int index

            width: _list.width
            height: DpiSettings.scaling(40)

            VTRadioButton {
                objectName: "language_" + row.index
                x: DpiSettings.scaling(12)
                width: row.width - DpiSettings.scaling(24)
                height: DpiSettings.scaling(40)
                anchors.verticalCenter: parent.verticalCenter
                padding: 0
                font.pixelSize: DpiSettings.scaling(16)
                font.weight: Font.Normal
                text: row.modelData.name
                checked: root.action === row.modelData.action
                onClicked: root.action = row.modelData.action
            }

            VTDivider {
                anchors.bottom: parent.bottom
                width: row.width
            }
        }
    }

    TextButton {
        objectName: "saveButton"
        x: DpiSettings.scaling(24)
        y: root.height - height - DpiSettings.scaling(24)
        width: root.width - DpiSettings.scaling(48)
        height: DpiSettings.scaling(52)
        type: "secondary"
        size: "l"
        text: qsTr("Сохранить")
        onClicked: root.languageSelected(root.action)
    }
}

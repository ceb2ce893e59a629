import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The login card: the point's domain, "Войти", the waiter and the last failure text.
Rectangle {
    id: root

    property alias domain: _domainInput.text
    property alias statusText: _statusLabel.text
    property alias domainInput: _domainInput
    property bool isLoading: false
    property string language: ""

    signal signInClicked()
    signal selectLanguageClicked()

    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundPrimary

    Column {
        id: _column

        anchors.horizontalCenter: parent.horizontalCenter
        y: DpiSettings.scaling(24)
        width: root.width - DpiSettings.scaling(48)
        spacing: DpiSettings.scaling(20)

        Label {
            width: _column.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Введите данные для входа")
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(16)
            font.bold: true
        }

        Item { width: 1; height: 1 }

        VTTextInput {
            id: _domainInput

            objectName: "domainInput"
            width: _column.width
            beforeIcon: "qrc:/icons/home-gray.svg"
            placeholderText: qsTr("Домен")
            backgroundColor: Theme.colorBackgroundSecondary
            footerText: qsTr("Обязательное поле")
            afterIcon: _domainInput.text.trim() !== "" ? "qrc:/icons/exit-white.svg" : ""
            enabled: !root.isLoading
            onAfterIconClicked: _domainInput.reset()
        }

        Connections {
            target: _domainInput.textField

            function onAccepted() {
                root.signInClicked()
            }
        }

        Item { width: 1; height: DpiSettings.scaling(1) }

        TextButton {
            objectName: "signInButton"
            width: _column.width
            type: "primary"
            size: "l"
            text: qsTr("Войти")
            enabled: !root.isLoading
            onClicked: root.signInClicked()
        }

        Item { width: 1; height: 1 }

        VTWaiter {
            objectName: "waiter"
            anchors.horizontalCenter: parent.horizontalCenter
            width: DpiSettings.scaling(60)
            height: DpiSettings.scaling(60)
            visible: root.isLoading
        }

        Label {
            id: _statusLabel

            objectName: "statusLabel"
            width: _column.width
            visible: text !== ""
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.colorRed
            font.pixelSize: DpiSettings.scaling(16)
            font.weight: Font.Normal
        }
    }

    Rectangle {
        objectName: "languageRow"
        x: DpiSettings.scaling(24)
        y: root.height - height - DpiSettings.scaling(24)
        width: root.width - DpiSettings.scaling(48)
        height: DpiSettings.scaling(48)
        radius: DpiSettings.scaling(8)
        color: Theme.colorBackgroundSecondary

        Row {
            x: DpiSettings.scaling(12)
            height: parent.height
            spacing: DpiSettings.scaling(8)

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: DpiSettings.scaling(18)
                height: DpiSettings.scaling(18)
                sourceSize.width: width
                sourceSize.height: height
                source: "qrc:/icons/globe-gray.svg"
            }

            Label {
                objectName: "languageLabel"
                anchors.verticalCenter: parent.verticalCenter
                // The row's insets, icons and gaps (12 + 18 + 8 + 8 + 20 + 12): the arrow ends
                // inside the rounded box, as far from its right edge as the globe from its left.
                width: parent.parent.width - DpiSettings.scaling(78)
                elide: Text.ElideRight
                text: root.language
                color: Theme.colorTextPrimary
                font.pixelSize: DpiSettings.scaling(16)
                font.weight: Font.Normal
            }

            Image {
                objectName: "languageArrow"
                anchors.verticalCenter: parent.verticalCenter
                width: DpiSettings.scaling(20)
                height: DpiSettings.scaling(20)
                sourceSize.width: width
                sourceSize.height: height
                source: "qrc:/icons/arrow-forward-white.svg"
            }
        }

        MouseArea {
            objectName: "languageArea"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.selectLanguageClicked()
        }
    }
}

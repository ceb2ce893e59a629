import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import vt4App

// The facts a support engineer asks for first, and the two drastic actions under them.
Item {
    id: root

    property string pointName: ""
    property string terminalName: ""
    property string domain: ""
    property string partner: ""
    property string email: ""
    property string versioName: ""
    // Records with "name", "ip" and "mask", one per IPv4 address.
    property var networkInfo
    property bool visibleRemoveButton: false
    property bool visibleExitButton: false
    // One line per record: "name: ip, mask".
    readonly property string networkText: {
        let text = ""
        const records = root.networkInfo
        if (!records)
            return text
        for (let i = 0; i < records.length; ++i) {
            const record = records[i]
            text += record.name + ": " + record.ip + ", " + record.mask + "\n"
        }
        return text
    }

    signal removeAllClicked()
    signal logoutClicked()

    Flickable {
        id: facts

        objectName: "factsArea"
        width: root.width
        height: root.height - buttons.height - DpiSettings.scaling(12)
        contentHeight: factColumn.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: factColumn

            width: facts.width
            spacing: DpiSettings.scaling(12)

            VTTitleValueText {
                objectName: "domainFact"
                title: qsTr("Домен")
                value: root.domain
            }

            Row {
                Layout.fillWidth: true

                VTTitleValueText {
                    width: factColumn.width / 2
                    title: qsTr("Имя точки")
                    value: root.pointName
                }

                VTTitleValueText {
                    title: qsTr("Название терминала")
                    value: root.terminalName
                }
            }

            VTTitleValueText {
                title: qsTr("Партнёр")
                value: root.partner
            }

            VTTitleValueText {
                title: qsTr("E-mail")
                value: root.email
            }

            VTTitleValueText {
                title: qsTr("Версия приложения")
                value: root.versioName
            }

            VTTitleValueText {
                objectName: "networkFact"
                Layout.fillWidth: true
                clip: true
                title: qsTr("Сети")
                value: root.networkText
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }

    Column {
        id: buttons

        objectName: "actionButtons"
        width: root.width
        anchors.bottom: root.bottom
        spacing: DpiSettings.scaling(12)

        TextButton {
            objectName: "removeAllButton"
            width: buttons.width
            visible: root.visibleRemoveButton
            type: "attention"
            size: "s"
            beforeIcon: "qrc:/icons/trash-white.svg"
            text: qsTr("Удалить все данные")
            onClicked: root.removeAllClicked()
        }

        TextButton {
            objectName: "exitButton"
            width: buttons.width
            visible: root.visibleExitButton
            type: "attention-stroke"
            size: "s"
            beforeIcon: "qrc:/icons/logout-red.svg"
            text: qsTr("Выйти из приложения")
            onClicked: root.logoutClicked()
        }
    }
}

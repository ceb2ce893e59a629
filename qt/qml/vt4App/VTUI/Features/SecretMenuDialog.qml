import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import vt4App

// The hidden service menu: behind a four-digit code derived from the date, the terminal's
// HTTPS, SSL and log push settings, and before the first login the removal of the database.
// Reads nothing from the core: the current values come in through the properties, the
// changes leave through saveClicked. The code is never written anywhere.
Dialog {
    id: root

    property var backgroundItem: root.parent && root.parent.Window.window
                                 ? root.parent.Window.window.contentItem : null
    property string errorText: ""
    property var changedValue: ({})
    property bool visibleRemoveDB: false
    property bool useHttps: true
    property bool ignoreSslErros: true
    property int lvlPushLog: 3
    // The settings page's error line: a refused "Применить" keeps the dialog open with it.
    property string saveErrorText: ""
    // True from "Применить" until its answer comes.
    property bool saving: false
    readonly property int currentPage: swipe.currentIndex
    property Item focusBeforeOpen: null
    readonly property var logLevels: ["Debug", "Info", "Warning", "Critical", "Fatal"]

    signal saveClicked(var values)
    signal removeDbClicked()

    // The code of a day: (DDMM × 37 + YYYY) mod 10000, four digits with leading zeros.
    function accessCode(date) {
        const ddmm = date.getDate() * 100 + (date.getMonth() + 1)
        const code = (ddmm * 37 + date.getFullYear()) % 10000
        return String(code).padStart(4, "0")
    }

    function onPasswordEntered() {
        if (codeInput.password === root.accessCode(new Date())) {
            swipe.currentIndex = 1
            codeInput.reset()
            return
        }
        root.errorText = qsTr("Неправильный пароль")
        codeInput.reset()
    }

    // The answer of "Применить": falsy closes the dialog, a text stays in the error line.
    function saveFinished(error) {
        root.saving = false
        if (!error) {
            root.close()
            return
        }
        root.saveErrorText = typeof error === "string" ? error : qsTr("Не удалось применить настройки")
    }

    function resetControls() {
        httpsSwitch.checked = Qt.binding(function() { return root.useHttps })
        sslSwitch.checked = Qt.binding(function() { return root.ignoreSslErros })
        logCombo.currentIndex = Qt.binding(function() { return root.lvlPushLog })
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: DpiSettings.scaling(350)
    height: DpiSettings.scaling(600)
    padding: 0
    modal: true
    focus: true
    dim: true
    closePolicy: Popup.CloseOnEscape

    T.Overlay.modal: Rectangle {
        color: "#AA000000"

        FastBlur {
            anchors.fill: parent
            z: -1
            source: root.backgroundItem
            radius: DpiSettings.scaling(48)
        }
    }

    background: Rectangle {
        radius: DpiSettings.scaling(12)
        color: Theme.colorBackgroundPrimary
    }

    // The dialog takes the keyboard while open (Escape closes it) and hands it back to what
    // had it, the main window's hot keys, when it closes.
    onAboutToShow: {
        const window = root.parent ? root.parent.Window.window : null
        root.focusBeforeOpen = window ? window.activeFocusItem : null
    }

    onClosed: {
        if (root.focusBeforeOpen)
            root.focusBeforeOpen.forceActiveFocus()
        root.focusBeforeOpen = null
        swipe.currentIndex = 0
        codeInput.reset()
        root.errorText = ""
        root.changedValue = {}
        root.saveErrorText = ""
        root.saving = false
        root.resetControls()
    }

    contentItem: Item {
        SwipeView {
            id: swipe

            objectName: "pages"
            x: DpiSettings.scaling(20)
            y: DpiSettings.scaling(24)
            width: root.width - DpiSettings.scaling(40)
            height: root.height - DpiSettings.scaling(48)
            clip: true
            interactive: false
            currentIndex: 0

            Item {
                Column {
                    id: codePage

                    objectName: "codePage"
                    anchors.fill: parent
                    spacing: DpiSettings.scaling(20)

                    VTOTPInput {
                        id: codeInput

                        objectName: "codeInput"
                        anchors.horizontalCenter: parent.horizontalCenter
                        onFilled: root.onPasswordEntered()
                    }

                    Item {
                        width: codePage.width
                        height: DpiSettings.scaling(24)

                        Label {
                            objectName: "codeError"
                            anchors.centerIn: parent
                            visible: root.errorText.trim().length > 0
                            text: root.errorText
                            color: Theme.colorRed
                            font.pixelSize: DpiSettings.scaling(16)
                            font.bold: true
                        }
                    }

                    Numpad {
                        id: numpad

                        objectName: "codeNumpad"
                        anchors.horizontalCenter: parent.horizontalCenter
                        enableComma: false
                        onNumpadClicked: function(num) {
                            root.errorText = ""
                            codeInput.addLetter(num)
                        }
                        onDeleteClicked: codeInput.popLetter()
                    }

                    Item {
                        width: 1
                        height: codePage.height - y - DpiSettings.scaling(68)
                    }

                    TextButton {
                        objectName: "codeCancelButton"
                        width: codePage.width
                        size: "m"
                        text: qsTr("Отмена")
                        onClicked: root.reject()
                    }
                }
            }

            Item {
                Column {
                    id: settingsPage

                    objectName: "settingsPage"
                    anchors.fill: parent
                    spacing: DpiSettings.scaling(20)

                    SettingRow {
                        label: qsTr("Использовать https")

                        VTSwitch {
                            id: httpsSwitch

                            objectName: "httpsSwitch"
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.right: parent.right
                            padding: 0
                            checked: root.useHttps
                            onClicked: root.changedValue["useHttps"] = httpsSwitch.checked
                        }
                    }

                    SettingRow {
                        label: qsTr("Игнорировать ошибки ssl")

                        VTSwitch {
                            id: sslSwitch

                            objectName: "sslSwitch"
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.right: parent.right
                            padding: 0
                            checked: root.ignoreSslErros
                            onClicked: root.changedValue["ignoreSslError"] = sslSwitch.checked
                        }
                    }

                    Row {
                        width: settingsPage.width
                        spacing: DpiSettings.scaling(12)

                        Label {
                            width: DpiSettings.scaling(150)
                            height: DpiSettings.scaling(40)
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.WordWrap
                            text: qsTr("Отрпавляемые логи")
                            color: Theme.colorTextPrimary
                            font.pixelSize: DpiSettings.scaling(14)
                        }

                        VTComboBox {
                            id: logCombo

                            objectName: "logCombo"
                            width: settingsPage.width - DpiSettings.scaling(162)
                            height: DpiSettings.scaling(40)
                            model: root.logLevels
                            currentIndex: root.lvlPushLog
                            delegate: VTComboBoxDelegate {
                                required property string modelData

                                text: modelData
                            }
                            onActivated: function(index) {
                                root.changedValue["lvlPushLog"] = index
                            }
                        }
                    }

                    Item {
                        width: settingsPage.width
                        height: settingsPage.height - y
                                - DpiSettings.scaling(root.visibleRemoveDB ? 112 : 72)

                        // The refusal of "Применить" stays here until the dialog closes.
                        Label {
                            objectName: "saveError"
                            anchors.bottom: parent.bottom
                            width: parent.width
                            visible: root.saveErrorText.trim().length > 0
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: root.saveErrorText
                            color: Theme.colorRed
                            font.pixelSize: DpiSettings.scaling(16)
                            font.bold: true
                        }
                    }

                    TextButton {
                        objectName: "removeDbButton"
                        width: settingsPage.width
                        visible: root.visibleRemoveDB
                        type: "attention-stroke"
                        size: "xs"
                        text: qsTr("Удалить БД")
                        onClicked: root.removeDbClicked()
                    }

                    Row {
                        width: settingsPage.width
                        spacing: DpiSettings.scaling(16)

                        TextButton {
                            objectName: "applyButton"
                            width: settingsPage.width / 2 - DpiSettings.scaling(8)
                            type: "secondary"
                            size: "s"
                            enabled: !root.saving
                            text: qsTr("Применить")
                            onClicked: {
                                root.saveErrorText = ""
                                root.saving = true
                                root.saveClicked(root.changedValue)
                            }
                        }

                        TextButton {
                            objectName: "settingsCancelButton"
                            width: settingsPage.width / 2 - DpiSettings.scaling(8)
                            type: "attention-stroke"
                            size: "s"
                            text: qsTr("Отмена")
                            onClicked: root.close()
                        }
                    }
                }
            }
        }
    }

    component SettingRow: Row {
        property alias label: caption.text
        default property alias content: slot.data

        width: parent ? parent.width : 0
        spacing: DpiSettings.scaling(12)

        Label {
            id: caption

            width: DpiSettings.scaling(150)
            height: DpiSettings.scaling(40)
            verticalAlignment: Text.AlignVCenter
            color: Theme.colorTextPrimary
            font.pixelSize: DpiSettings.scaling(14)
        }

        Item {
            id: slot

            width: parent.width - caption.width - parent.spacing
            height: DpiSettings.scaling(40)
        }
    }
}

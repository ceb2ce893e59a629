import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The PIN card: four cells, the error line, the keypad and the support and exit buttons.
// The entry stays closed while a check runs and while a refusal shakes, so a digit can
// neither resubmit the refused code nor be typed only to vanish when the shake ends.
Rectangle {
    id: root

    property string errorText: ""
    // A check is running: set by the page between the dispatch and its answer.
    property bool isChecking: false
    readonly property bool isInputClosed: root.isChecking || _errorAnimation.running
    readonly property alias code: _otpInput.password

    signal input(string code)
    signal supportClicked()
    signal exitClicked()

    function showWaiter() {
        _waiter.visible = true
    }

    function hideWaiter() {
        _waiter.visible = false
    }

    function disableNumpad() {
        _numpad.enabled = false
    }

    function enableNumpad() {
        _numpad.enabled = true
    }

    function clearCode() {
        for (let i = 0; i < 4; ++i)
            _otpInput.popLetter()
    }

    function errorCode() {
        internal.animating = true
        if (!_errorAnimation.running)
            _errorAnimation.start()
    }

    function inputKeyboard(number) {
        if (root.isInputClosed)
            return
        _otpInput.addLetter(number)
    }

    function popKeyBoard() {
        if (root.isInputClosed)
            return
        _otpInput.popLetter()
    }

    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundPrimary

    QtObject {
        id: internal

        property bool animating: false
        readonly property bool hasError: root.errorText.trim() !== ""
    }

    Label {
        x: DpiSettings.scaling(24)
        y: DpiSettings.scaling(24)
        width: root.width - DpiSettings.scaling(48)
        height: DpiSettings.scaling(48)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Введите код авторизации")
        color: Theme.colorTextPrimary
        font.pixelSize: DpiSettings.scaling(16)
        font.bold: true
    }

    Column {
        id: _column

        y: DpiSettings.scaling(96)
        width: root.width
        spacing: DpiSettings.scaling(20)

        // Holds the cells' place so the shake moves the cells alone.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: _otpInput.width
            height: _otpInput.height

            VTOTPInput {
                id: _otpInput

                objectName: "otpInput"
                isError: internal.hasError || internal.animating
                onFilled: root.input(_otpInput.password)
            }
        }

        Item {
            width: root.width
            height: DpiSettings.scaling(24)

            Label {
                objectName: "errorLabel"
                width: root.width
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                visible: internal.hasError
                text: root.errorText
                color: Theme.colorRed
                font.pixelSize: 16
                font.bold: true
            }
        }

        Numpad {
            id: _numpad

            objectName: "numpad"
            anchors.horizontalCenter: parent.horizontalCenter
            enableComma: false
            onNumpadClicked: function (num) {
                root.inputKeyboard(num)
            }
            onDeleteClicked: {
                if (root.isInputClosed)
                    return
                root.errorText = ""
                _otpInput.popLetter()
            }
        }

        VTWaiter {
            id: _waiter

            objectName: "waiter"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 60
            height: 60
            visible: false
        }
    }

    Column {
        x: DpiSettings.scaling(24)
        y: root.height - height - DpiSettings.scaling(24)
        width: root.width - DpiSettings.scaling(48)
        spacing: DpiSettings.scaling(12)

        TextButton {
            objectName: "supportButton"
            width: parent.width
            type: "stroke"
            size: "s"
            beforeIcon: "qrc:/icons/support-blue.svg"
            text: qsTr("Техническая поддержка")
            onClicked: root.supportClicked()
        }

        TextButton {
            objectName: "exitButton"
            width: parent.width
            type: "attention-stroke"
            size: "s"
            beforeIcon: "qrc:/icons/logout-red.svg"
            text: qsTr("Выйти из приложения")
            onClicked: root.exitClicked()
        }
    }

    SequentialAnimation {
        id: _errorAnimation

        loops: 1

        SequentialAnimation {
            loops: 4

            NumberAnimation { target: _otpInput; property: "x"; to: 10; duration: 50 }
            NumberAnimation { target: _otpInput; property: "x"; to: 0; duration: 50 }
        }

        PauseAnimation { duration: 1000 }

        ScriptAction {
            script: {
                _otpInput.reset()
                internal.animating = false
                root.errorText = ""
            }
        }
    }
}

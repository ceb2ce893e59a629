import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The lock page: the operator's four-digit PIN opens the orders.
IPage {
    id: root

    readonly property alias codeWidget: _codeWidget
    readonly property alias helpPopup: _helpPopup

    signal userSigned()
    signal supportClicked()

    function checkCode(code) {
        _codeWidget.isChecking = true
        _codeWidget.showWaiter()
        _codeWidget.disableNumpad()
        appCore.dispatch("auth_pin_code", { "code": String(code) }, function (error) {
            _codeWidget.enableNumpad()
            _codeWidget.hideWaiter()
            _codeWidget.isChecking = false
            if (error) {
                // A read failure brings its own text; a plain refusal is a wrong code.
                _codeWidget.errorText = typeof error === "string" && error.trim() !== ""
                        ? error : qsTr("Неверный код")
                _codeWidget.errorCode()
                return
            }
            _codeWidget.clearCode()
            root.userSigned()
        })
    }

    isScrollPageVisible: false
    visibleRemoveButton: false
    numpadKeyPressed: function (number) {
        _codeWidget.inputKeyboard(number)
    }
    keyZeroPressed: function () {
        _codeWidget.inputKeyboard(0)
    }
    backSpaceToClosePressed: function () {
        _codeWidget.popKeyBoard()
    }

    StackView.onActivated: {
        _codeWidget.clearCode()
        _helpPopup.open()
    }
    StackView.onDeactivating: _helpPopup.close()

    Image {
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        source: "qrc:/icons/background.png"

        Rectangle {
            anchors.fill: parent
            color: "#AA000000"
        }

        Rectangle {
            anchors.fill: parent
            color: Theme.isDark ? "transparent" : "#19FFFFFF"
        }
    }

    Image {
        x: DpiSettings.scaling(40)
        y: DpiSettings.scaling(40)
        height: DpiSettings.scaling(88)
        fillMode: Image.PreserveAspectFit
        source: appCore.authPage.logo
    }

    ImageButton {
        objectName: "helpButton"
        x: DpiSettings.scaling(40)
        y: _bottomColumn.y - height - DpiSettings.scaling(24)
        size: "xs"
        type: "clear"
        source: "qrc:/icons/question_white.svg"
        onClicked: _helpPopup.open()
    }

    HelpPopup {
        id: _helpPopup

        objectName: "helpPopup"
        x: DpiSettings.scaling(40)
        y: _bottomColumn.y - height - DpiSettings.scaling(58)
    }

    Column {
        id: _bottomColumn

        x: DpiSettings.scaling(40)
        y: root.height - height - DpiSettings.scaling(40)
        spacing: DpiSettings.scaling(20)

        Image {
            width: DpiSettings.scaling(220)
            height: DpiSettings.scaling(28)
            sourceSize.width: width
            sourceSize.height: height
            source: "qrc:/icons/logo/vt-logo-package.svg"
        }

        Label {
            text: qsTr("Версия приложения %1").arg(appCore.authPage.shortVersionString)
            color: Theme.isDark ? Theme.colorTextCaption : Theme.colorTextButton
            font.pixelSize: DpiSettings.scaling(14)
            font.weight: Font.Normal
        }
    }

    LoginCodeWidget {
        id: _codeWidget

        objectName: "codeWidget"
        x: root.width - width - DpiSettings.scaling(8)
        anchors.verticalCenter: parent.verticalCenter
        width: DpiSettings.scaling(428)
        height: Math.min(root.height - DpiSettings.scaling(16), DpiSettings.scaling(760))
        onInput: function (code) {
            root.checkCode(code)
        }
        onSupportClicked: root.supportClicked()
        onExitClicked: Qt.quit()
    }
}

import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Sign-in with the point's domain. A stored domain signs in by itself once the page exists.
IPage {
    id: root

    readonly property alias loginWidget: _loginWidget
    readonly property alias helpPopup: _helpPopup
    readonly property alias panel: _swipeView
    readonly property alias otherPointConfirmation: _otherPointConfirmation

    signal signed()
    signal secretMenuCalled()

    // Marks a blank field; the domain itself is the cloud client's to judge.
    function validate() {
        if (_loginWidget.domain.trim() === "") {
            _loginWidget.domainInput.isError = true
            return false
        }
        return true
    }

    // Typing goes into the domain field, unless a login runs (the field is disabled) or the
    // on-screen keyboard is in use: a tap on the field opens it then.
    function focusDomain() {
        if (_loginWidget.isLoading || appCore.qmlEnv.useVirtualKeyboard)
            return
        _loginWidget.domainInput.textField.forceActiveFocus()
    }

    // removeData: the operator confirmed the removal of another point's data held here.
    function domainAuth(domain, removeData) {
        const typed = String(domain).trim()
        _loginWidget.isLoading = true
        _loginWidget.statusText = ""
        const args = removeData ? { "domain": typed, "remove_data": true } : { "domain": typed }
        appCore.dispatch("auth_domain", args, function (error) {
            _loginWidget.isLoading = false
            // The removal empties the stored domain, and the field with it: the next press of a
            // sign-in that asked to register the terminal needs the domain again.
            if (removeData)
                _loginWidget.domain = typed
            if (error) {
                _loginWidget.statusText = String(error)
                root.focusDomain()
                return
            }
            _helpPopup.close()
            root.signed()
        })
    }

    // Every trigger, the Enter hot key included, waits for a running login to answer. The
    // data of another point than the typed one are removed first, once the operator agrees.
    // Their point takes its unsent changes before the question when it answers, so the
    // question counts only those the removal would lose.
    function signIn() {
        if (_loginWidget.isLoading || _otherPointConfirmation.opened)
            return
        if (!root.validate())
            return
        const typed = _loginWidget.domain.trim()
        const held = appCore.authPage.heldPointOtherThan(typed)
        if (held === "") {
            root.domainAuth(typed, false)
            return
        }
        _otherPointConfirmation.held = held
        _otherPointConfirmation.typed = typed
        _otherPointConfirmation.point = appCore.authPage.pointOf(typed)
        if (!appCore.authPage.hasUnsentJournal()) {
            _otherPointConfirmation.open()
            return
        }
        _loginWidget.isLoading = true
        _loginWidget.statusText = ""
        journalStart.start()
    }

    isScrollPageVisible: false
    visibleRemoveButton: false
    keyEnterPressed: function () {
        root.signIn()
    }

    StackView.onActivated: {
        _helpPopup.open()
        root.focusDomain()
    }
    StackView.onDeactivating: _helpPopup.close()

    Component.onCompleted: {
        _loginWidget.domain = appCore.qmlEnv.domain
        if (_loginWidget.domain.trim() !== "")
            root.domainAuth(_loginWidget.domain)
    }

    // The field shows the domain the data hold each time that changes (emptied by a removal of
    // the data), whatever was typed or cleared in it before.
    Connections {
        target: appCore.qmlEnv

        function onDomainChanged() {
            _loginWidget.domain = appCore.qmlEnv.domain
        }
    }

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
            objectName: "productLogo"
            width: DpiSettings.scaling(220)
            height: DpiSettings.scaling(28)
            sourceSize.width: width
            sourceSize.height: height
            source: "qrc:/icons/logo/vt-logo-package.svg"

            VTClickCounter {
                objectName: "clickCounter"
                onTriggered: root.secretMenuCalled()
            }
        }

        Label {
            objectName: "versionLabel"
            text: qsTr("Версия приложения %1").arg(appCore.authPage.shortVersionString)
            color: Theme.isDark ? Theme.colorTextCaption : Theme.colorTextButton
            font.pixelSize: DpiSettings.scaling(14)
            font.weight: Font.Normal
        }
    }

    Column {
        id: _panel

        x: root.width - width - DpiSettings.scaling(8)
        anchors.verticalCenter: parent.verticalCenter
        width: DpiSettings.scaling(428)
        height: Math.min(root.height - DpiSettings.scaling(16), DpiSettings.scaling(760))

        SwipeView {
            id: _swipeView

            objectName: "panelView"
            width: _panel.width
            height: _panel.height - DpiSettings.scaling(104)
            interactive: false
            clip: true

            LoginDomainWidget {
                id: _loginWidget

                objectName: "loginWidget"
                language: internal.languageName
                onSignInClicked: root.signIn()
                onSelectLanguageClicked: _swipeView.currentIndex = 1
            }

            LanguageSelectWidget {
                id: _languageWidget

                objectName: "languageWidget"
                model: appCore.settingspage.langModel
                action: internal.languageCode
                onBackClicked: _swipeView.currentIndex = 0
                onLanguageSelected: function (language) {
                    if (language !== "")
                        appCore.settingspage.setLang(language)
                    _swipeView.currentIndex = 0
                }
            }
        }

        SupportPhoneView {
            objectName: "supportPhone"
            width: _panel.width
            phone: appCore.authPage.supportPhone
            isLogoutVisible: true
            onExitClicked: Qt.quit()
        }
    }

    // The removal of the held data, as "Удалить все данные" asks for it, before a sign-in to
    // another point.
    RemovalConfirmation {
        id: _otherPointConfirmation

        property string held: ""
        property string typed: ""
        // The typed point alone, without a support sign-in's terminal.
        property string point: ""

        objectName: "otherPointConfirmation"
        countUnsyncEntity: appCore.authPage.countUnsyncEntity
        text: qsTr("Терминал хранит данные точки «%1»").arg(_otherPointConfirmation.held)
        reason: qsTr("Для входа в «%1» они будут удалены").arg(_otherPointConfirmation.point)
        onAccepted: {
            _otherPointConfirmation.close()
            _loginWidget.isLoading = true
            _loginWidget.statusText = ""
            removalStart.start()
        }
        onRejected: {
            _otherPointConfirmation.close()
            root.focusDomain()
        }
    }

    // The upload runs on the GUI thread; starting it a moment later lets the waiter show.
    Timer {
        id: journalStart

        interval: 50
        onTriggered: appCore.dispatch("send_held_journal", {}, function () {
            _loginWidget.isLoading = false
            _otherPointConfirmation.open()
        })
    }

    // The removal runs on the GUI thread; starting it a moment later lets the waiter show.
    Timer {
        id: removalStart

        interval: 50
        onTriggered: root.domainAuth(_otherPointConfirmation.typed, true)
    }

    QtObject {
        id: internal

        readonly property var currentLang: appCore.settingspage.currentLang
        readonly property string languageName: currentLang && currentLang.name ? currentLang.name : "Русский"
        readonly property string languageCode: currentLang && currentLang.action ? currentLang.action : ""
    }
}

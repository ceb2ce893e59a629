import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// Pictures of the settings page with the theme panel, the support panel with its removal
// confirmation and the service menu, on the real core with demonstration facts. Each scene
// is a window of its own, so its dialogs blur that window only. Runs under Xvfb with xcb.
TestCase {
    id: testCase

    name: "SupportViewsShots"
    width: 200
    height: 100
    visible: true
    when: windowShown

    readonly property var demoNetworks: [
        { name: "enp3s0", ip: "10.20.0.14", mask: "255.255.255.0" },
        { name: "wlp2s0", ip: "192.168.1.37", mask: "255.255.255.0" }
    ]

    VTFonts {}

    component Scene: ApplicationWindow {
        property alias page: settings
        property alias headerBar: headerBar

        width: 1280
        height: 776
        visible: true
        color: Theme.colorBackgroundMain

        SettingsPage {
            id: settings

            anchors.fill: parent
        }

        HeaderWidget {
            id: headerBar

            x: 8
            y: 8
            z: 50
            width: parent.width - 16
            title: settings.headerTitle
            modelPopup: settings.modelPopup
            isScrollPageVisible: false
            firstname: "Мария"
            lastname: "Иванова"
            post: "Сборщик"
            httpIsConnected: true
        }
    }

    Scene {
        id: settingsScene
    }

    Scene {
        id: supportScene

        SupportDialog {
            id: supportDialog

            y: (supportScene.height - height) / 2
            pointName: appCore.authPage.pointName
            terminalName: appCore.authPage.terminalName
            domain: appCore.authPage.domain
            partner: appCore.authPage.partner
            email: appCore.authPage.email
            networkInfo: appCore.authPage.networkInfo.length > 0 ? appCore.authPage.networkInfo
                                                                  : testCase.demoNetworks
            supportPhone: appCore.authPage.supportPhone
            versioName: appCore.authPage.longVersionString
            countUnsyncEntity: appCore.authPage.countUnsyncEntity
            visibleRemoveButton: true
            visibleExitButton: true
        }
    }

    Scene {
        id: menuScene

        SecretMenuDialog {
            id: secretMenu

            useHttps: appCore.authPage.useHttps
            ignoreSslErros: appCore.authPage.ignoreSslErrors
            lvlPushLog: appCore.authPage.lvlPushLog
            visibleRemoveDB: true
        }
    }

    function initTestCase() {
        verify(screenshotDir !== "", "the runner names the screenshot folder")
        Theme.theme = Qt.binding(function() { return appCore.settingspage.currentTheme })
        fixture.setPointFacts()
        fixture.addUnsentRows(4)
        tryVerify(function() { return appCore.authPage.countUnsyncEntity >= 4 })
    }

    function save(scene, fileName) {
        wait(400)
        const picture = grabImage(scene.contentItem)
        picture.save(screenshotDir + "/" + fileName)
        return picture
    }

    function test_1_settingsWithThemePanel() {
        settingsScene.page.openAction("open_theme")
        tryCompare(settingsScene.page.panel, "objectName", "themePanel")
        save(settingsScene, "settings-theme.png")
    }

    function test_2_supportWithConfirmation() {
        supportScene.page.openAction("open_mqtt")
        supportDialog.open()
        tryCompare(supportDialog, "opened", true)
        save(supportScene, "support.png")
        supportDialog.openAnswerDialog()
        tryCompare(supportDialog.widget.answerDialog, "opened", true)
        tryCompare(supportDialog.widget, "timerCount", 3, 20000)
        save(supportScene, "support-confirmation.png")
        supportDialog.widget.answerDialog.rejected()
    }

    function test_3_serviceMenu() {
        menuScene.page.openAction("open_language")
        secretMenu.open()
        tryCompare(secretMenu, "opened", true)
        const code = secretMenu.accessCode(new Date())
        const wrong = code === "1111" ? "2222" : "1111"
        for (let i = 0; i < 4; ++i)
            mouseClick(findChild(secretMenu.contentItem, "digit_" + wrong[i]))
        compare(secretMenu.errorText, "Неправильный пароль")
        save(menuScene, "service-menu-code.png")
        for (let i = 0; i < 4; ++i)
            mouseClick(findChild(secretMenu.contentItem, "digit_" + code[i]))
        tryCompare(secretMenu, "currentPage", 1)
        save(menuScene, "service-menu.png")
    }
}

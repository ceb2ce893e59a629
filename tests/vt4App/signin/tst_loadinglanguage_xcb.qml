import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The loading page's status line in the language chosen while it shows, the table text
// included, on the real core. Under Xvfb, for the picture of the page in English.
TestCase {
    id: testCase

    name: "LoadingLanguage"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: hostComponent

        Item {
            property alias stack: stack
            property alias loading: loading

            width: testCase.width
            height: testCase.height

            Rectangle {
                anchors.fill: parent
                color: Theme.colorBackgroundMain
            }

            StackView {
                id: stack

                anchors.fill: parent
                initialItem: loading
            }

            LoadingPage {
                id: loading

                visible: false
            }
        }
    }

    function cleanup() {
        appCore.settingspage.setLang("ru_RU")
    }

    function test_statusLineFollowsTheLanguage() {
        appCore.qmlEnv.isOnline = true
        const host = createTemporaryObject(hostComponent, testCase)
        tryCompare(host.stack, "busy", false)
        const status = findChild(host.loading, "statusLabel")
        fixture.emitTableSyncing("user_general")
        tryCompare(status, "text", "Пожалуйста ожидайте...Обновление пользователей")

        appCore.settingspage.setLang("en_US")
        tryCompare(status, "text", "Please wait... Updating users")
        if (screenshotDir !== "") {
            wait(300)
            grabImage(host).save(screenshotDir + "/loading-english.png")
        }
        // A table without a text: the line ends at the ellipsis.
        fixture.emitTableSyncing("keg")
        tryCompare(status, "text", "Please wait...")

        appCore.settingspage.setLang("ru_RU")
        fixture.emitTableSyncing("menu")
        tryCompare(status, "text", "Пожалуйста ожидайте...Обновление меню")
    }
}

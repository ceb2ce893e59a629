import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The settings page on the real core's settings controller: the list, the panels, theme and
// language choices.
TestCase {
    id: testCase

    name: "SettingsPage"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: pageComponent

        SettingsPage {
            width: testCase.width
            height: testCase.height
        }
    }

    Component {
        id: otherPageComponent

        IPage {}
    }

    SignalSpy {
        id: backSpy

        signalName: "backClicked"
    }

    function initTestCase() {
        // As the main window binds it.
        Theme.theme = Qt.binding(function() { return appCore.settingspage.currentTheme })
    }

    function cleanup() {
        appCore.settingspage.setTheme("dark")
        if (appCore.settingspage.currentLang.action !== "ru_RU")
            appCore.settingspage.setLang("ru_RU")
    }

    function makePage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        return page
    }

    function entry(page, action) {
        const found = findChild(page, "setting_" + action)
        verify(found, action)
        return found
    }

    function choice(page, action) {
        const found = findChild(page.panel, "choice_" + action)
        verify(found, action)
        return found
    }

    function test_firstOpen() {
        const page = makePage()
        compare(page.currentAction, "")
        compare(page.panel, null)
        verify(!entry(page, "open_theme").isSelected)
        verify(!entry(page, "open_language").isSelected)
        verify(!entry(page, "open_mqtt").isSelected)
        compare(page.headerTitle, "Настройки")
        verify(!page.isScrollPageVisible)
        verify(page.visibleRemoveButton)
        compare(page.modelPopup.map(function(e) { return e.type }), ["package", "support"])
    }

    function test_panelsReplaceEachOther() {
        const page = makePage()
        mouseClick(entry(page, "open_theme"))
        compare(page.panel.objectName, "themePanel")
        verify(entry(page, "open_theme").isSelected)
        const themePanel = page.panel
        mouseClick(entry(page, "open_language"))
        compare(page.panel.objectName, "languagePanel")
        verify(!entry(page, "open_theme").isSelected)
        verify(entry(page, "open_language").isSelected)
        tryVerify(function() { return themePanel === null || themePanel.objectName === undefined },
                  1000, "the theme panel is destroyed")
        const languagePanel = page.panel
        mouseClick(entry(page, "open_language"))
        verify(page.panel === languagePanel, "the same panel stays")
        mouseClick(entry(page, "open_mqtt"))
        compare(page.panel.objectName, "devicesPanel")
        verify(page.panel.model === appCore.localSyncDBService.deviceModel)
        // An action without a panel empties the pane.
        page.openAction("open_nothing")
        compare(page.panel, null)
    }

    function test_themeChoice() {
        const page = makePage()
        mouseClick(entry(page, "open_theme"))
        compare(page.panel.model.map(function(e) { return e.action }), ["light", "dark"])
        verify(choice(page, "dark").checked)
        verify(!choice(page, "light").checked)
        mouseClick(choice(page, "light"))
        compare(appCore.settingspage.currentTheme, "light")
        compare(Theme.theme, "light")
        verify(!Theme.isDark)
        verify(choice(page, "light").checked)
        verify(!choice(page, "dark").checked)
        // The menu icons follow the palette.
        compare(page.modelPopup[0].icon, "qrc:/icons/package-gray.svg")
        // The checked row again: nothing changes.
        mouseClick(choice(page, "light"))
        compare(Theme.theme, "light")
        verify(choice(page, "light").checked)
        mouseClick(choice(page, "dark"))
        compare(Theme.theme, "dark")
        compare(page.modelPopup[0].icon, "qrc:/icons/package-white.svg")
    }

    function test_languageChoice() {
        const page = makePage()
        mouseClick(entry(page, "open_language"))
        compare(page.panel.model.map(function(e) { return e.action }), ["ru_RU", "en_US"])
        verify(choice(page, "ru_RU").checked)
        const languagePanel = page.panel
        mouseClick(choice(page, "en_US"))
        compare(appCore.settingspage.currentLang.action, "en_US")
        // Every text is evaluated again: the list is rebuilt in English, keeps its selection,
        // and the open panel stays with its check mark on the new language.
        tryCompare(entry(page, "open_language"), "text", "Language")
        verify(entry(page, "open_language").isSelected)
        verify(page.panel === languagePanel)
        verify(choice(page, "en_US").checked)
        verify(!choice(page, "ru_RU").checked)
        compare(page.headerTitle, "Settings")
        mouseClick(choice(page, "ru_RU"))
        tryCompare(entry(page, "open_language"), "text", "Язык")
        compare(page.headerTitle, "Настройки")
    }

    // The menu under the user's name names its support entry alike over every page.
    function test_userMenuSupportEntryInEnglish() {
        const page = makePage()
        const other = createTemporaryObject(otherPageComponent, testCase)
        const support = function(item) {
            return item.modelPopup.filter(function(e) { return e.type === "support" })[0].text
        }
        compare(support(page), support(other))
        appCore.settingspage.setLang("en_US")
        tryCompare(page, "headerTitle", "Settings")
        compare(support(other), "Support")
        compare(support(page), "Support")
    }

    // The theme names are the controller's texts: in the running program they follow the
    // language like every other text.
    function test_themeNamesFollowTheLanguage() {
        const page = makePage()
        mouseClick(entry(page, "open_theme"))
        compare(choice(page, "light").text, "Светлая")
        compare(choice(page, "dark").text, "Темная")
        appCore.settingspage.setLang("en_US")
        const nameOf = function(action) {
            const row = findChild(page.panel, "choice_" + action)
            return row ? row.text : ""
        }
        tryVerify(function() { return nameOf("light") === "Light" }, 2000, "the theme panel speaks English")
        compare(choice(page, "dark").text, "Dark")
        verify(choice(page, "dark").checked, "the check mark stays on the theme in force")
        appCore.settingspage.setLang("ru_RU")
        tryVerify(function() { return nameOf("light") === "Светлая" })
    }

    function test_backspaceLeavesThePage() {
        const page = makePage()
        backSpy.target = page
        backSpy.clear()
        page.backSpaceToClosePressed()
        compare(backSpy.count, 1)
        // The other hot keys do nothing here.
        page.numpadKeyPressed(3)
        page.keyEnterPressed()
        page.keyPlusPressed()
        page.keyMinusPressed()
        compare(backSpy.count, 1)
        compare(page.currentAction, "")
    }

    function test_searchPanelWithoutController() {
        const page = makePage()
        page.openAction("open_search")
        compare(page.panel.objectName, "searchPanel")
        // No device-search controller is published: the switch reports to nobody, harmlessly.
        mouseClick(findChild(page.panel, "searchSwitch"))
        verify(page.panel.searching)
        mouseClick(findChild(page.panel, "searchSwitch"))
        verify(!page.panel.searching)
    }
}

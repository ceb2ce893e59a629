import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The settings page: the settings list on the left and the chosen entry's panel on the right.
// Theme and language go straight to the settings controller; the page keeps no copy of them.
IPage {
    id: root

    property string headerTitle: qsTr("Настройки")
    // The action whose panel is shown; empty shows none.
    readonly property string currentAction: settingsList.selectedAction
    readonly property alias panel: pane.item
    // A device-search controller (foundDevices, startSearching, stopSearching); none is
    // published by the core, and no entry of the list opens the search panel.
    property var deviceSearch: null

    signal backClicked()

    function openAction(action) {
        settingsList.selectedAction = action
    }

    isScrollPageVisible: false
    modelPopup: [
        { type: "package", text: qsTr("Экран сборки"),
          icon: Theme.isDark ? "qrc:/icons/package-white.svg" : "qrc:/icons/package-gray.svg" },
        { type: "support", text: qsTr("Техническая поддержка"),
          icon: Theme.isDark ? "qrc:/icons/support-white.svg" : "qrc:/icons/support-gray.svg" }
    ]
    backSpaceToClosePressed: function() { root.backClicked() }

    SettingsWidget {
        id: settingsList

        objectName: "settingsList"
        x: DpiSettings.scaling(8)
        y: DpiSettings.scaling(88)
        height: root.height - DpiSettings.scaling(96)
    }

    Loader {
        id: pane

        objectName: "settingsPane"
        x: DpiSettings.scaling(372)
        y: DpiSettings.scaling(88)
        width: root.width - DpiSettings.scaling(380)
        height: root.height - DpiSettings.scaling(96)
        // The same component again keeps the panel as it is.
        sourceComponent: {
            switch (settingsList.selectedAction) {
            case "open_language": return languagePanel
            case "open_theme": return themePanel
            case "open_mqtt": return devicesPanel
            case "open_search": return searchPanel
            default: return null
            }
        }
    }

    Component {
        id: themePanel

        SelectSettingsWidget {
            objectName: "themePanel"
            model: appCore.settingspage.themeModel
            currentAction: Theme.theme
            onClicked: function(action) { appCore.settingspage.setTheme(action) }
        }
    }

    Component {
        id: languagePanel

        SelectSettingsWidget {
            objectName: "languagePanel"
            model: appCore.settingspage.langModel
            currentAction: appCore.settingspage.currentLang.action || ""
            onClicked: function(action) { appCore.settingspage.setLang(action) }
        }
    }

    Component {
        id: devicesPanel

        MqttDeviceWidget {
            objectName: "devicesPanel"
            model: appCore.localSyncDBService.deviceModel
        }
    }

    Component {
        id: searchPanel

        DeviceSearchView {
            objectName: "searchPanel"
            deviceModel: root.deviceSearch ? root.deviceSearch.foundDevices : null
            onStartedSearching: if (root.deviceSearch) root.deviceSearch.startSearching()
            onStoppedSearching: if (root.deviceSearch) root.deviceSearch.stopSearching()
        }
    }
}

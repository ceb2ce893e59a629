pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import vt4App

// The settings list: fixed groups of entries; a click selects an entry and reports its action.
Rectangle {
    id: root

    // A binding, so a re-translation rebuilds the texts; the selection is kept by action.
    property var model: [
        {
            title: qsTr("Дополнительно"),
            model: [
                { image: "qrc:/icons/theme-icon-white.svg", action: "open_theme",
                  backgroundImageColor: Theme.colorOrange, text: qsTr("Тема") },
                { image: "qrc:/icons/world-white.svg", action: "open_language",
                  backgroundImageColor: Theme.colorOrange, text: qsTr("Язык") }
            ]
        },
        {
            title: qsTr("Интеграции"),
            model: [
                { image: "qrc:/icons/MQTT.png", action: "open_mqtt",
                  backgroundImageColor: "#EAEAEA", text: qsTr("Mqtt") }
            ]
        }
    ]
    property string selectedAction: ""

    signal clicked(string action)

    width: DpiSettings.scaling(356)
    radius: DpiSettings.scaling(12)
    color: Theme.colorBackgroundBasic

    Flickable {
        id: flick

        x: DpiSettings.scaling(8)
        width: root.width - DpiSettings.scaling(16)
        height: root.height
        contentHeight: content.height
        interactive: flick.contentHeight > flick.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content

            width: flick.width

            Item { width: 1; height: DpiSettings.scaling(12) }

            Repeater {
                model: root.model

                delegate: Column {
                    id: group

                    required property var modelData

                    width: content.width

                    Item { width: 1; height: DpiSettings.scaling(20) }

                    Text {
                        x: DpiSettings.scaling(12)
                        height: DpiSettings.scaling(32)
                        verticalAlignment: Text.AlignVCenter
                        text: group.modelData.title
                        color: Theme.colorTextPrimary
                        font.pixelSize: DpiSettings.scaling(16)
                        font.weight: Font.DemiBold
                    }

                    Repeater {
                        model: group.modelData.model

                        delegate: SettingDelegate {
                            required property var modelData

                            objectName: "setting_" + modelData.action
                            width: group.width
                            image: modelData.image
                            text: modelData.text
                            action: modelData.action
                            backgroundImageColor: modelData.backgroundImageColor
                            isSelected: modelData.action === root.selectedAction
                            onClicked: function(action) {
                                root.selectedAction = action
                                root.clicked(action)
                            }
                        }
                    }
                }
            }
        }
    }
}

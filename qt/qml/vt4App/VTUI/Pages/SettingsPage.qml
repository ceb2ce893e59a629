import QtQuick
import vt4App

// Placeholder until the settings screen lands.
IPage {
    id: root

    property string headerTitle: qsTr("Настройки")

    isScrollPageVisible: false
}

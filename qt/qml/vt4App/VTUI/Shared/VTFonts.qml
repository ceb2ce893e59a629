import QtQuick

// Loads the Onest weights; loading registers the family for the whole application.
Item {
    id: root

    readonly property string onest: regular.status === FontLoader.Ready ? regular.name : ""

    FontLoader { id: regular; source: "qrc:/fonts/Onest/Onest.ttf" }
    FontLoader { source: "qrc:/fonts/Onest/Onest-Medium.ttf" }
    FontLoader { source: "qrc:/fonts/Onest/Onest-SemiBold.ttf" }
    FontLoader { source: "qrc:/fonts/Onest/Onest-Bold.ttf" }
}

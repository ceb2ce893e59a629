import QtQuick

// Fires after a run of quick clicks anywhere on its parent.
MouseArea {
    id: root

    property int clickCount: 0
    property int clickCountRequired: 5
    property int maxClickInterval: 1000

    signal triggered()

    anchors.fill: parent

    onClicked: {
        root.clickCount += 1
        if (root.clickCount >= root.clickCountRequired) {
            root.clickCount = 0
            timer.stop()
            root.triggered()
        }
        // Restarted after a trigger too: the next run starts from a fresh interval.
        timer.restart()
    }

    Timer {
        id: timer

        interval: root.maxClickInterval
        onTriggered: root.clickCount = 0
    }
}

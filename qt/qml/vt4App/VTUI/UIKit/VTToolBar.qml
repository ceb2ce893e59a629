import QtQuick
import QtQuick.Controls.Basic
import vt4App

// Segmented switch of the header with a count badge per segment and a sliding highlight.
ToolBar {
    id: root

    property var model: [
        { name: qsTr("left"), number: "1" },
        { name: qsTr("right"), number: "2" }
    ]
    property alias currentIndex: listView.currentIndex
    // Kept for the owner; the toolbar itself never reads or writes these two.
    property int lastSavedIndex: 0
    property bool isModelChanged: false
    property int fontPixelSize: DpiSettings.scaling(16)
    property int fontWeight: Font.DemiBold

    signal clicked(int index)

    // Steps to the next segment, wrapping from the last to the first through -1.
    function moveCurrentIndex() {
        if (root.currentIndex === listView.count - 1) {
            root.currentIndex = -1
            root.clicked(-1)
        }
        root.currentIndex += 1
        root.clicked(root.currentIndex)
    }

    height: DpiSettings.scaling(40)
    padding: 0

    background: Rectangle {
        radius: DpiSettings.scaling(12)
        color: Theme.colorBackgroundMain

        Rectangle {
            objectName: "highlight"
            x: listView.currentItem ? listView.currentItem.x : 0
            width: listView.currentItem ? listView.currentItem.implicitWidth : 0
            height: parent.height
            radius: DpiSettings.scaling(12)
            color: Theme.colorBrand

            Behavior on x {
                NumberAnimation { duration: 150 }
            }

            Behavior on width {
                NumberAnimation { duration: 150 }
            }
        }
    }

    contentItem: ListView {
        id: listView

        orientation: ListView.Horizontal
        interactive: false
        clip: true
        model: root.model

        delegate: ToolButton {
            id: segment

            required property var modelData
            required property int index

            implicitWidth: listView.width / listView.count
            implicitHeight: DpiSettings.scaling(40)
            padding: 0
            background: null

            contentItem: Item {
                Row {
                    id: line

                    // A long count moves the line left rather than past the segment's end.
                    x: Math.max(0, Math.min(DpiSettings.scaling(26),
                                            segment.width - line.implicitWidth - DpiSettings.scaling(8)))
                    y: DpiSettings.scaling(10)
                    spacing: DpiSettings.scaling(8)

                    Label {
                        height: DpiSettings.scaling(20)
                        verticalAlignment: Text.AlignVCenter
                        text: segment.modelData.name
                        color: Theme.colorTextPrimary
                        font.pixelSize: root.fontPixelSize
                        font.weight: root.fontWeight
                    }

                    // A circle for one or two digits; longer counts stretch it into a pill.
                    Rectangle {
                        objectName: "badge"
                        width: Math.max(height, count.implicitWidth + DpiSettings.scaling(6))
                        height: DpiSettings.scaling(20)
                        radius: height / 2
                        color: "#9DA4AE"

                        Label {
                            id: count
                            anchors.centerIn: parent
                            text: segment.modelData.number
                            color: Theme.colorTextPrimary
                            font.pixelSize: DpiSettings.scaling(12)
                        }
                    }
                }
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                // The signal comes first: the owner's handler still sees the old index.
                onClicked: {
                    root.clicked(segment.index)
                    root.currentIndex = segment.index
                }
            }
        }
    }
}

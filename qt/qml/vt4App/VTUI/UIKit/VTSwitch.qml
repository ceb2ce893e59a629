import QtQuick
import QtQuick.Controls.Basic
import vt4App

// On/off switch: green or grey track with a sliding white knob.
Switch {
    id: root

    indicator: Rectangle {
        implicitWidth: DpiSettings.scaling(44)
        implicitHeight: DpiSettings.scaling(24)
        x: root.leftPadding
        y: (root.height - height) / 2
        radius: DpiSettings.scaling(12)
        color: root.checked ? Theme.colorGreen : Theme.colorIconSecondary

        Rectangle {
            objectName: "knob"
            x: root.checked ? parent.width - width - 2 : 2
            y: (parent.height - height) / 2
            width: DpiSettings.scaling(20)
            height: DpiSettings.scaling(20)
            radius: DpiSettings.scaling(10)
            color: Theme.colorIconButton

            Behavior on x {
                NumberAnimation { duration: 100 }
            }
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + DpiSettings.scaling(12)
        verticalAlignment: Text.AlignVCenter
        text: root.text
        color: Theme.colorTextPrimary
    }
}

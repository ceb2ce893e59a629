import QtQuick
import vt4App

// The confirmation of a removal of the terminal's data: it warns of the unsent operations the
// removal loses and can be accepted only after a five-second countdown, started anew at each
// opening. The owner closes it and runs the removal on accepted.
StatusDialog {
    id: root

    // Journal rows not yet sent: the removal loses them, so the confirmation says so.
    property int countUnsyncEntity: 0
    // Why the data go, put before the warning; none for the support's own removal.
    property string reason: ""
    property int timerCount: 5

    text: qsTr("Удалять данные можно только по рекомендации технической поддержки")
    body: {
        const lines = []
        if (root.reason !== "")
            lines.push(root.reason)
        if (root.countUnsyncEntity > 0)
            lines.push(qsTr("Несинхронизированные операции (%1) будут потеряны").arg(root.countUnsyncEntity))
        lines.push(qsTr("Вы уверены что хотите продолжить?"))
        return lines.join("\n")
    }
    isError: false
    acceptText: root.timerCount !== 0 ? qsTr("Продолжить (%1)").arg(root.timerCount) : qsTr("Продолжить")
    enableAccept: root.timerCount === 0
    onAboutToShow: countdown.start()
    onClosed: {
        countdown.stop()
        root.timerCount = 5
    }

    Timer {
        id: countdown

        interval: 1000
        repeat: true
        onTriggered: {
            if (root.timerCount !== 0)
                root.timerCount -= 1
            else
                countdown.stop()
        }
    }
}

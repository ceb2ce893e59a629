import QtQuick

// Turns the keypad and the main keyboard into eleven named actions. A held Backspace is told
// from a short press by the platform's auto-repeat alone. No event is accepted here, so every
// key still travels on to the parents.
Item {
    id: root

    // 0 idle, 1 first hold running, 2 first hold ended: the next hold ends the hint mode.
    property int backSpaceCount: 0

    signal numpadNumberKeyPressed(var number)
    signal keyZeroPressed()
    signal keyPlusPressed()
    signal keyMinusPressed()
    signal keySlashPressed()
    signal keyAsteriskPressed()
    signal keyEnterPressed()
    signal keyCommaPressed()
    signal backSpaceToClosePressed()
    signal backSpacePressed()
    signal backSpaceReleased()

    focus: true

    Keys.onPressed: function (event) {
        event.accepted = false
        const key = event.key
        const keypad = (event.modifiers & Qt.KeypadModifier) !== 0
        if (key >= Qt.Key_1 && key <= Qt.Key_9) {
            root.numpadNumberKeyPressed(key - Qt.Key_0)
            return
        }
        switch (key) {
        case Qt.Key_0:
            root.keyZeroPressed()
            return
        case Qt.Key_Plus:
            root.keyPlusPressed()
            return
        case Qt.Key_Minus:
            root.keyMinusPressed()
            return
        case Qt.Key_Slash:
            root.keySlashPressed()
            return
        case Qt.Key_Asterisk:
            root.keyAsteriskPressed()
            return
        case Qt.Key_Period:
            root.keyCommaPressed()
            return
        case Qt.Key_Enter:
            root.keyEnterPressed()
            return
        }
        if (keypad)
            return
        switch (key) {
        case Qt.Key_Equal:
            root.keyPlusPressed()
            return
        case Qt.Key_Comma:
            root.keyCommaPressed()
            return
        case Qt.Key_Return:
            root.keyEnterPressed()
            return
        case Qt.Key_Backspace:
            internal.backspacePressed(event.isAutoRepeat)
            return
        }
    }

    Keys.onReleased: function (event) {
        event.accepted = false
        if (event.key !== Qt.Key_Backspace || (event.modifiers & Qt.KeypadModifier) !== 0 || event.isAutoRepeat)
            return
        root.backSpaceCount = root.backSpaceCount === 1 ? 2 : 0
    }

    QtObject {
        id: internal

        function backspacePressed(autoRepeat) {
            if (!autoRepeat) {
                root.backSpaceToClosePressed()
                return
            }
            if (root.backSpaceCount === 0) {
                root.backSpaceCount = 1
                root.backSpacePressed()
            } else if (root.backSpaceCount === 2) {
                root.backSpaceReleased()
            }
        }
    }
}

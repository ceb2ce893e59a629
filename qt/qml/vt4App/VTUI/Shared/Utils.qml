pragma Singleton
import QtQuick

// Shared helpers of the screens.
QtObject {
    id: root

    readonly property var avatarColors: ["#009CF3", "#F36E0E", "#64CC64"]

    // One of three avatar colours; the same name always gets the same colour.
    function colorByUsername(username) {
        const text = (username === undefined || username === null) ? "" : String(username)
        let sum = 0
        for (let i = 0; i < text.length; ++i)
            sum += text.charCodeAt(i)
        return root.avatarColors[sum % 3]
    }

    // Initials; a whole code point is taken so that a surrogate pair is never split.
    function signByUsername(firstname, lastname) {
        return internal.initial(firstname) + internal.initial(lastname)
    }

    readonly property QtObject _internal: QtObject {
        id: internal

        function initial(name) {
            const text = (name === undefined || name === null) ? "" : String(name)
            if (text.length === 0)
                return ""
            return String.fromCodePoint(text.codePointAt(0)).toUpperCase()
        }
    }
}

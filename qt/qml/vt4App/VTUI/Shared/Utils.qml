pragma Singleton
import QtQuick

// Shared helpers of the screens: dialogs, time texts, avatar colour and initials.
QtObject {
    id: root

    readonly property var avatarColors: ["#009CF3", "#F36E0E", "#64CC64"]
    readonly property Component dialogComponent: Qt.createComponent("../UIKit/StatusDialog.qml")
    readonly property Component generalShiftDialogComponent: Qt.createComponent("../UIKit/GeneralShiftClosedDialog.qml")
    property var generalShiftDialogPtr: undefined
    property bool isCanOpenShiftDialog: false

    // A modal error dialog that destroys itself on either button.
    function showErrorDialog(parent, title, message) {
        return internal.openStatus(parent, {
            "text": title,
            "body": internal.text(message),
            "visibleCancel": false,
            "isError": true
        }, null)
    }

    // As the error dialog, green; the callback runs on "Продолжить" before the dialog goes.
    function showSuccessDialog(parent, title, message, callback) {
        return internal.openStatus(parent, {
            "text": title,
            "body": internal.text(message),
            "visibleCancel": false,
            "isError": false
        }, callback)
    }

    // A status dialog with the caller's property values; the callback runs on acceptance.
    function showDialog(parent, values, callback) {
        const props = Object.assign({}, values || {})
        return internal.openStatus(parent, props, callback)
    }

    // At most one shift dialog exists.
    function showGeneralShiftClosedDialog(parent) {
        if (root.generalShiftDialogPtr !== undefined)
            return
        const dialog = root.generalShiftDialogComponent.createObject(parent, { "backgroundItem": parent })
        if (!dialog) {
            console.warn("[UI] op=shift_dialog status=error msg=" + root.generalShiftDialogComponent.errorString())
            return
        }
        root.generalShiftDialogPtr = dialog
        dialog.open()
    }

    function closeGeneralShiftClosedDialog() {
        if (root.generalShiftDialogPtr === undefined)
            return
        const dialog = root.generalShiftDialogPtr
        root.generalShiftDialogPtr = undefined
        dialog.close()
        dialog.destroy()
        root.isCanOpenShiftDialog = true
    }

    // Elapsed time since createdAt (Unix seconds): "mm:ss", or "hh:mm:ss" from one hour on.
    // A moment in the future (a clock ahead of ours) counts as no time at all.
    function getTimePeriod(createdAt) {
        let e = Math.floor((Date.now() - Number(createdAt) * 1000) / 1000)
        if (!(e > 0))
            e = 0
        const h = Math.floor(e / 3600)
        const m = Math.floor((e % 3600) / 60)
        const s = e % 60
        if (h > 0)
            return internal.pad(h) + ":" + internal.pad(m) + ":" + internal.pad(s)
        return internal.pad(m) + ":" + internal.pad(s)
    }

    // The local time of day of val (Unix seconds) as "HH:mm" in every locale: a locale's own
    // short format may carry seconds or an AM/PM mark that the card has no room for.
    function getTime(val) {
        if (val === "00:00")
            return val
        const time = new Date(Number(val) * 1000)
        return internal.pad(time.getHours()) + ":" + internal.pad(time.getMinutes())
    }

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

        function text(value) {
            return (value === undefined || value === null) ? "" : String(value)
        }

        function pad(n) {
            return n < 10 ? "0" + n : String(n)
        }

        function openStatus(parent, props, callback) {
            props["backgroundItem"] = parent
            const dialog = root.dialogComponent.createObject(parent, props)
            if (!dialog) {
                console.warn("[UI] op=status_dialog status=error msg=" + root.dialogComponent.errorString())
                return null
            }
            dialog.accepted.connect(function () {
                if (typeof callback === "function")
                    callback()
                dialog.destroy()
            })
            dialog.rejected.connect(function () { dialog.destroy() })
            dialog.open()
            return dialog
        }
    }
}

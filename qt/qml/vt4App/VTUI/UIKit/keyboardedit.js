.pragma library

// Removes the character before `position` in an editor that offers `text` and
// `cursorPosition`. Positions count UTF-16 code units; a surrogate pair goes as a whole,
// so a text never keeps half a character.
function removeBefore(textInput, position) {
    if (!textInput || position <= 0)
        return
    const text = textInput.text
    let count = 1
    if (position >= 2) {
        const low = text.charCodeAt(position - 1)
        const high = text.charCodeAt(position - 2)
        if (low >= 0xDC00 && low <= 0xDFFF && high >= 0xD800 && high <= 0xDBFF)
            count = 2
    }
    textInput.text = text.slice(0, position - count) + text.slice(position)
    textInput.cursorPosition = position - count
}

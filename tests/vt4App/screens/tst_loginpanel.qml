import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// The authorisation page's hot-key hint and language row, in either language of the core.
TestCase {
    id: testCase

    name: "LoginPanel"
    width: 1280
    height: 776
    visible: true
    when: windowShown

    Component {
        id: authComponent

        AuthPage {
            width: testCase.width
            height: testCase.height
        }
    }

    // The same text with nothing to fit into: the size the hint's lines should have.
    Component {
        id: freeTextComponent

        Text {}
    }

    function cleanup() {
        appCore.settingspage.setLang("ru_RU")
    }

    function test_hintTextAtFullSizeInEveryLanguage_data() {
        return [
            { tag: "ru_RU", lang: "ru_RU", first: "Для вызова горячих клавиш нажмите" },
            { tag: "en_US", lang: "en_US", first: "To call up the hot keys press" }
        ]
    }

    function test_hintTextAtFullSizeInEveryLanguage(data) {
        appCore.settingspage.setLang(data.lang)
        const page = createTemporaryObject(authComponent, testCase)
        page.helpPopup.open()
        tryCompare(page.helpPopup, "opened", true)
        const hint = findChild(page.helpPopup.contentItem, "hint")
        compare(hint.text.split("\n")[0], data.first)
        tryCompare(hint.font, "family", "Onest")
        const free = createTemporaryObject(freeTextComponent, testCase, { text: hint.text, font: hint.font })
        // A line too wide for the hint would shrink both lines.
        compare(hint.contentHeight, free.contentHeight)
        verify(free.contentWidth <= hint.width)
        const close = findChild(page.helpPopup.contentItem, "closeButton")
        verify(hint.x + free.contentWidth <= close.x)
    }

    function test_languageArrowInsideItsRow_data() {
        return [
            { tag: "ru_RU", lang: "ru_RU" },
            { tag: "en_US", lang: "en_US" }
        ]
    }

    function test_languageArrowInsideItsRow(data) {
        appCore.settingspage.setLang(data.lang)
        const page = createTemporaryObject(authComponent, testCase)
        const row = findChild(page, "languageRow")
        const label = findChild(row, "languageLabel")
        const arrow = findChild(row, "languageArrow")
        const arrowBox = arrow.mapToItem(row, 0, 0, arrow.width, arrow.height)
        const labelBox = label.mapToItem(row, 0, 0, label.width, label.height)
        // As far in from the right edge as the globe from the left one.
        verify(arrowBox.x + arrowBox.width <= row.width - DpiSettings.scaling(12), "the arrow ends at " + (arrowBox.x + arrowBox.width))
        verify(labelBox.x + labelBox.width <= arrowBox.x)
    }
}

import QtQuick
import QtTest
import vt4App

// Palette, scaling, the shared layouts and the avatar helpers.
TestCase {
    id: testCase

    name: "ThemeAndShared"
    width: 400
    height: 300
    visible: true
    when: windowShown

    Component {
        id: buttonComponent

        TextButton {
            enabled: false
        }
    }

    Component {
        id: fontsComponent

        VTFonts {}
    }

    function cleanup() {
        Theme.theme = "dark"
        DpiSettings.dpi = Qt.binding(() => DpiSettings.pix * 25.4)
    }

    function test_isDark_data() {
        return [
            { tag: "dark", theme: "dark", isDark: true },
            { tag: "light", theme: "light", isDark: false },
            { tag: "upperCase", theme: "Dark", isDark: false },
            { tag: "empty", theme: "", isDark: false }
        ]
    }

    function test_isDark(data) {
        Theme.theme = data.theme
        compare(Theme.isDark, data.isDark)
    }

    function test_lightChangesOnlyStateColours() {
        compare(Theme.colorBackgroundMain, "#1d1d1d")
        compare(Theme.colorTextPrimary, "#ffffff")
        Theme.theme = "light"
        compare(Theme.colorBackgroundMain, "#f2f2f2")
        compare(Theme.colorTextPrimary, "#404040")
        compare(Theme.colorBrand, "#009cf3")
        compare(Theme.colorTextButton, "#ffffff")
        compare(Theme.colorSelected, "#1a009cf3")
        compare(Theme.colorOrangeLigher, "#fae3d2")
    }

    function test_unknownNameAppliesNeitherState() {
        Theme.theme = "sepia"
        verify(!Theme.isDark)
        verify(Theme.colorBackgroundMain !== Qt.color("#1d1d1d"))
        verify(Theme.colorBackgroundMain !== Qt.color("#f2f2f2"))
        compare(Theme.colorBrand, "#009cf3")
        Theme.theme = "dark"
        compare(Theme.colorBackgroundMain, "#1d1d1d")
    }

    // The kit's controls see the same singleton as any other user of the module.
    function test_controlsFollowTheSwitch() {
        const button = createTemporaryObject(buttonComponent, testCase)
        compare(button.color, "#404040")
        Theme.theme = "light"
        compare(button.color, "#f2f2f2")
    }

    // The four static weights register as one family, the one the text button names.
    function test_fontsRegisterOneFamily() {
        const fonts = createTemporaryObject(fontsComponent, testCase)
        tryCompare(fonts, "onest", "Onest")
        let loaders = 0
        for (let i = 0; i < fonts.data.length; ++i) {
            const loader = fonts.data[i]
            if (loader.source === undefined)
                continue
            ++loaders
            tryCompare(loader, "status", FontLoader.Ready)
            compare(loader.name, "Onest")
        }
        compare(loaders, 4)
        verify(Qt.fontFamilies().indexOf("Onest") >= 0)
    }

    function test_scaling_data() {
        return [
            { tag: "96dpi", dpi: 96, x: 24, expected: 24 },
            { tag: "119dpi", dpi: 119, x: 24, expected: 24 },
            { tag: "120dpi", dpi: 120, x: 24, expected: 18 },
            { tag: "160dpi", dpi: 160, x: 24, expected: 24 },
            { tag: "240dpi", dpi: 240, x: 24, expected: 36 },
            { tag: "negativeBelow120", dpi: 100, x: -2, expected: -2 },
            { tag: "negativeAt240", dpi: 240, x: -2, expected: -3 },
            { tag: "keepsFraction", dpi: 200, x: 1, expected: 1.25 }
        ]
    }

    function test_scaling(data) {
        DpiSettings.dpi = data.dpi
        compare(DpiSettings.scaling(data.x), data.expected)
    }

    function test_scaledControlMetrics() {
        DpiSettings.dpi = 240
        const button = createTemporaryObject(buttonComponent, testCase, { size: "m" })
        compare(button.height, 72)
        compare(button.margin, 30)
    }

    function test_layoutRows_data() {
        return [
            { tag: "ru-RU", code: "ru-RU", lengths: [12, 12, 9], first: "Й", last: "Ю" },
            { tag: "en-US", code: "en-US", lengths: [10, 10, 7], first: "q", last: "m" },
            { tag: "dig", code: "dig", lengths: [10, 11, 9], first: "1", last: "%" }
        ]
    }

    function test_layoutRows(data) {
        const rows = LanguageKeyboard.keyboards[data.code]
        compare(rows.length, 3)
        compare(rows.map(row => row.length), data.lengths)
        compare(rows[0][0], data.first)
        compare(rows[2][rows[2].length - 1], data.last)
        for (const row of rows)
            for (const key of row)
                compare(key.length, 1, "one-character keys")
    }

    function test_layoutDetails() {
        const ru = LanguageKeyboard.keyboards["ru-RU"]
        verify(ru.every(row => row.indexOf("Ё") < 0))
        compare(ru[1][11], "\\")
        compare(LanguageKeyboard.keyboards["en-US"][1][9], "\\")
        compare(LanguageKeyboard.keyboards["dig"][1].join(""), "@#|_&-+()/~")
        compare(LanguageKeyboard.keyboards["dig"][2].join(""), "*\"':;!?=%")
        compare(LanguageKeyboard.numpads, [["1", "2", "3", "-"], ["4", "5", "6"], ["7", "8", "9"], [",", "0", "."]])
        compare(LanguageKeyboard.availbaleCodes.map(entry => entry.code), ["ru-RU", "en-US"])
        compare(LanguageKeyboard.defaultCode, "ru-RU")
    }

    function test_colorByUsername_data() {
        return [
            { tag: "sumMod0", name: "", color: "#009CF3" },
            { tag: "A B", name: "A B", color: "#F36E0E" },
            { tag: "sumMod2", name: "A", color: "#64CC64" },
            { tag: "number", name: 5, color: "#64CC64" },
            { tag: "undefined", name: undefined, color: "#009CF3" }
        ]
    }

    function test_colorByUsername(data) {
        compare(Utils.colorByUsername(data.name), data.color)
    }

    function test_signByUsername_data() {
        return [
            { tag: "cyrillic", first: "ночь", last: "день", sign: "НД" },
            { tag: "emptyLast", first: "ночь", last: "", sign: "Н" },
            { tag: "emptyFirst", first: "", last: "b", sign: "B" },
            { tag: "bothEmpty", first: "", last: "", sign: "" },
            { tag: "surrogatePair", first: "\u{1D49C}x", last: "y", sign: "\u{1D49C}Y" }
        ]
    }

    function test_signByUsername(data) {
        compare(Utils.signByUsername(data.first, data.last), data.sign)
    }
}

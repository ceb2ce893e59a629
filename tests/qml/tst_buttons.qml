import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// Text and image buttons, and the badge: sizes, states over instance values, looks.
TestCase {
    id: testCase

    name: "Buttons"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component {
        id: textButtonComponent

        TextButton {}
    }

    Component {
        id: imageButtonComponent

        ImageButton {
            source: "qrc:/icons/close-gray.svg"
        }
    }

    Component {
        id: badgeComponent

        VTBadge {}
    }

    Component {
        id: fieldComponent

        TextField {
            width: 100
        }
    }

    Component {
        id: keysComponent

        Item {}
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function cleanup() {
        Theme.theme = "dark"
    }

    function test_textButtonWidth_data() {
        return [
            { tag: "l_noIcons", size: "l", before: "", after: "", margin: 24, icon: 24, spacing: 12, icons: 0 },
            { tag: "l_bothIcons", size: "l", before: "qrc:/icons/close-gray.svg", after: "qrc:/icons/close-gray.svg", margin: 24, icon: 24, spacing: 12, icons: 2 },
            { tag: "m_beforeIcon", size: "m", before: "qrc:/icons/close-gray.svg", after: "", margin: 20, icon: 20, spacing: 12, icons: 1 },
            { tag: "s_noIcons", size: "s", before: "", after: "", margin: 16, icon: 18, spacing: 8, icons: 0 },
            { tag: "xs_bothIcons", size: "xs", before: "qrc:/icons/close-gray.svg", after: "qrc:/icons/close-gray.svg", margin: 12, icon: 16, spacing: 8, icons: 2 }
        ]
    }

    function test_textButtonWidth(data) {
        const button = createTemporaryObject(textButtonComponent, testCase, {
            size: data.size, beforeIcon: data.before, afterIcon: data.after, text: "Сохранить"
        })
        const plain = createTemporaryObject(textButtonComponent, testCase, { size: data.size, text: "Сохранить" })
        const captionWidth = plain.contentWidth - 2 * data.margin
        verify(captionWidth > 0)
        compare(button.width, 2 * data.margin + data.icons * (data.icon + data.spacing) + captionWidth)
        compare(button.contentWidth, button.width)
    }

    // A state's values win over what the instance assigned; a name without a state applies none.
    function test_textButtonStatesBeatInstance_data() {
        return [
            { tag: "sizeL_height52", props: { size: "l", height: 52 }, height: 56, margin: 24 },
            { tag: "sizeS_margin40", props: { size: "s", margin: 40 }, height: 40, margin: 16 },
            { tag: "unknownSize", props: { size: "xxl" }, height: 0, margin: 24 },
            { tag: "unknownSizeInstanceHeight", props: { size: "xxl", height: 30 }, height: 30, margin: 24 }
        ]
    }

    function test_textButtonStatesBeatInstance(data) {
        const button = createTemporaryObject(textButtonComponent, testCase, data.props)
        compare(button.height, data.height)
        compare(button.margin, data.margin)
    }

    function test_textButtonTypeBeatsInstanceColour() {
        const button = createTemporaryObject(textButtonComponent, testCase, { type: "secondary", enabledColor: "#123456" })
        compare(button.color, Theme.colorGreen)
        button.type = "unknown"
        // The state's values are restored to what the instance had.
        compare(button.color, "#123456")
    }

    function test_strokeTypeSwitchRestoresBorder() {
        const button = createTemporaryObject(textButtonComponent, testCase, { type: "stroke" })
        compare(button.border.width, 1)
        button.type = "primary"
        compare(button.border.width, 0)
    }

    function test_disabledLooks_data() {
        return [
            { tag: "stroke", type: "stroke", fill: "transparent", border: 1, borderColor: "#404040" },
            { tag: "attentionStroke", type: "attention-stroke", fill: "#404040", border: 1, borderColor: "#404040" },
            { tag: "ghost", type: "ghost", fill: "#ebedf4", border: 0, borderColor: "#717171" },
            { tag: "primary", type: "primary", fill: "#404040", border: 0, borderColor: "#717171" }
        ]
    }

    function test_disabledLooks(data) {
        const button = createTemporaryObject(textButtonComponent, testCase, { type: data.type, enabled: false })
        const spy = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" })
        compare(button.color, Qt.color(data.fill))
        compare(button.border.width, data.border)
        compare(button.border.color, Qt.color(data.borderColor))
        mouseClick(button)
        compare(spy.count, 0)
    }

    function test_pressLookAndDragOut() {
        const button = createTemporaryObject(textButtonComponent, testCase, { x: 100, y: 100 })
        const spy = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" })
        mousePress(button)
        compare(button.color, Theme.colorBrandDark)
        mouseMove(button, -40, -40, -1, Qt.LeftButton)
        compare(button.color, Theme.colorBrand)
        mouseRelease(button, -40, -40)
        compare(spy.count, 0)
        mouseClick(button)
        compare(spy.count, 1)
    }

    // A button pressed while no field is edited leaves the keys where they were: the window's
    // hot keys keep working whatever button was last pressed.
    function test_clickLeavesFocusAloneWithoutAField() {
        const keys = createTemporaryObject(keysComponent, testCase)
        const button = createTemporaryObject(textButtonComponent, testCase)
        keys.forceActiveFocus()
        mouseClick(button)
        verify(keys.activeFocus)
        verify(!button.activeFocus)
    }

    function test_clickTakesFocusBeforeSignal() {
        const field = createTemporaryObject(fieldComponent, testCase, { y: 300 })
        const button = createTemporaryObject(textButtonComponent, testCase)
        field.forceActiveFocus()
        verify(field.activeFocus)
        let focusedAtSignal = false
        button.clicked.connect(() => { focusedAtSignal = button.activeFocus && !field.activeFocus })
        mouseClick(button)
        verify(focusedAtSignal)
    }

    function test_imageButtonSizes_data() {
        return [
            { tag: "xl", size: "xl", side: 64, picture: 24 },
            { tag: "l", size: "l", side: 56, picture: 24 },
            { tag: "m", size: "m", side: 48, picture: 0 },
            { tag: "s", size: "s", side: 40, picture: 20 },
            { tag: "xs", size: "xs", side: 32, picture: 20 },
            { tag: "xxs", size: "xxs", side: 20, picture: 20 }
        ]
    }

    function test_imageButtonSizes(data) {
        const button = createTemporaryObject(imageButtonComponent, testCase, { size: data.size, width: 100, height: 100 })
        compare(button.width, data.side)
        compare(button.height, data.side)
        compare(button.imageWidth, data.picture)
        compare(button.imageHeight, data.picture)
        compare(button.radius, 8)
    }

    function test_imageButtonTypes_data() {
        return [
            { tag: "unset", type: undefined, fill: "#252525", pressed: "#1d1d1d", colored: false },
            { tag: "primaryBlue", type: "primary-blue", fill: "#009cf3", pressed: "#0579ba", colored: false },
            { tag: "strokeBlue", type: "stroke-blue", fill: "transparent", pressed: "transparent", colored: true }
        ]
    }

    function test_imageButtonTypes(data) {
        const props = { size: "s" }
        if (data.type !== undefined)
            props.type = data.type
        const button = createTemporaryObject(imageButtonComponent, testCase, props)
        const spy = createTemporaryObject(spyComponent, testCase, { target: button, signalName: "clicked" })
        compare(button.color, Qt.color(data.fill))
        compare(button.coloredImage, data.colored)
        mousePress(button)
        compare(button.color, Qt.color(data.pressed))
        mouseRelease(button)
        compare(spy.count, 1)
        verify(!button.activeFocus)
    }

    // The light palette draws every picture in one colour; a disabled one must not look enabled.
    function test_imageButtonLightTint_data() {
        return [
            { tag: "light enabled", theme: "light", enabled: true, shown: true, colour: "#404040" },
            { tag: "light disabled", theme: "light", enabled: false, shown: true, colour: "#9DA4AE" },
            { tag: "dark: the picture's own colours", theme: "dark", enabled: false, shown: false }
        ]
    }

    function test_imageButtonLightTint(data) {
        Theme.theme = data.theme
        const button = createTemporaryObject(imageButtonComponent, testCase, { size: "xs", enabled: data.enabled })
        const tint = findChild(button, "lightTint")
        compare(tint.visible, data.shown)
        if (data.shown)
            compare(tint.color, Qt.color(data.colour))
    }

    function test_imageButtonMark() {
        const button = createTemporaryObject(imageButtonComponent, testCase, { size: "l" })
        const dot = findChild(button, "mark")
        verify(dot)
        verify(!dot.visible)
        button.points = 3
        verify(dot.visible)
        compare(dot.type, "dot")
        compare(dot.color, Theme.colorRed)
        compare(dot.x, button.imageWidth - 7)
        compare(dot.y, -2)
    }

    function test_badgeSizes_data() {
        return [
            { tag: "m_noIcons", size: "m", icons: false, extra: 24, height: 24 },
            { tag: "l_bothIcons", size: "l", icons: true, extra: 2 * 12 + 2 * 16 + 2 * 6, height: 32 },
            { tag: "xs_noIcons", size: "xs", icons: false, extra: 16, height: 12 }
        ]
    }

    function test_badgeSizes(data) {
        const plain = createTemporaryObject(badgeComponent, testCase, { size: data.size, text: "Мастер" })
        const badge = createTemporaryObject(badgeComponent, testCase, {
            size: data.size, text: "Мастер",
            beforeIcon: data.icons ? "qrc:/icons/close-gray.svg" : "",
            afterIcon: data.icons ? "qrc:/icons/close-gray.svg" : ""
        })
        const textWidth = plain.width - 2 * plain.margin
        compare(badge.width, data.extra + textWidth)
        compare(badge.height, data.height)
        compare(badge.radius, data.height / 2)
    }

    function test_badgeViewIsSize() {
        const badge = createTemporaryObject(badgeComponent, testCase)
        badge.view = "s"
        compare(badge.size, "s")
        compare(badge.height, 16)
        compare(badge.pixelSize, 10)
    }

    function test_badgeTypes_data() {
        return [
            { tag: "systemLight", type: "system", theme: "light", fill: "#717171" },
            { tag: "systemDark", type: "system", theme: "dark", fill: "#404040" },
            { tag: "selected", type: "selected", theme: "dark", fill: "#1a009cf3" },
            { tag: "unknownKeepsBrand", type: "other", theme: "dark", fill: "#009cf3" }
        ]
    }

    function test_badgeTypes(data) {
        Theme.theme = data.theme
        const badge = createTemporaryObject(badgeComponent, testCase, { type: data.type })
        compare(badge.color, Qt.color(data.fill))
    }

    // White text on the "system" fills reads in both palettes (contrast of at least 4.5:1).
    function test_systemFillsCarryWhiteText_data() {
        return [
            { tag: "badge, light", component: badgeComponent, theme: "light" },
            { tag: "badge, dark", component: badgeComponent, theme: "dark" },
            { tag: "button, light", component: textButtonComponent, theme: "light" },
            { tag: "button, dark", component: textButtonComponent, theme: "dark" }
        ]
    }

    function test_systemFillsCarryWhiteText(data) {
        Theme.theme = data.theme
        const control = createTemporaryObject(data.component, testCase, { type: "system" })
        const luminance = function (c) {
            const channel = function (v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }
        const contrast = (luminance(Theme.colorTextButton) + 0.05) / (luminance(control.color) + 0.05)
        verify(contrast >= 4.5, "white on " + control.color + ": " + contrast.toFixed(2))
    }
}

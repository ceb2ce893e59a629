import QtQuick
import QtQuick.Controls.Basic
import QtTest
import vt4App

// One picture of the whole kit per theme. Overlays cover their window, so each overlay
// scene lives in a window of its own; its grab is shown on the board beside the controls.
// Runs under Xvfb with the xcb platform, where the graphical effects render.
TestCase {
    id: testCase

    name: "Gallery"
    width: 2440
    height: 2560
    visible: true
    when: windowShown

    readonly property var buttonTypes: ["primary", "secondary", "ghost", "stroke", "clear-white", "clear",
                                        "attention", "warning", "attention-stroke", "system"]
    readonly property var buttonSizes: ["l", "m", "s", "xs"]
    readonly property var popupModel: [
        { type: "support", icon: "qrc:/icons/attention-green.svg", text: "Техническая поддержка" },
        { type: "settings", icon: "qrc:/icons/globe-gray.svg", text: "Настройки", points: 3 },
        { type: "package", icon: Theme.isDark ? "qrc:/icons/caps-white.svg" : "qrc:/icons/caps-black.svg", text: "Экран сборки" }
    ]

    VTFonts {
        id: fonts
    }

    Rectangle {
        id: board

        anchors.fill: parent
        color: Theme.colorBackgroundMain

        Column {
            x: 20
            y: 20
            spacing: 30

        Row {
            spacing: 60

        Column {
            id: controls

            spacing: 14

            Caption { text: "TextButton: every type in l, m, s, xs, enabled then disabled" }

            Repeater {
                model: testCase.buttonTypes

                delegate: Row {
                    required property string modelData

                    spacing: 8

                    Text {
                        width: 120
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData
                        color: Theme.colorTextSecondary
                    }

                    Repeater {
                        model: testCase.buttonSizes.concat(testCase.buttonSizes)

                        delegate: TextButton {
                            required property string modelData
                            required property int index

                            anchors.verticalCenter: parent.verticalCenter
                            type: parent.modelData
                            size: modelData
                            enabled: index < 4
                            text: "Кнопка"
                            beforeIcon: index === 0 || index === 4 ? "qrc:/icons/arrow-left-white.svg" : ""
                            afterIcon: index === 1 || index === 5 ? "qrc:/icons/arrow-right-white.svg" : ""
                        }
                    }
                }
            }

            Row {
                spacing: 16

                TextButton {
                    id: tintProbe

                    objectName: "tintProbe"
                    type: "clear"
                    beforeIcon: "qrc:/icons/attention-red.svg"
                    text: "Тонированная иконка"
                }

                TextButton {
                    width: 320
                    type: "system"
                    text: "Сумма"
                    afterText: "1 250 ₽"
                }
            }

            Caption { text: "ImageButton: unset, primary, primary-blue, clear, stroke-blue in xl to xxs; marks" }

            Repeater {
                model: ["", "primary", "primary-blue", "clear", "stroke-blue"]

                delegate: Row {
                    required property string modelData

                    spacing: 10

                    Repeater {
                        model: ["xl", "l", "m", "s", "xs", "xxs"]

                        delegate: ImageButton {
                            required property string modelData
                            required property int index

                            anchors.verticalCenter: parent.verticalCenter
                            type: parent.modelData
                            size: modelData
                            imageWidth: 24
                            imageHeight: 24
                            source: "qrc:/icons/arrow-right-white.svg"
                            points: index === 0 ? 3 : (index === 1 ? 120 : 0)
                            pointsType: index === 1 ? "label" : "dot"
                        }
                    }

                    ImageButton {
                        type: parent.modelData
                        size: "l"
                        enabled: false
                        source: "qrc:/icons/close-gray.svg"
                    }
                }
            }

            Caption { text: "VTBadge: secondary, attention, system, selected in l, m, s, xs" }

            Repeater {
                model: ["secondary", "attention", "system", "selected"]

                delegate: Row {
                    required property string modelData

                    spacing: 10

                    Repeater {
                        model: ["l", "m", "s", "xs"]

                        delegate: VTBadge {
                            required property string modelData

                            anchors.verticalCenter: parent.verticalCenter
                            type: parent.modelData
                            size: modelData
                            text: parent.modelData
                            beforeIcon: modelData === "l" ? "qrc:/icons/attention-green.svg" : ""
                        }
                    }
                }
            }

            Caption { text: "Small parts: notify dots (7, 99, 100, dot), avatars, title and value, divider" }

            Row {
                spacing: 20

                VTNotifyDot { anchors.verticalCenter: parent.verticalCenter; points: 7 }
                VTNotifyDot { anchors.verticalCenter: parent.verticalCenter; points: 99 }
                VTNotifyDot { anchors.verticalCenter: parent.verticalCenter; points: 100 }
                VTNotifyDot { anchors.verticalCenter: parent.verticalCenter; type: "dot"; points: 1 }
                WaiterAvatar { firstname: "A"; lastname: "B" }
                WaiterAvatar { firstname: "Мария"; lastname: "Иванова" }
                WaiterAvatar { firstname: "B"; lastname: "" }
                VTTitleValueText { title: "Домен"; value: "demo.vantaro" }

                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Text { text: "над"; color: Theme.colorTextSecondary }
                    VTDivider { width: 120 }
                    Text { text: "под"; color: Theme.colorTextSecondary }
                }
            }
        }

        Column {
            id: middle

            spacing: 14

            Caption { text: "Fields: plain, focused, error, icons" }

            Row {
                spacing: 16

                VTTextInput {
                    headerText: "Домен"
                    placeholderText: "Введите домен"
                }

                VTTextInput {
                    id: focusedField

                    headerText: "В фокусе"
                    text: "demo"
                    afterIcon: "qrc:/icons/close-gray.svg"
                }
            }

            Row {
                spacing: 16

                VTTextInput {
                    id: errorField

                    headerText: "С ошибкой"
                    text: "???"
                    footerText: "Домен не найден"
                    beforeIcon: "qrc:/icons/globe-gray.svg"
                    Component.onCompleted: errorField.isError = true
                }

                VTTextInput {
                    headerText: "Сумма"
                    text: "1250"
                    afterText: "₽"
                }
            }

            VTTextArea {
                width: 594
                areaHeight: 80
                headerText: "Комментарий"
                text: "Без лука, соус отдельно"
            }

            Caption { text: "PIN input: partly filled, error" }

            Row {
                spacing: 40

                VTOTPInput {
                    id: pinInput

                    maskInterval: 3600000
                    Component.onCompleted: {
                        pinInput.addLetter(1)
                        pinInput.addLetter(2)
                    }
                }

                VTOTPInput {
                    id: pinError

                    isError: true
                    maskInterval: 1
                    Component.onCompleted: {
                        for (const digit of [4, 3, 2, 1])
                            pinError.addLetter(digit)
                    }
                }
            }

            Caption { text: "Keypads: Numpad, Numpad without comma, on-screen digit pad" }

            Row {
                spacing: 30

                Numpad {}

                Numpad {
                    enableComma: false
                }

                Item {
                    width: 270
                    height: 260

                    TextEdit {
                        id: padEdit

                        visible: false
                    }

                    VTVirtualNumpad {
                        textInput: padEdit
                        cursorPosition: padEdit.cursorPosition
                    }
                }
            }

            Caption { text: "Selection: combo box (plain, error), radio buttons, switches" }

            Row {
                spacing: 16

                VTComboBox {
                    model: ["Debug", "Info", "Warning"]
                }

                VTComboBox {
                    isError: true
                    model: ["Critical", "Fatal"]
                }
            }

            Row {
                spacing: 24

                VTRadioButton { width: 160; text: "Русский"; checked: true }
                VTRadioButton { width: 160; text: "English" }
                VTRadioButton { width: 160; text: "Слева"; mirror: true; checked: true }
            }

            Row {
                spacing: 24

                VTSwitch { text: "Использовать https"; checked: true }
                VTSwitch { text: "Игнорировать ошибки ssl" }
            }

            Caption { text: "Toolbar" }

            VTToolBar {
                width: 475
                currentIndex: 1
                model: [
                    { name: "Все заказы", number: 12 },
                    { name: "Готовы", number: 4 },
                    { name: "Готовятся", number: 8 }
                ]
            }

            VTToolBar {
                width: 475
                model: [
                    { name: "Все заказы", number: 1000 },
                    { name: "Готовы", number: 997 },
                    { name: "Готовятся", number: 3 }
                ]
            }

            Caption { text: "Key buttons" }

            Row {
                spacing: 8

                VTKeyboardButton { width: 55; text: "Й" }
                VTKeyboardButton { width: 55; type: "second"; text: "?123" }
                VTKeyboardButton { width: 55; icon: Theme.isDark ? "qrc:/icons/caps-white.svg" : "qrc:/icons/caps-black.svg" }
                VTKeyboardButton { width: 55; type: "second"; icon: Theme.isDark ? "qrc:/icons/delete-white.svg" : "qrc:/icons/delete-black.svg" }
            }
        }

        }

        Caption { text: "Overlays: keyboard dialog; menu popup, help popup, tooltips, language popup, open combo box, busy indicator; status dialogs; general shift dialog" }

        Row {
            spacing: 20

            Image { id: keyboardShot; width: 750; height: 465 }
            Image { id: popupsShot; width: 1040; height: 360 }
        }

        Row {
            spacing: 20

            Image { id: statusShot; width: 520; height: 360 }
            Image { id: successShot; width: 520; height: 360 }
            Image { id: shiftShot; width: 520; height: 360 }
        }
        }
    }

    // Overlay scenes, each in a window of its own.

    SceneWindow {
        id: keyboardScene

        width: 1000
        height: 620

        VTTextInput {
            id: keyboardField

            x: 40
            y: 40
            headerText: "Поле под клавиатурой"
            text: "Заказ 42"
        }

        VTKeyboardDialog {
            id: keyboardDialog

            backgroundItem: keyboardScene.contentItem
        }
    }

    SceneWindow {
        id: statusScene

        width: 520
        height: 360

        SceneBackdrop {}

        StatusDialog {
            id: statusDialog

            text: "Не удалось сохранить заказ"
            body: "Проверьте подключение и повторите"
            isError: true
        }
    }

    SceneWindow {
        id: successScene

        width: 520
        height: 360

        SceneBackdrop {}

        StatusDialog {
            id: successDialog

            text: "Заказ собран"
            body: ""
            isError: false
            visibleCancel: false
        }
    }

    SceneWindow {
        id: shiftScene

        width: 520
        height: 360

        SceneBackdrop {}

        GeneralShiftClosedDialog {
            id: shiftDialog
        }
    }

    SceneWindow {
        id: popupsScene

        width: 1040
        height: 360

        Item {
            id: popupAnchor

            x: 20
            y: 10
            width: 336
            height: 40

            VTPopup {
                id: menuPopup

                y: 44
                model: testCase.popupModel
            }
        }

        HelpPopup {
            id: helpPopup

            x: 700
            y: 40
        }

        // The busy indicator turns for as long as it is shown: a small window keeps that cheap.
        VTWaiter { x: 60; y: 270; width: 64; height: 64 }

        VTToolTip { id: tipSlash; x: 400; y: 20; toolTipText: "/" }
        VTToolTip { id: tipEnter; x: 440; y: 20; width: 69; toolTipText: "/ - Enter" }

        Rectangle {
            id: languageAnchor

            x: 760
            y: 300
            width: 80
            height: 40
            color: Theme.colorBackgroundPrimary

            VTLanguagePopup {
                id: languagePopup

                y: -height - 8
                model: LanguageKeyboard.availbaleCodes
            }
        }

        VTComboBox {
            id: openCombo

            x: 400
            y: 60
            model: ["Debug", "Info", "Warning", "Critical", "Fatal"]
            currentIndex: 1
        }
    }

    component Caption: Text {
        color: Theme.colorTextSecondary
        font.pixelSize: 14
        font.bold: true
    }

    // An application window, like the program's: its content item holds no overlay, so the
    // dialogs' default blurred background is the scene itself.
    component SceneWindow: ApplicationWindow {
        // An opaque page under the scene, as the program's pages have, so the blur hides it.
        readonly property Item frame: Rectangle {
            parent: contentItem
            anchors.fill: parent
            z: -1
            color: Theme.colorBackgroundMain
        }

        visible: true
    }

    component SceneBackdrop: Column {
        x: 20
        y: 20
        spacing: 10

        TextButton { text: "За диалогом"; size: "m" }
        VTBadge { text: "Фон размыт"; type: "attention" }
        Text { text: "Текст за размытием"; color: Theme.colorTextPrimary; font.pixelSize: 20 }
    }

    // Saves the scene's whole window, overlays included, beside the gallery and shows that
    // file on the board.
    function grabInto(scene, image, fileName) {
        const path = screenshotDir + "/ui-kit-scene-" + fileName
        grabImage(scene.frame).save(path)
        image.source = ""
        image.source = "file://" + path
        tryCompare(image, "status", Image.Ready)
    }

    function openOverlays() {
        keyboardDialog.textInput = keyboardField.textField
        keyboardDialog.open()
        statusDialog.open()
        successDialog.open()
        shiftDialog.open()
        menuPopup.open()
        menuPopup.next()
        menuPopup.next()
        helpPopup.open()
        tipSlash.open()
        tipEnter.open()
        languagePopup.open()
        openCombo.popup.open()
        focusedField.textField.forceActiveFocus()
    }

    function saveGallery(themeName) {
        verify(screenshotDir !== "", "the runner names the screenshot folder")
        Theme.theme = themeName
        wait(300)
        grabInto(keyboardScene, keyboardShot, themeName + "-keyboard.png")
        grabInto(statusScene, statusShot, themeName + "-status.png")
        grabInto(successScene, successShot, themeName + "-success.png")
        grabInto(shiftScene, shiftShot, themeName + "-shift.png")
        grabInto(popupsScene, popupsShot, themeName + "-popups.png")
        const picture = grabImage(board)
        picture.save(screenshotDir + "/ui-kit-gallery-" + themeName + ".png")
        return picture
    }

    function test_gallery_data() {
        return [
            { tag: "dark", theme: "dark" },
            { tag: "light", theme: "light" }
        ]
    }

    // The tinted icon pixel proves the graphical effects rendered: untinted, it is red.
    function test_gallery(data) {
        openOverlays()
        const picture = saveGallery(data.theme)
        const icon = tintProbe.children[0].children[0]
        const point = icon.mapToItem(board, icon.width / 2, 3)
        const pixel = picture.pixel(Math.round(point.x), Math.round(point.y))
        const brand = Qt.color(Theme.colorBrand)
        verify(Math.abs(pixel.r - brand.r) < 0.05 && Math.abs(pixel.g - brand.g) < 0.05
               && Math.abs(pixel.b - brand.b) < 0.05,
               "tinted pixel " + pixel + " should be " + brand)
    }
}

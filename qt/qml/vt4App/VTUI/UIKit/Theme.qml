pragma Singleton
import QtQuick

// The palette of the kit. `theme` picks the state; colours that differ between the
// palettes have no declared value and come from the active state only.
QtObject {
    id: root

    property string theme: "dark"
    readonly property bool isDark: theme === "dark"

    property color colorTextPrimary
    property color colorTextSecondary
    property color colorTextDisable
    property color colorTextButton: "#FFFFFF"
    property color colorTextDark: "#252525"
    property color colorTextCaption: "#9DA4AE"
    property color colorBackgroundMain
    property color colorBackgroundPrimary
    property color colorBackgroundSecondary
    property color colorBackgroundAdditive
    property color colorBackgroundFieldComment
    property color colorBackgroundCardPay
    property color colorBackgroundBasic
    property color colorBackgroundBurger
    // Fill under white text that names a kind of thing ("system" badges and buttons); dark
    // enough in both palettes for the text to read.
    property color colorBackgroundSystem
    property color colorBackgroundLight: "#9DA4AE"
    property color colorIconPrimary
    property color colorIconSecondary: "#9DA4AE"
    property color colorIconSubsidiary
    property color colorIconButton: "#FFFFFF"
    property color colorIconDisable: "#717171"
    property color colorDivider
    property color colorStrokeDark
    property color colorStrokeLight: "#9DA4AE"
    property color colorSelected: "#1A009CF3"

    readonly property color colorBrand: "#009CF3"
    readonly property color colorBrandDark: "#0579BA"
    readonly property color colorBrandNeutral: "#35B6FF"
    readonly property color colorBrandLight: "#8CD6FF"
    readonly property color colorBrandLigher: "#CAECFF"
    readonly property color colorBrandLightest: "#E3F5FF"

    readonly property color colorGreen: "#64CC64"
    readonly property color colorGreenDark: "#31AC31"
    readonly property color colorGreenNeutral: "#7AD67A"
    readonly property color colorGreenLight: "#BBECBB"
    readonly property color colorGreenLigher: "#D8F5D8"
    readonly property color colorGreenLightest: "#EFFCEF"

    readonly property color colorRed: "#EC4D74"
    readonly property color colorRedDark: "#B6002D"
    readonly property color colorRedNeutral: "#E40038"
    readonly property color colorRedLight: "#FF9DB6"
    readonly property color colorRedLigher: "#FFE0E8"
    readonly property color colorRedLightest: "#FFECF0"

    readonly property color colorOrange: "#F36E0E"
    readonly property color colorOrangeDark: "#C55300"
    readonly property color colorOrangeNeutral: "#E05E00"
    readonly property color colorOrangeLight: "#FF9B53"
    readonly property color colorOrangeLigher: "#FAE3D2"
    readonly property color colorOrangeLightest: "#FFEDDF"

    default readonly property StateGroup stateGroup: StateGroup {
        state: root.theme
        states: [
            State {
                name: "dark"
                PropertyChanges {
                    target: root
                    colorTextPrimary: "#FFFFFF"
                    colorTextSecondary: "#9DA4AE"
                    colorTextDisable: "#717171"
                    colorBackgroundMain: "#1D1D1D"
                    colorBackgroundPrimary: "#1D1D1D"
                    colorBackgroundSecondary: "#252525"
                    colorBackgroundAdditive: "#404040"
                    colorBackgroundFieldComment: "#1D1D1D"
                    colorBackgroundCardPay: "#353535"
                    colorBackgroundBasic: "#252525"
                    colorBackgroundBurger: "#404040"
                    colorBackgroundSystem: "#404040"
                    colorIconPrimary: "#FFFFFF"
                    colorIconSubsidiary: "#717171"
                    colorDivider: "#1D1D1D"
                    colorStrokeDark: "#404040"
                }
            },
            State {
                name: "light"
                PropertyChanges {
                    target: root
                    colorTextPrimary: "#404040"
                    colorTextSecondary: "#404040"
                    colorTextDisable: "#9DA4AE"
                    colorBackgroundMain: "#F2F2F2"
                    colorBackgroundPrimary: "#FFFFFF"
                    colorBackgroundSecondary: "#F2F2F2"
                    colorBackgroundAdditive: "#F2F2F2"
                    colorBackgroundFieldComment: "#EBEDF4"
                    colorBackgroundCardPay: "#EBEDF4"
                    colorBackgroundBasic: "#FFFFFF"
                    colorBackgroundBurger: "#FFFFFF"
                    colorBackgroundSystem: "#717171"
                    colorIconPrimary: "#404040"
                    colorIconSubsidiary: "#9DA4AE"
                    colorDivider: "#EBEDF4"
                    colorStrokeDark: "#EBEDF4"
                }
            }
        ]
    }
}

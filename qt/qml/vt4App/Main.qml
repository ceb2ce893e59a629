import QtQuick
import QtQuick.Window

// The main window. The page stack comes with the screens; until then the window stands alone.
Window {
    id: _app

    width: 1280
    height: 776
    visible: true
    title: "VANTARO PACKAGE V4"
    color: Theme.colorBackgroundMain
}

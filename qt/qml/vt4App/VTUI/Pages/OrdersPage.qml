import QtQuick
import vt4App

// Placeholder until the orders screens land.
IPage {
    id: root
}

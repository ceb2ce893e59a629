import QtQuick
import vt4App

// The orders whose items are all ready.
BaseOrdersPage {
    id: root

    ordersModel: appCore.orderspage.readyOrderViewModel
}

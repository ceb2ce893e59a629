import QtQuick
import vt4App

// The orders being prepared.
BaseOrdersPage {
    id: root

    ordersModel: appCore.orderspage.preparingOrderViewModel
}

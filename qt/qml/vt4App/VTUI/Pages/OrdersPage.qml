import QtQuick
import vt4App

// Every order in work.
BaseOrdersPage {
    id: root

    ordersModel: appCore.orderspage.allOrderViewModel
}

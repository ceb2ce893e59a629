#pragma once

#include "pages/ipage.h"
#include "pages/orderspage/models/filterordermodel.h"
#include "pages/orderspage/models/sqlordersviewmodel.h"

class AppEnv;

// The controller of the three order pages: all orders in work, the preparing ones and the
// ready ones, their counts for the header, and the terminal's "packaged"/"given" switches.
// Main thread.
class OrdersPage : public IPage
{
    Q_OBJECT
    Q_PROPERTY(SqlOrdersViewModel *allOrderViewModel READ allOrderViewModel CONSTANT)
    Q_PROPERTY(FilterOrderModel *preparingOrderViewModel READ preparingOrderViewModel CONSTANT)
    Q_PROPERTY(FilterOrderModel *readyOrderViewModel READ readyOrderViewModel CONSTANT)
    Q_PROPERTY(int allOrdersCount READ allOrdersCount NOTIFY allOrdersCountChanged)
    Q_PROPERTY(int preparingOrdersCount READ preparingOrdersCount NOTIFY preparingOrdersCountChanged)
    Q_PROPERTY(int readyOrdersCount READ readyOrdersCount NOTIFY readyOrdersCountChanged)
    Q_PROPERTY(bool isEnabledPackaged READ enabledPackaged NOTIFY isEnabledPackagedChanged)
    Q_PROPERTY(bool isEnabledGiven READ enabledGiven NOTIFY isEnabledGivenChanged)
public:
    // The parent is not taken: the core holds the controller by value.
    explicit OrdersPage(const AppEnv *env, QObject *parent = nullptr);

    SqlOrdersViewModel *allOrderViewModel() { return &allOrders; }
    FilterOrderModel *preparingOrderViewModel() { return &preparingOrders; }
    FilterOrderModel *readyOrderViewModel() { return &readyOrders; }
    int allOrdersCount() const { return allOrders.rowCount(); }
    int preparingOrdersCount() const { return preparingOrders.rowCount(); }
    int readyOrdersCount() const { return readyOrders.rowCount(); }
    bool enabledPackaged() const { return isEnabledPackaged; }
    bool enabledGiven() const { return isEnabledGiven; }

public Q_SLOTS:
    // An orders page became active: the cards' item models follow changes again.
    void enabled() override;
    // No orders page is active: the item models only note that they missed a change.
    void disabled() override;

Q_SIGNALS:
    void allOrdersCountChanged();
    void preparingOrdersCountChanged();
    void readyOrdersCountChanged();
    void isEnabledPackagedChanged();
    void isEnabledGivenChanged();

private:
    void readTerminalSwitches();

    const AppEnv *const env;
    bool isEnabledPackaged = false;
    bool isEnabledGiven = false;
    SqlOrdersViewModel allOrders;
    FilterOrderModel preparingOrders;
    FilterOrderModel readyOrders;
};

/*
 * Ties three order lists to one source: the preparing and ready lists are filters over allOrders,
 * so one reload feeds all three. Changes in their rows are passed on as count signals, and page
 * activity only switches the item models.
 */
#include "orderspage.h"

#include "appenv.h"
#include "services/env/configs/terminalconfig.h"

OrdersPage::OrdersPage(const AppEnv *env, QObject *)
    : IPage(nullptr), env(env), allOrders(env), preparingOrders(&allOrders), readyOrders(&allOrders)
{
    readTerminalSwitches();
    preparingOrders.filterByPreparingItemsCount();
    readyOrders.filterByReadyItemsCount();

    // The counts are read straight from rowCount, so each signal that can change the number of
    // rows must announce the matching count.
    for (const auto &[model, counted] : {std::pair<QAbstractItemModel *, void (OrdersPage::*)()>{
                                             &allOrders, &OrdersPage::allOrdersCountChanged},
                                         {&preparingOrders, &OrdersPage::preparingOrdersCountChanged},
                                         {&readyOrders, &OrdersPage::readyOrdersCountChanged}}) {
        connect(model, &QAbstractItemModel::rowsInserted, this, counted);
        connect(model, &QAbstractItemModel::rowsRemoved, this, counted);
        connect(model, &QAbstractItemModel::modelReset, this, counted);
    }

    connect(&env->terminalConfig, &PrivateEnvVariable::changed, this, [this] {
        // The switches are read before the signals go out, since bindings read them again at once.
        readTerminalSwitches();
        Q_EMIT isEnabledPackagedChanged();
        Q_EMIT isEnabledGivenChanged();
    });
}

void OrdersPage::readTerminalSwitches()
{
    const TermianlConfig terminal = env->terminalConfig.get();
    isEnabledPackaged = terminal.is_packaged;
    isEnabledGiven = terminal.is_given;
}

void OrdersPage::enabled()
{
    allOrders.childrenModelEnable();
}

void OrdersPage::disabled()
{
    allOrders.childrenModelDisable();
}

#include "moc_orderspage.cpp"

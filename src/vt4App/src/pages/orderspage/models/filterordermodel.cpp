/*
 * Shows the source's orders filtered by three counts per row; before a mode is chosen every row
 * passes, and choosing one mode ends the other.
 */
#include "filterordermodel.h"

#include "pages/orderspage/models/sqlordersviewmodel.h"

FilterOrderModel::FilterOrderModel(SqlOrdersViewModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setSourceModel(source);
    setDynamicSortFilter(true);
    connect(source, &SqlOrdersViewModel::listApplied, this, &FilterOrderModel::listApplied);
}

void FilterOrderModel::filterByReadyItemsCount()
{
    isReadyMode = true;
    isPreparingMode = false;
    // The flags alone change nothing on screen: this makes filterAcceptsRow() judge the rows
    // again.
    invalidate();
}

void FilterOrderModel::filterByPreparingItemsCount()
{
    isReadyMode = false;
    isPreparingMode = true;
    invalidate();
}

bool FilterOrderModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0);
    const int ready = index.data(SqlOrdersViewModel::ItemCountReadyRole).toInt();
    const int preparing = index.data(SqlOrdersViewModel::ItemCountPreparingRole).toInt();
    const int count = index.data(SqlOrdersViewModel::ItemCountRole).toInt();
    // An order with no counted items passes here too, since 0 == 0.
    const bool readyOk = !isReadyMode || ready == count;
    // With count 3, ready 1 passes, as does ready 0 with preparing 1; ready 3 passes only if
    // preparing is above 0.
    const bool preparingOk = !isPreparingMode || (ready > 0 && ready != count) || preparing > 0;
    return readyOk && preparingOk;
}

#include "moc_filterordermodel.cpp"

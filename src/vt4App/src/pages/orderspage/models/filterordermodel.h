#pragma once

#include <QSortFilterProxyModel>

class SqlOrdersViewModel;

// The orders list split by the state of the orders' items. Ready mode keeps orders whose
// counted items are all ready; preparing mode keeps orders with some but not all items ready,
// or with an item being prepared. Rows keep the source order.
class FilterOrderModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit FilterOrderModel(SqlOrdersViewModel *source, QObject *parent = nullptr);

public Q_SLOTS:
    void filterByReadyItemsCount();
    void filterByPreparingItemsCount();

Q_SIGNALS:
    // The source's listApplied(): this model has followed the new list too.
    void listApplied();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool isReadyMode = false;
    bool isPreparingMode = false;
};

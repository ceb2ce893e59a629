#pragma once

#include "pages/orderspage/models/abstractviewmodelv2.h"
#include "pages/orderspage/models/sqlorder.h"

#include <QHash>
#include <QString>

class SqlOrderItemsModel;

// The orders in work of the current general shift, oldest first, with their item counts:
// orders not deleted, not "given", with at least one live item in work in a live receipt;
// only paid ones unless the terminal shows unpaid orders; with departments configured, only
// orders with an item in one of them (the counts still cover all items). Reloads when
// "receipt_item" or "order" change and when the general shift changes.
//
// Each listed order has an item model, made on the main thread when a view first asks for
// its itemModelRole; it stays the same object while the order is listed and is deleted once
// the order leaves the list.
class SqlOrdersViewModel : public AbstractViewModelV2<SqlOrder>
{
    Q_OBJECT
public:
    enum Roles {
        UuidRole = Qt::UserRole + 1,
        NumberRole,
        CreatedAtRole,
        TableNameRole,
        HallNameRole,
        UserFirstNameRole,
        UserLastNameRole,
        StatusNameRole,
        ItemCountRole,
        ItemCountReadyRole,
        ItemCountPreparingRole,
        CanFinishRole,
        ItemModelRole,
    };

    explicit SqlOrdersViewModel(const AppEnv *env, QObject *parent = nullptr);
    ~SqlOrdersViewModel() override;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The item model of a listed order, made on first use. Main thread.
    SqlOrderItemsModel *createModel(const QString &orderUuid);
    // Switches every item model's change handling on (each that missed a change reloads
    // once) or off; models made meanwhile follow.
    void childrenModelEnable();
    void childrenModelDisable();

    // The item model already made for an order, or null.
    SqlOrderItemsModel *cachedModel(const QString &orderUuid) const { return itemModels.value(orderUuid); }

Q_SIGNALS:
    // A new list has been applied: its structural and data signals, and those of the models
    // built on this one, have all gone out. Main thread.
    void listApplied();

protected:
    QFuture<QList<SqlOrder>> templateUpdate() override;
    void rowsApplied() override;

private:
    void dropUnlistedItemModels();

    QHash<QString, SqlOrderItemsModel *> itemModels;
    bool childrenEnabled = true;
};

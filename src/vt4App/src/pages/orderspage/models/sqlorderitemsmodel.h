#pragma once

#include "pages/orderspage/models/abstractviewmodelv2.h"
#include "pages/orderspage/models/sqlorderitem.h"

#include <QHash>
#include <QString>

// The items in work of one order, shown inside its card. Loads when made and reloads when
// "order", "receipt_item" or "receipt" change. The terminal decides whether equal simple items
// of one menu entry are summed into one line.
class SqlOrderItemsModel : public AbstractViewModelV2<SqlOrderItem>
{
    Q_OBJECT
public:
    enum Roles {
        UuidRole = Qt::UserRole + 1,
        QuantityRole,
        CreatedAtRole,
        MenuNameRole,
        DepartmentColorRole,
        StatusRole,
        MeasurementRole,
        CommentRole,
    };

    SqlOrderItemsModel(const AppEnv *env, QString orderUuid, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString orderUuid() const { return m_orderUuid; }

protected:
    QFuture<QList<SqlOrderItem>> templateUpdate() override;

private:
    const QString m_orderUuid;
};

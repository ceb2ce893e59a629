#pragma once

#include "entities/discount.h"
#include "models/entitylistmodel.h"

// Every discount programme, soft-deleted ones included, in id order. The discount flows find
// a discount by id on pool threads; the two discount views filter it.
class DiscountModel : public EntityListModel<Rows<Discount>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        TypeRole,
        NameRole,
        PercentRole,
        SumRole,
        DescriptionRole,
        EntityRole,
        EntityIoTypeRole,
        CalcTypeRole,
        ForEntityRole,
        IsActiveRole,
        IsDefaultRole,
        IsStepsRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
        ScheduleRole,
    };

    explicit DiscountModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    Discount byId(int id) const;
    Discount at(int row) const;
    int indexOf(const int &id) const;

    // Empty the list / append one record, telling views (queued to the model's thread when
    // called elsewhere).
    void clearModel();
    void insertToModel(const Discount *discount);

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted discounts that no receipt, receipt item or step names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Discount &discount, int role) const override;
};

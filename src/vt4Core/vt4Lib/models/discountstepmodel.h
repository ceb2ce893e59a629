#pragma once

#include "entities/discountstep.h"
#include "models/entitylistmodel.h"

#include <QList>

// Every step of the stepped discounts, in id order.
class DiscountStepModel : public EntityListModel<Rows<DiscountStep>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        DiscountIdRole,
        StepRole,
        PercentRole,
        UpAmountRole,
        CreatedAtRole,
        UpdatedAtRole,
    };

    explicit DiscountStepModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    DiscountStep byId(int id) const;
    DiscountStep at(int row) const;
    int indexOf(const int &id) const;
    // The steps of one discount in row order (by id, not by step).
    QList<DiscountStep> byDiscountId(int discountId) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const DiscountStep &step, int role) const override;
};

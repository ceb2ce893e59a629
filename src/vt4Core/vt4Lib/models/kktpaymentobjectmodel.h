#pragma once

#include "entities/kktpaymentobject.h"
#include "models/entitylistmodel.h"

// The fiscal payment-object codes, one per id in ascending id order (a later row with the
// same id wins). Roles are answered by number only. A failed load is logged and also fails
// the returned future; there is nothing to purge.
class KktPaymentObjectModel : public EntityListModel<Rows<KktPaymentObject, &KktPaymentObject::id>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        SystemCodeRole,
        SystemNameRole,
        NameRole,
        CreatedAtRole,
        UpdatedAtRole,
    };

    explicit KktPaymentObjectModel(QObject *parent = nullptr);

    KktPaymentObject byId(int id) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const KktPaymentObject &object, int role) const override;
};

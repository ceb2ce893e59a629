#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptitemstatusat.h"

#include <QUuid>

VT_REFLECTIVE_ENTITY_IMPL(Receipt, false)
VT_REFLECTIVE_ENTITY_IMPL(ReceiptItem, false)
VT_REFLECTIVE_ENTITY_IMPL(ReceiptItemStatusAt, false)
VT_REFLECTIVE_ENTITY_IMPL(ReceiptItemRecipeChange, false)

bool Receipt::deepEqual(const Receipt &other) const
{
    // created_at is an own property here and is compared with the others.
    return uuid == other.uuid && mapping().propertiesEqual(this, &other, "updated_at");
}

bool ReceiptItem::deepEqual(const ReceiptItem &other) const
{
    return uuid == other.uuid && created_at == other.created_at && mapping().propertiesEqual(this, &other);
}

bool ReceiptItemRecipeChange::deepEqual(const ReceiptItemRecipeChange &other) const
{
    return uuid == other.uuid && mapping().propertiesEqual(this, &other, "updated_at");
}

QString ReceiptItemStatusAt::uuidFor(const QString &receiptItemUuid)
{
    // A name-based uuid under a namespace of this record kind's own.
    static const QUuid kNamespace(QStringLiteral("4f7b2c9e-1d3a-4e86-9b5f-6a0c8d2e7f31"));
    return QUuid::createUuidV5(kNamespace, receiptItemUuid).toString(QUuid::WithoutBraces);
}

#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptitemstatusat.h"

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

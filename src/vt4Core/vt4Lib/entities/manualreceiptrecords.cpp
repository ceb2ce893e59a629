/*
 * Expands the reflective implementation for manual receipts, their items and clients.
 */
#include "entities/client.h"
#include "entities/receiptmanual.h"
#include "entities/receiptmanualitem.h"

VT_REFLECTIVE_ENTITY_IMPL(ReceiptManual, true)
VT_REFLECTIVE_ENTITY_IMPL(ReceiptManualItem, true)
VT_REFLECTIVE_ENTITY_IMPL(Client, false)

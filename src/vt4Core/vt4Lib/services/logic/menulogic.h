#pragma once

#include "entities/kktpaymentobject.h"
#include "entities/menu.h"
#include "entities/nomenclature.h"

#include <QFuture>
#include <QString>

// Reads of one menu position, keyed by its id, and the modifier-group rules that apply to it.
class MenuLogic
{
public:
    explicit MenuLogic(int id) : m_id(id) {}

    QFuture<Menu> menu();
    // Any position of the nomenclature; the key is not used.
    QFuture<Menu> byNomenclature(int nomenclatureId);
    QFuture<Nomenclature> nomenclature();
    QFuture<KktPaymentObject> kktPaymentObject();
    // Comma-separated ids of the modifier groups that apply to the position as if it belonged
    // to the category; one entry per including rule; empty when none applies.
    QFuture<QString> groupsRecipeChange(int categoryId);
    // Whether the position's nomenclature has a recipe and some modifier group applies.
    QFuture<bool> isMod(int categoryId);

private:
    int m_id;
};

#pragma once

#include "entities/menu.h"
#include "entities/nomenclature.h"
#include "flows/ichangereceiptitem.h"

#include <QJsonObject>

class RecipeChangeModel;
class RecipeChangeToModel;

// Adds one line of a menu position (with its modifiers) to the current order: into the order's
// receipt for the position's legal entity and taxation, with the order's discounts spread again;
// a draught position books its volume on the keg.
class CreateReceiptItemFlow : public IChangeReceiptItem
{
public:
    CreateReceiptItemFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    Receipt createReceipt(const QString &taxation, const QString &legalEntityUuid, qint64 now);
    ReceiptItem createItem(const QString &receiptUuid, const Menu &menu, const Nomenclature &nomenclature, qint64 now);
    QList<ReceiptItemRecipeChange> onModifier(ReceiptItem &line, qint64 now) const;

    int m_id;
    bool m_isMod;
    QString m_markcode;
    double m_qty;
    int m_recipeId;
    QJsonObject m_modItems;
    QString m_kegUuid;
    int m_freePrice;
    QString m_itemUuid;
    QString m_rrStatus;
    QString m_rrDescription;
    RecipeChangeModel *m_recipeChangeModel;
    RecipeChangeToModel *m_recipeChangeToModel;
};

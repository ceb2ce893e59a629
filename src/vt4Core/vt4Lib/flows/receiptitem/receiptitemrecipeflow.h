#pragma once

#include "entities/recipechangeto.h"
#include "flows/ichangereceiptitem.h"

#include <QJsonObject>

// Sets the whole modifier set of one line (chosen options with counts, removed ingredients):
// unchanged modifiers stay, changed counts are repriced, new ones are made and those no longer
// sent are soft-deleted; the repriced line leaves work so the kitchen gets it again.
class ReceiptItemRecipeFlow : public IChangeReceiptItem
{
public:
    ReceiptItemRecipeFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // The first live option record of `option` (empty uuid when none).
    static ReceiptItemRecipeChange checkQuantityExistRecipeChange(const RecipeChangeTo &option,
                                                                  const QList<ReceiptItemRecipeChange> &live);
    // The first live removal of the ingredient `nomenclatureUuid` out of `recipeUuid` (empty
    // uuid when none).
    static ReceiptItemRecipeChange checkExistRemovedRecipeChange(const QString &nomenclatureUuid,
                                                                 const QString &recipeUuid,
                                                                 const QList<ReceiptItemRecipeChange> &live);
    // The live records that no record of `result` matches, each soft-deleted at `now`.
    static QList<ReceiptItemRecipeChange> unCheckedListRecipe(const QList<ReceiptItemRecipeChange> &result,
                                                              const QList<ReceiptItemRecipeChange> &live, qint64 now);

private:
    QString m_itemUuid;
    QJsonObject m_modItems;
};

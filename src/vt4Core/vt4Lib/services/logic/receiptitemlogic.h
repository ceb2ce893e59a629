#pragma once

#include "entities/kegaction.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of one receipt line (keyed by the line's uuid).
class ReceiptItemLogic
{
public:
    explicit ReceiptItemLogic(const QString &uuid);

    // A return line (deleted ones too) that takes back the line `uuid`; the key is not used.
    QFuture<ReceiptItem> byReturnItem(const QString &uuid) const;
    // The line, soft-deleted or not.
    QFuture<ReceiptItem> item() const;
    // The lines (soft-deleted too) with these uuids, each once; the key is not used.
    QFuture<QList<ReceiptItem>> listByUuids(const QList<QString> &uuids) const;
    QFuture<KegAction> kegAction() const;
    // The line's sale action that still counts on its keg (not soft-deleted).
    QFuture<KegAction> liveKegAction() const;
    // The line's live modifiers.
    QFuture<QList<ReceiptItemRecipeChange>> receiptItemRecipeChanges() const;
    // Whether the mark code sits on a live sold line that no live return line takes back.
    QFuture<bool> isContainsCode(const QString &markcode) const;
    QFuture<int> nomenclatureId() const;

private:
    QString m_uuid;
};

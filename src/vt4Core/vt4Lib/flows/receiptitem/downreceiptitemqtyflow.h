#pragma once

#include "flows/ichangereceiptitem.h"

#include <QJsonArray>

// Lowers the count of a counted position (one line of quantity 1 per unit) by soft-deleting
// lines, those not yet in work first; each removed line carries the write-off reason, so the
// kitchen gets a cancel ticket for it.
class DownReceiptItemQtyFlow : public IChangeReceiptItem
{
public:
    DownReceiptItemQtyFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // Copies of `count` lines to remove, lines not in work before lines in work, each in the
    // given order, stamped with `reasonUuid` and `now`.
    static QList<ReceiptItem> collectItemsToDelete(const QList<ReceiptItem> &items, int count, qint64 now,
                                                   const QString &reasonUuid);

private:
    QString m_reasonUuid;
    double m_qty;
    QJsonArray m_uuids;
};

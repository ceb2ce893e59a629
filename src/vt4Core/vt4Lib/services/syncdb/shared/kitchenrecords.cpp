#include "services/syncdb/shared/kitchenrecords.h"

#include "entities/receiptitemstatusat.h"
#include "models/syncmodel.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The record that stays of a line's records: one made elsewhere rather than the ready step's
// own, then the earliest, then the smaller id, so that every terminal keeps the same one.
bool staysBefore(const ReceiptItemStatusAt &a, const ReceiptItemStatusAt &b)
{
    const bool aOwn = a.uuid == ReceiptItemStatusAt::uuidFor(a.receipt_item_uuid);
    const bool bOwn = b.uuid == ReceiptItemStatusAt::uuidFor(b.receipt_item_uuid);
    if (aOwn != bOwn)
        return !aOwn;
    if (a.created_at != b.created_at)
        return a.created_at < b.created_at;
    return a.uuid < b.uuid;
}

} // namespace

void KitchenRecords::foldLinesOf(const QJsonArray &rows, SyncModel *journal)
{
    QJsonArray uuids;
    for (const QJsonValue &row : rows) {
        const QJsonValue uuid = row.toObject().value(QStringLiteral("uuid"));
        if (uuid.isString() && !uuid.toString().isEmpty())
            uuids.append(uuid);
    }
    if (uuids.isEmpty())
        return;
    // The live records of every line of the rows that has more than one, line by line; each
    // step one pass over the table (no index on the line), however many rows came.
    SqlStatement read(QStringLiteral(
        "WITH batch(line) AS (SELECT receipt_item_uuid FROM receipt_item_status_at"
        " WHERE uuid IN (SELECT value FROM json_each(?))),"
        " doubled(line) AS (SELECT receipt_item_uuid FROM receipt_item_status_at WHERE deleted_at IS NULL"
        " AND receipt_item_uuid IN (SELECT line FROM batch) GROUP BY receipt_item_uuid HAVING count(*) > 1)"
        " SELECT * FROM receipt_item_status_at WHERE deleted_at IS NULL"
        " AND receipt_item_uuid IN (SELECT line FROM doubled) ORDER BY receipt_item_uuid"));
    read.bindUtf8(0, QJsonDocument(uuids).toJson(QJsonDocument::Compact));
    QList<QList<ReceiptItemStatusAt>> lines;
    while (read.next()) {
        ReceiptItemStatusAt record;
        record.fromRow(read.row());
        if (lines.isEmpty() || lines.last().first().receipt_item_uuid != record.receipt_item_uuid)
            lines.append(QList<ReceiptItemStatusAt>());
        lines.last().append(record);
    }
    if (lines.isEmpty())
        return;

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<ReceiptItemStatusAt> changed;
    for (QList<ReceiptItemStatusAt> &records : lines) {
        std::sort(records.begin(), records.end(), staysBefore);
        ReceiptItemStatusAt kept = records.first();
        bool taken = false;
        for (qsizetype i = 1; i < records.size(); ++i) {
            ReceiptItemStatusAt gone = records.at(i);
            if (kept.preparing_at == 0 && gone.preparing_at != 0) {
                kept.preparing_at = gone.preparing_at;
                kept.mark("preparing_at");
                taken = true;
            }
            if (kept.ready_at == 0 && gone.ready_at != 0) {
                kept.ready_at = gone.ready_at;
                kept.mark("ready_at");
                taken = true;
            }
            gone.deleted_at = now;
            gone.updated_at = std::max(now, gone.updated_at);
            gone.mark({"deleted_at", "updated_at"});
            changed.append(gone);
        }
        if (taken) {
            kept.updated_at = std::max(now, kept.updated_at);
            kept.mark("updated_at");
            changed.append(kept);
        }
        LOG_INFO(QStringLiteral("[SYNC] op=foldKitchenTimes line=%1 kept=%2 removed=%3")
                     .arg(kept.receipt_item_uuid, kept.uuid)
                     .arg(records.size() - 1));
    }
    journal->store(changed).waitForFinished();
}

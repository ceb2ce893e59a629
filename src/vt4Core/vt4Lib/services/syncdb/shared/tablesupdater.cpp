/*
 * Turns rows received as JSON into writes on the local tables, with the INSERT built from the
 * columns the local schema reports. updateTable() maps the table name, reads the columns and
 * prepares one statement for all the rows. For a table with a uuid column, RecordMerge is asked
 * about each row first and may change it or drop it. The rows, the saved state of partial records
 * and the version notes are committed together or not at all.
 */
#include "services/syncdb/shared/tablesupdater.h"
#include "services/syncdb/shared/changebases.h"

#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/recordmerge.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDebug>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace {

// A name left out of this list maps to an empty local name, and updateTable() then skips its rows
// with a log line and no exception.
const char *const kTables[] = {
    "config", "user_general", "client", "shift", "shift_amount", "shift_transaction", "finance_category",
    "menu_category", "menu", "department", "discount", "discount_step", "order", "receipt", "order_status",
    "receipt_item", "receipt_fiscal", "payment_type", "receipt_payment", "hall", "table", "barcode",
    "legal_entity", "kkt", "printer", "acquiring", "scanner", "kkt_payment_object", "recipe_change",
    "recipe_change_to", "recipe_change_to_size", "recipe_size", "recipe_item", "recipe", "scale", "nomenclature",
    "receipt_item_recipe_change", "recipe_change_group", "recipe_change_group_rule", "tap", "keg", "keg_action",
    "order_screen_app", "promo_image", "warehouse", "warehouse_remaining", "warehouse_writeoff_reason",
    "nomenclature_category", "nomenclature_packaging",
};

bool isUpsertTable(const QString &table)
{
    return table == Order::staticTableName || table == Receipt::staticTableName
        || table == ReceiptItem::staticTableName || table == ReceiptItemRecipeChange::staticTableName;
}

// Column names come from the local schema; a name that is not a plain identifier (which the
// schema does not hold) is quoted rather than trusted.
QString columnName(const QString &column)
{
    // The first character that is neither a letter, a digit nor an underscore makes the whole name
    // quoted, with inner quotes doubled: a"b becomes "a""b".
    for (const QChar c : column) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return QLatin1Char('"') + QString(column).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    }
    return column;
}

} // namespace

TablesUpdater::TablesUpdater()
{
    for (const char *name : kTables)
        m_names.insert(QLatin1String(name), QLatin1String(name));
}

QVariant TablesUpdater::boundValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // The range is tested before the cast, since converting a double outside the 64-bit range
        // is undefined. The round trip then tells whole numbers from fractions: 5.0 is bound as
        // the integer 5, 5.5 stays a double.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && double(qint64(d)) == d)
            return qint64(d);
        return d;
    }
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QVariant();
    }
}

QStringList TablesUpdater::tableColumnNames(const QString &table) const
{
    SqlStatement statement(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    statement.bind(0, table);
    QStringList columns;
    while (statement.next())
        columns.append(statement.row().text(0));
    return columns;
}

void TablesUpdater::updateTable(const QString &table, const QJsonArray &rows) const
{
    if (rows.isEmpty())
        return;
    const QString local = localTableName(table);
    if (local.isEmpty()) {
        Logger::debugInfo(QStringLiteral("[SYNCDB] op=updateTable status=skipped reason=unknown-table"),
                          "tablesupdater.cpp", "updateTable", __LINE__, 2);
        return;
    }
    const QStringList columns = tableColumnNames(local);
    if (columns.isEmpty())
        return;

    QStringList names;
    QStringList marks;
    QStringList sets;
    // Names, marks and later the bound values share the order of `columns`. For uuid, name and
    // updated_at this gives three names, three marks and, on conflict, every column set from the
    // received row, updated_at last.
    for (const QString &column : columns) {
        names.append(columnName(column));
        marks.append(QStringLiteral("?"));
        if (column != QLatin1String("updated_at"))
            sets.append(QStringLiteral("%1 = excluded.%1").arg(columnName(column)));
    }
    sets.append(QStringLiteral("updated_at = excluded.updated_at"));
    QString sql = QStringLiteral("INSERT INTO `%1` (%2) VALUES (%3)")
                      .arg(local, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    const bool upsert = isUpsertTable(local) && columns.contains(QLatin1String("uuid"))
        && columns.contains(QLatin1String("updated_at"));
    // Which row stands is decided by the terminals' one rule (RecordMerge) before the write.
    if (upsert)
        sql += QStringLiteral(" ON CONFLICT(uuid) DO UPDATE SET %1").arg(sets.join(QStringLiteral(", ")));

    try {
        // Declared first so that it is destroyed last: when a row throws, the statement and the
        // helpers are gone before the transaction ends.
        SqlTransaction transaction;
        // The notes of the records' versions go several to a statement, before the commit.
        ChangeBases::Batch notes;
        // A record first written hollow is completed by its row.
        PartialRecords partial(local, columns);
        RecordMerge merge(local, partial);
        const bool keyed = columns.contains(QLatin1String("uuid"));
        SqlStatement statement(sql);
        for (const QJsonValue &value : rows) {
            const QJsonObject given = value.toObject();
            bool isNew = false;
            // Without a uuid column a row is written as given; otherwise an empty result means
            // that nothing is to be written for it.
            const std::optional<QJsonObject> row = keyed ? merge.toWrite(given, upsert, &isNew) : given;
            if (!row)
                continue;
            // A column the row has no key for reads as undefined and is bound as NULL, so values
            // of the previous row do not linger in the reused statement.
            for (int i = 0; i < columns.size(); ++i)
                statement.bind(i, boundValue(row->value(columns.at(i))));
            statement.exec();
            statement.reset();
            if (isNew)
                merge.createdWhole(given.value(QStringLiteral("uuid")).toString(), given);
        }
        // Both steps come before the commit, so that what they write stands or falls with the
        // rows.
        partial.save();
        notes.flush();
        transaction.commit();
    } catch (const AppException &e) {
        QString text;
        QDebug(&text) << "[SYNCDB] op=updateTable status=error msg=" << e.message() << " desc=" << logDescription(e);
        Logger::debugInfo(text.trimmed(), "tablesupdater.cpp", "updateTable", __LINE__, 3);
        throw AppException();
    }
}

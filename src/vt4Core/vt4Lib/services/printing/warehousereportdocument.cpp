/*
 * Lays a stock list out from JSON as a title, a line, one table row per item and a closing line.
 * Missing or mistyped values fall back to empty text or 0 through the QJsonValue conversions, and
 * an empty item list still adds a table, without rows.
 */
#include "warehousereportdocument.h"

#include "appenv.h"

#include <QJsonArray>

namespace Printing {

WarehouseReportDocument::WarehouseReportDocument(const AppEnv *env, const QJsonObject &report)
    : AbstractPrintableDocument(DocType::XReport, env->currency.get()), m_report(report)
{
}

QFuture<void> WarehouseReportDocument::init()
{
    primitives << new Text(m_report.value(QStringLiteral("title")).toString(), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);
    QList<Table::Item> rows;
    for (const QJsonValue &value : m_report.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        const QString name = item.value(QStringLiteral("name")).toString();
        const QString category = item.value(QStringLiteral("categoryName")).toString();
        // Milk, Dairy, 1.5 and l give "Milk (Dairy)" and "1.5 l". Both values go into one arg()
        // call, so a "%2" inside a name is printed and not replaced.
        rows << Table::Item(category.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, category),
                            QStringLiteral("%1 %2").arg(QString::number(item.value(QStringLiteral("quantity")).toDouble()),
                                                        item.value(QStringLiteral("measurement")).toString()));
    }
    primitives << new Table(Table::Cascade, rows);
    primitives << new Primitive(PrimitiveType::Line);
    return QtFuture::makeReadyFuture();
}

} // namespace Printing

/*
 * Builds a department's kitchen ticket, for new or cancelled dishes, from an order copied at
 * construction. groupItems() first totals the lines that may be merged; init() then walks the
 * lines in order and uses those totals both as quantities and as a record of which groups are
 * still to be printed. Recipe, changes and comment hang under their dish as child rows. No prices
 * are printed.
 */
#include "manufactorycheckdocument.h"

#include "appenv.h"
#include "printing/printingexception.h"

#include <QLocale>

namespace Printing {

// The order and its items are copied, so later changes to the caller's order object do not reach
// the ticket. env is only used here, for the currency, and must not be null.
ManufactoryCheckDocument::ManufactoryCheckDocument(const AppEnv *env, const PrintOrder &order, int departmentId,
                                                   const QString &departmentName, bool cancel)
    : AbstractPrintableDocument(DocType::Department, env->currency.get()), m_order(order),
      m_departmentName(departmentName), m_items(order.getItems()), m_cancel(cancel)
{
    // The inherited field has the same name as the parameter, hence the explicit this.
    this->departmentId = departmentId;
}

QMap<QString, double> ManufactoryCheckDocument::groupItems() const
{
    // Summed as doubles: two half portions make one.
    QMap<QString, double> groups;
    for (const PrintReceiptItem &item : m_items) {
        // operator[] starts a new name at 0.0, so the first line of a group needs no special case.
        // Lines that may not be merged are left out and keep their own quantity in init().
        if (item.isGroup())
            groups[item.fullName()] += item.quantity();
    }
    return groups;
}

QFuture<void> ManufactoryCheckDocument::init()
{
    // The failure is delivered through the future rather than thrown from the call, and before a
    // single primitive has been added.
    if (m_items.isEmpty())
        return QtFuture::makeExceptionalFuture(PrintingException(PrintingException::NoItemsToPrint));

    const QString heading = m_cancel ? QStringLiteral("Отмена блюда ") : QStringLiteral("ЗАКАЗ ");
    // Both values go into one arg() call, so a "%" sequence in the department name is not taken
    // for a placeholder.
    primitives << new Text(QStringLiteral(" %1 \"%2\"").arg(heading, m_departmentName.toUpper()), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);
    primitives << new Text(QStringLiteral("ЗАКАЗ #") + m_order.orderNumber());
    primitives << new Text(QStringLiteral("%1: %2").arg(m_order.userRolename(), m_order.userFullname()));
    primitives << new Text(QStringLiteral("Открыт: ")
                           + formatDate(static_cast<unsigned long long>(m_order.createdAt()),
                                        QStringLiteral("dd.MM.yyyy hh:mm")));
    primitives << new Text(QStringLiteral("Напечатан: ")
                           + formatDate(QVariant(QStringLiteral("now")), QStringLiteral("dd.MM.yyyy hh:mm")));
    // The hall is printed only along with a table; an order without a table name shows neither.
    if (!m_order.tableName().isEmpty()) {
        primitives << new Text(QStringLiteral("Зал: ") + m_order.hallName());
        primitives << new Text(QStringLiteral("Стол: ") + m_order.tableName());
    }
    primitives << new Primitive(PrimitiveType::Line);

    // A working copy: entries are removed as their groups are printed. With lines A 0.5, B 1, A
    // 0.5, where A may be merged, the first A prints 1 and is removed, B prints 1, and the second
    // A is skipped.
    QMap<QString, double> groups = groupItems();
    QList<Table::Item> rows;
    for (const PrintReceiptItem &item : m_items) {
        const bool grouped = item.isGroup();
        // A merged group prints once, at its first line, with the group's total.
        if (grouped && !groups.contains(item.fullName()))
            continue;
        const double quantity = grouped ? groups.value(item.fullName()) : item.quantity();
        // Six significant digits hide the noise of summing doubles: 0.1 + 0.2 prints as 0.3, and
        // 1.0 as 1. The C locale keeps the decimal point whatever the system settings. Child rows
        // below come from the first line of a merged group.
        Table::Item row(item.menuName(), QStringLiteral("%1 %2").arg(QLocale::c().toString(quantity, 'g', 6),
                                                                     item.measurement()));
        if (!item.recipeName().isEmpty())
            row.children << Table::Item(QStringLiteral("(%1)").arg(item.recipeName()), QString());
        for (const PrintRecipeChange &change : item.listRecipe()) {
            // The type is tested before the removal flag, so a "change" entry gets "*" even if it
            // is also marked as removed.
            const QString sign = change.type == QLatin1String("change") ? QStringLiteral("*")
                : change.isRemoved                                      ? QStringLiteral("-")
                                                                        : QStringLiteral("+");
            // A removed ingredient is listed by name with no quantity.
            row.children << Table::Item(QStringLiteral("%1 %2").arg(sign, change.nomenclatureName),
                                        change.isRemoved ? QString() : formatQty(change.quantity, true));
        }
        if (!item.comment().isEmpty())
            row.children << Table::Item(QStringLiteral("- ") + item.comment(), QString());
        rows << row;
        // Must come after the quantity has been read above; from here on, further lines with this
        // name are skipped.
        if (grouped)
            groups.remove(item.fullName());
    }
    primitives << new Table(Table::Cascade, rows);
    primitives << new Text(QString(), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);
    if (!m_order.comment().isEmpty())
        primitives << new Text(QStringLiteral("Комментарий к заказу: ") + m_order.comment());
    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    return QtFuture::makeReadyFuture();
}

} // namespace Printing

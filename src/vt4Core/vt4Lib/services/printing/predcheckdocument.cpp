/*
 * Lays out the preliminary bill of an order on a pool thread. init() starts layout(), which first
 * loads the order by its uuid and waits for it, then appends logo, heading, order data, item rows,
 * totals, the optional address, Wi-Fi and comment, and last the tips block. One pass over the
 * items produces both the rows and the three running sums, so the totals and the tips link, which
 * needs the amount to pay, have to follow it.
 */
#include "predcheckdocument.h"

#include "appenv.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/printconfig.h"
#include "services/env/configs/tipsconfig.h"
#include "services/printing/labeltipfactory.h"
#include "shared/appexception.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

namespace Printing {

namespace {

const QString datePattern = QStringLiteral("dd.MM.yyyy hh:mm");

// A stored logo without the data-URI marker is bare Base64: give it the prefix the image
// primitive expects.
QByteArray imageData(const QString &stored)
{
    QByteArray data = stored.toUtf8();
    // The comma is not in the Base64 alphabet, so bare Base64 cannot match the marker by chance.
    if (!data.contains("base64,"))
        data.prepend("data:image;base64,");
    return data;
}

} // namespace

// Only the uuid is stored here; the order is loaded in layout(). env must be non-null and stay
// alive until the layout has finished.
PredCheckDocument::PredCheckDocument(QString orderUuid, const AppEnv *env)
    : AbstractPrintableDocument(DocType::Predcheck, env->currency.get()), m_env(env), m_orderUuid(std::move(orderUuid))
{
}

QFuture<void> PredCheckDocument::init()
{
    // The task captures this, so the document must live until the future finishes. An exception
    // thrown in layout() is stored in the future and surfaces when the caller waits on it.
    return QtConcurrent::run(QThreadPool::globalInstance(), [this] { layout(); });
}

void PredCheckDocument::layout()
{
    // Everything below reads m_order, so loading has to finish first. waitForFinished() rethrows a
    // failure stored in the future, which ends the layout before anything is added.
    m_order.init(m_orderUuid).waitForFinished();

    const PointConfig point = m_env->pointConfig.get();
    const CommonConfig common = m_env->commonConfig.get();
    // The point's own logo takes precedence over the common one; with neither set, the bill starts
    // with the heading.
    if (!point.receipt_image_base64.isEmpty())
        primitives << new Image(imageData(point.receipt_image_base64), 300, 300, Qt::AlignCenter);
    else if (!common.receipt_image_base64.isEmpty())
        primitives << new Image(imageData(common.receipt_image_base64), 300, 300, Qt::AlignCenter);

    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    primitives << new Text(QStringLiteral("Предварительный счёт"), Qt::AlignCenter, true, true);
    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);

    QList<Table::Item> header{
        {QStringLiteral("Номер заказа"), m_order.orderNumber()},
        {m_order.userRolename(), m_order.userFullname()},
        {QStringLiteral("Заказ открыт"), formatDate(static_cast<unsigned long long>(m_order.createdAt()), datePattern)},
        {QStringLiteral("Чек напечатан"), formatDate(QVariant(QStringLiteral("now")), datePattern)},
    };
    // The hall name serves as the caption and the table as its value.
    if (!m_order.tableName().isEmpty())
        header << Table::Item(m_order.hallName(), m_order.tableName());
    primitives << new Table(Table::Inline, header);
    primitives << new Primitive(PrimitiveType::Line);

    const QString nothing = QCoreApplication::translate("Printing::PredCheckDocument", "Нет элементов для печати");
    const QList<PrintReceiptItem> items = m_order.getItems();
    // Covers an order without lines; one whose lines are all deleted is caught after the loop. In
    // both cases the heading and order data are already in primitives when the exception leaves.
    if (items.isEmpty())
        throw TextException(nothing, QString());

    int toPay = 0;
    int discount = 0;
    int withoutDiscount = 0;
    QList<Table::Item> lines;
    for (const PrintReceiptItem &item : items) {
        // A non-zero deletion time marks a removed line: it gets no row and enters none of the
        // sums.
        if (item.deletedAt() != 0)
            continue;
        const QList<PrintRecipeChange> changes = item.listRecipe();
        // The cost of recipe changes is gathered first because the dish's row shows its price
        // without them, while each change gets a child row with its own amount.
        int changeSum = 0;
        for (const PrintRecipeChange &change : changes)
            changeSum += change.total;
        // The line total already contains its changes, so they are not added to the amount to pay
        // again.
        toPay += item.total();
        discount += item.discount();
        // Uses menu and recipe prices before discount. The running sum is cut to whole minor units
        // after each line: two lines of 0.5 at 101 give 50, then 100.
        withoutDiscount = int(withoutDiscount + double(item.menuPrice() + item.recipePrice()) * item.quantity());

        const QString unit = item.isBulk() ? item.measurement() : QString();
        const QString recipe = item.recipeName().isEmpty() ? QString() : QStringLiteral(", %1").arg(item.recipeName());
        // A line of quantity 0 shows its price rather than a division by zero.
        const int unitPrice =
            item.quantity() == 0 ? item.price() : int(item.price() - double(changeSum) / item.quantity());
        Table::Item row(QStringLiteral("%1 %2").arg(item.menuName(), recipe),
                        QStringLiteral("%1 %2 x %3 = %4")
                            .arg(QString::number(item.quantity()), unit, formatMoney(unitPrice),
                                 formatMoney(item.total() - changeSum)));
        for (const PrintRecipeChange &change : changes) {
            const QString sign = change.type == QLatin1String("change") ? QStringLiteral("*")
                : change.isRemoved                                      ? QStringLiteral("-")
                                                                        : QStringLiteral("+");
            row.children << Table::Item(
                QStringLiteral("%1 %2").arg(sign, change.nomenclatureName),
                QStringLiteral("%1 %2 x %3 = %4")
                    .arg(change.isRemoved ? QString() : formatQty(change.quantity, true), unit,
                         change.isRemoved ? QString() : formatMoney(change.price), formatMoney(change.total)));
            // Takes the base price, not the change's total, to stay on the same before-discount
            // footing as the dish.
            withoutDiscount += change.basePrice * change.quantity;
        }
        lines << row;
    }
    // Reached with items present but all of them deleted.
    if (lines.isEmpty())
        throw TextException(nothing, QString());
    primitives << new Table(Table::Cascade, lines);
    primitives << new Primitive(PrimitiveType::Line);

    // The three totals are summed independently rather than derived from one another, so rounding
    // may leave them a unit or so apart.
    QList<Table::Item> totals{{QStringLiteral("Итого без скидки:"), formatMoney(withoutDiscount)}};
    if (discount != 0)
        totals << Table::Item(QStringLiteral("Скидка:"), formatMoney(discount));
    totals << Table::Item(QStringLiteral("К оплате:"), formatMoney(toPay));
    primitives << new Table(Table::Inline, totals);

    const PrintConfig print = m_env->printConfig.get();
    // One separator serves both optional lines and is left out when neither is enabled.
    if (print.is_print_point_address || print.is_print_wifi)
        primitives << new Primitive(PrimitiveType::Line);
    if (print.is_print_point_address)
        primitives << new Text(point.address, Qt::AlignCenter);
    if (print.is_print_wifi)
        primitives << new Text(QStringLiteral("Сеть wifi: %1 пароль: %2").arg(print.wifi_name, print.wifi_password),
                               Qt::AlignCenter);

    if (!m_order.comment().isEmpty()) {
        primitives << new Primitive(PrimitiveType::Line);
        primitives << new Text(QStringLiteral("Комментарий: %1").arg(m_order.comment()));
    }

    const TipsConfig tips = m_env->tipsConfig.get();
    if (tips.is_active) {
        // toPay is the amount after discounts, so the link asks for tips on what the guest
        // actually pays; a zero sum is left out of the link. An empty waiter code falls back to
        // the general one.
        const LabelTipFactory factory(tips.type, tips.general_code, m_order.userTipCode(), toPay, m_order.tableName());
        // build() hands over ownership of the primitives, which join this document's list in
        // order.
        primitives << factory.build();
    }

    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
}

} // namespace Printing

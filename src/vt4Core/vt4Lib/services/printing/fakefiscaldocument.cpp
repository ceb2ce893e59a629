/*
 * Turns a receipt's items and payments into print primitives, in the order they will appear on
 * paper. The constructor stores the lines, the payments and the table of VAT captions; init() then
 * makes one pass over the items, gathering the rows, the grand total and the VAT sums together,
 * and a second over the payments. The totals block is built from those sums, so it has to come
 * after both passes. Point, order and cashier data are read from the environment when init() runs,
 * not when the document is constructed.
 */
#include "fakefiscaldocument.h"

#include "appenv.h"
#include "services/env/configs/pointconfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMap>

namespace Printing {

// env is dereferenced here for the currency and kept for init(), so it must not be null and must
// outlive the layout. m_vatOrder fixes the order in which VAT totals are printed.
FakeFiscalDocument::FakeFiscalDocument(bool isReturn, int number, QString inn, QList<Kkt::ReceiptItem> items,
                                       QList<Kkt::PaymentItem> payments, const AppEnv *env)
    : AbstractPrintableDocument(DocType::FakeFiscal, env->currency.get()), m_env(env),
      m_vatOrder{"vat20", "vat22", "vat0", "no", "vat5", "vat7", "vat10", "vat105", "vat107", "vat110", "vat120", "vat122"},
      m_isReturn(isReturn), m_number(number), m_inn(std::move(inn)), m_items(std::move(items)),
      m_payments(std::move(payments))
{
    // The captions are translated under the "QObject" context and resolved once, here; a language
    // switch after construction does not change them.
    auto label = [](const char *text) { return QCoreApplication::translate("QObject", text); };
    m_vatLabels = {
        {"no", label("НДС не облагается")}, {"vat0", label("НДС 0%")},      {"vat10", label("НДС 10%")},
        {"vat110", label("НДС 10/110")},    {"vat20", label("НДС 20%")},    {"vat120", label("НДС 20/120")},
        {"vat22", label("НДС 22%")},        {"vat122", label("НДС 22/122")}, {"vat5", label("НДС 5%")},
        {"vat105", label("НДС 5/105")},     {"vat7", label("НДС 7%")},      {"vat107", label("НДС 7/107")},
    };
}

// Amounts include the tax, so the share is rate / (100 + rate). A plain rate and its calculated
// form, such as "vat20" and "vat120", give the same share.
int FakeFiscalDocument::sumByVat(const QString &vat, int amount) const
{
    const qint64 value = amount;
    if (vat == QLatin1String("no") || vat == QLatin1String("vat0"))
        return amount;
    // 10/110 reduces to 1/11: 11000 gives 1000.
    if (vat == QLatin1String("vat10") || vat == QLatin1String("vat110"))
        return int(value / 11);
    // 20/120 reduces to 1/6: 12000 gives 2000, and 100 gives 16 after truncation.
    if (vat == QLatin1String("vat20") || vat == QLatin1String("vat120"))
        return int(value / 6);
    // No single divisor exists for 22/122, so the amount is multiplied first; in 32 bits that
    // product would overflow from about 97.6 million kopecks. 12200 gives 2200.
    if (vat == QLatin1String("vat22") || vat == QLatin1String("vat122"))
        return int(value * 22 / 122);
    if (vat == QLatin1String("vat5") || vat == QLatin1String("vat105"))
        return int(value / 21);
    // Multiplying before dividing keeps the precision: 10700 * 7 / 107 is 700, while 7 / 107 alone
    // would be 0 in integers.
    if (vat == QLatin1String("vat7") || vat == QLatin1String("vat107"))
        return int(value * 7 / 107);
    return 0;
}

QFuture<void> FakeFiscalDocument::init()
{
    const PointConfig point = m_env->pointConfig.get();
    // The number is that of the order current at layout time, so that order must still be the
    // current one when init() is called.
    if (point.is_print_order_number_on_fiscal)
        primitives << new Text(QStringLiteral("Заказ ") + m_env->currentOrder.get().number, Qt::AlignCenter, true, true);
    primitives << new Text(m_isReturn ? QStringLiteral("Чек возврата") : QStringLiteral("Кассовый чек"), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);

    int total = 0;
    QMap<QString, int> vatSums;
    QList<Table::Item> lines;
    for (const Kkt::ReceiptItem &item : std::as_const(m_items)) {
        // The total adds up the line amounts as given; price times quantity is not recalculated.
        total += item.totalAmount;
        Table::Item row(item.name, QString::number(item.quantity) + item.text + QStringLiteral(" x ")
                                       + formatMoney(item.priceAmount) + QStringLiteral(" = ")
                                       + formatMoney(item.totalAmount));
        // A VAT key without a caption of its own is shown with the caption of "no".
        row.children << Table::Item(m_vatLabels.value(item.vat, m_vatLabels.value(QStringLiteral("no"))), QString());
        lines << row;
        // Truncation happens per line, before summing: two lines of 100 at "vat20" give 16 + 16 =
        // 32, not 200 / 6 = 33.
        vatSums[item.vat] += sumByVat(item.vat, item.totalAmount);
    }
    primitives << new Table(Table::Cascade, lines);
    primitives << new Primitive(PrimitiveType::Line);

    QList<Table::Item> totals{Table::Item(QStringLiteral("ИТОГО"), formatMoney(total), true, false)};
    // Walking m_vatOrder rather than vatSums gives the fixed print order; the map itself would
    // sort by key text.
    for (const QString &key : std::as_const(m_vatOrder)) {
        // value() returns 0 for a rate absent from the receipt, so such a rate gets no row, and
        // neither does one whose share was truncated to 0.
        const int sum = vatSums.value(key);
        if (sum == 0)
            continue;
        const QString name = key == QLatin1String("no") ? QStringLiteral("БЕЗ НДС")
            : key == QLatin1String("vat0")              ? QStringLiteral("С НДС 0%")
                                                        : m_vatLabels.value(key);
        totals << Table::Item(QStringLiteral("СУММА %1").arg(name), formatMoney(sum));
    }
    int cash = 0;
    int cashless = 0;
    // Type 0 counts as cash and type 1 as cashless; an amount of another type enters neither sum
    // and so does not affect the rows below.
    for (const Kkt::PaymentItem &payment : std::as_const(m_payments)) {
        if (payment.type == 0)
            cash += payment.amount;
        else if (payment.type == 1)
            cashless += payment.amount;
    }
    if (cash > 0)
        totals << Table::Item(QStringLiteral("НАЛИЧНЫМИ"), formatMoney(cash));
    if (cashless > 0)
        totals << Table::Item(QStringLiteral("БЕЗНАЛИЧНЫМИ"), formatMoney(cashless));
    if (cash > 0)
        totals << Table::Item(QStringLiteral("ПОЛУЧЕНО НАЛИЧНЫМИ"), formatMoney(total - cashless));
    // Change is what was paid above the total: cash 700 and cashless 500 against 1000 print 200.
    // An exact payment prints no such row.
    if (cash + cashless - total > 0)
        totals << Table::Item(QStringLiteral("СДАЧА"), formatMoney(cash + cashless - total));
    const User user = m_env->user.get();
    // The three-argument arg() substitutes in one pass, so a "%1" inside a name stays literal.
    // trimmed() drops the space left at the end by an empty patronymic.
    totals << Table::Item(QStringLiteral("Кассир"),
                          QStringLiteral("%1 %2 %3").arg(user.lastname, user.firstname, user.patronymic).trimmed());
    totals << Table::Item(point.address, QString());
    totals << Table::Item(QStringLiteral("Место расчетов"), point.pointName);
    primitives << new Table(Table::Inline, totals);
    primitives << new Primitive(PrimitiveType::Line);

    QList<Table::Item> footer;
    if (!m_inn.isEmpty())
        footer << Table::Item(QStringLiteral("ИНН"), m_inn);
    // Local time with the year first: 5 March 2024, 14:07 prints as 24.03.05 14:07.
    footer << Table::Item(QStringLiteral("Дата и время"),
                          QDateTime::currentDateTime().toString(QStringLiteral("yy.MM.dd HH:mm")));
    primitives << new Table(Table::Inline, footer);
    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    primitives << new Text(QStringLiteral("\n"), Qt::AlignCenter);
    return QtFuture::makeReadyFuture();
}

} // namespace Printing

/*
 * Computes a shift's totals with a series of SQL statements and lays them out as one table. init()
 * hands build() to the global thread pool; build() runs the statements one after another, keeps
 * the figures in the members and touches the primitives only at the end. The task captures the
 * bare this pointer, so the document must outlive the future and stay untouched until it finishes.
 * Build once per object: the department list and the primitives are appended to, not replaced.
 */
#include "xreportdocument.h"

#include "appenv.h"
#include "printing/printingexception.h"
#include "shared/asyncsqlquery.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace Printing {

namespace {

// The shift uuid is bound in every statement: a crafted uuid matches no shift.
const QString shiftSql = QStringLiteral("SELECT s.number FROM shift s WHERE s.uuid = ?");

const QString receiptCountSql =
    QStringLiteral("SELECT count(*) FROM receipt WHERE receipt.shift_uuid = ? AND receipt.is_paid = 1");

// Items whose menu row has no department fall into a group with a NULL name, which build() leaves
// out. The joins to receipt and shift are outer, but the WHERE conditions on them drop the
// unmatched rows.
const QString departmentSql = QStringLiteral(
    "SELECT department.id, department.name, sum(total) FROM receipt_item "
    "LEFT JOIN menu ON receipt_item.menu_id = menu.id "
    "LEFT JOIN department ON menu.department_id = department.id "
    "LEFT JOIN receipt ON receipt_item.receipt_uuid = receipt.uuid "
    "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
    "WHERE shift.uuid = ? AND receipt.is_paid = 1 AND receipt_item.deleted_at IS NULL "
    "AND receipt.deleted_at IS NULL AND receipt.type != 'return' GROUP BY menu.department_id");

// An aggregate without GROUP BY returns one row even for a shift with no deliveries; the sum is
// then NULL, which toInt() reads as 0.
const QString deliverySql = QStringLiteral(
    "SELECT sum(total) FROM receipt_item "
    "LEFT JOIN receipt ON receipt_item.receipt_uuid = receipt.uuid "
    "LEFT JOIN `order` o ON o.uuid = receipt.order_uuid "
    "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
    "WHERE shift.uuid = ? AND receipt_item.deleted_at IS NULL AND receipt.deleted_at IS NULL "
    "AND receipt.type != 'return' AND receipt.is_paid = 1 AND o.is_delivery = 1");

// Payments (and, with "==", returns) by type; a payment cancelled softly counts nowhere.
QString paymentSql(const char *comparison)
{
    // The comparison is spliced into the SQL text, because an operator cannot be bound like the
    // uuid; pass only a literal. "!=" selects the sales and "==" the returns, so no receipt counts
    // in both.
    return QStringLiteral(
               "SELECT payment_type.type, sum(receipt_payment.amount) FROM receipt "
               "LEFT JOIN receipt_payment ON receipt.uuid = receipt_payment.receipt_uuid "
               "AND receipt_payment.deleted_at IS NULL "
               "LEFT JOIN payment_type ON receipt_payment.payment_type_id = payment_type.id "
               "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
               "WHERE shift.uuid = ? AND receipt.is_paid = 1 AND receipt.deleted_at IS NULL "
               "AND receipt.type %1 'return' GROUP BY payment_type.type")
        .arg(QLatin1String(comparison));
}

const QString bonusSql = QStringLiteral(
    "SELECT sum(receipt_item.replenishment_bonus), sum(receipt_item.expense_bonus) FROM receipt_item "
    "LEFT JOIN receipt ON receipt_item.receipt_uuid = receipt.uuid "
    "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
    "WHERE shift.uuid = ? AND receipt_item.deleted_at IS NULL AND receipt.deleted_at IS NULL "
    "AND receipt.type != 'return' AND receipt.is_paid = 1");

// A shift without transactions still gives one row, its type NULL, because of the outer join;
// build() then matches neither type name and both sums stay 0.
const QString transactionSql = QStringLiteral(
    "SELECT shift_transaction.type, sum(shift_transaction.amount) FROM shift "
    "LEFT JOIN shift_transaction ON shift.uuid = shift_transaction.shift_uuid "
    "WHERE shift.uuid = ? GROUP BY shift_transaction.type");

QSqlQuery run(const QString &sql, const QString &shiftUuid)
{
    // result() blocks the calling thread until the statement has finished and rethrows an
    // exception stored in the future, which then ends build().
    return AsyncSQLQuery::exec(sql, {shiftUuid}).result();
}

QMap<QString, int> byType(QSqlQuery query)
{
    QMap<QString, int> map;
    // GROUP BY gives each type one row, so plain assignment is enough. A NULL type, from receipts
    // with no live payment, lands under the empty key, which build() never looks up.
    while (query.next())
        map[query.value(0).toString()] = query.value(1).toInt();
    return map;
}

} // namespace

XReportDocument::XReportDocument(QString shiftUuid, const AppEnv *env)
    : AbstractPrintableDocument(DocType::XReport, env->currency.get()), m_env(env), m_shiftUuid(std::move(shiftUuid))
{
}

QFuture<void> XReportDocument::init()
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this] { build(); });
}

void XReportDocument::build()
{
    m_printTime = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));

    // Checked before the other figures: for an unknown uuid the statements below would yield
    // zeros, and the report would look like that of an empty shift.
    QSqlQuery shift = run(shiftSql, m_shiftUuid);
    if (!shift.next())
        throw PrintingException(PrintingException::DocumentDataCorrupted);
    m_shiftNumber = shift.value(0).toInt();
    const User user = m_env->user.get();
    m_author = user.firstname + QLatin1Char(' ') + user.lastname;

    QSqlQuery count = run(receiptCountSql, m_shiftUuid);
    if (count.next())
        m_receiptCount = count.value(0).toInt();

    QSqlQuery departments = run(departmentSql, m_shiftUuid);
    while (departments.next()) {
        const QString name = departments.value(1).toString();
        if (!name.isEmpty())
            m_departments.append({departments.value(0).toInt(), name, departments.value(2).toInt()});
    }
    // std::sort is not stable, so the id decides between equal names and the rows keep the same
    // order at each printing.
    std::sort(m_departments.begin(), m_departments.end(), [](const DepartmentRevenue &a, const DepartmentRevenue &b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });

    QSqlQuery delivery = run(deliverySql, m_shiftUuid);
    if (delivery.next())
        m_deliveryRevenue = delivery.value(0).toInt();

    m_payments = byType(run(paymentSql("!="), m_shiftUuid));

    m_bonusAccrued = 0;
    m_bonusSpent = 0;
    QSqlQuery bonus = run(bonusSql, m_shiftUuid);
    if (bonus.next()) {
        m_bonusAccrued = bonus.value(0).toInt();
        m_bonusSpent = bonus.value(1).toInt();
    }

    m_cashIn = 0;
    m_cashOut = 0;
    QSqlQuery transactions = run(transactionSql, m_shiftUuid);
    while (transactions.next()) {
        const QString type = transactions.value(0).toString();
        if (type == QLatin1String("expense"))
            m_cashOut = transactions.value(1).toInt();
        else if (type == QLatin1String("replenishment"))
            m_cashIn = transactions.value(1).toInt();
    }

    m_returns = byType(run(paymentSql("=="), m_shiftUuid));

    // value() gives 0 for a type that has no row. Types other than these two stay in the maps and
    // enter neither the table nor the totals.
    const int cash = m_payments.value(QStringLiteral("cash"));
    const int cashless = m_payments.value(QStringLiteral("cashless"));
    const int cashReturns = m_returns.value(QStringLiteral("cash"));
    const int cashlessReturns = m_returns.value(QStringLiteral("cashless"));

    QList<Table::Item> rows{
        {QStringLiteral("Смена №%1").arg(m_shiftNumber), m_printTime},
        {QStringLiteral("Отчет сформировал"), m_author},
        {QStringLiteral("Количество чеков"), QString::number(m_receiptCount)},
    };
    for (const DepartmentRevenue &department : std::as_const(m_departments))
        rows << Table::Item(department.name, formatMoney(department.revenue));
    // The payment, return and bonus sections print only if one of their figures is not zero, and
    // then without the zero rows; the transactions section below prints always.
    if (cash != 0 || cashless != 0) {
        rows << Table::Item(QStringLiteral("Оплаты"), QString());
        if (cash != 0)
            rows << Table::Item(QStringLiteral("Приход наличными"), formatMoney(cash));
        if (cashless != 0)
            rows << Table::Item(QStringLiteral("Приход безналичными"), formatMoney(cashless));
    }
    if (cashReturns != 0 || cashlessReturns != 0) {
        rows << Table::Item(QStringLiteral("Возвраты"), QString());
        if (cashReturns != 0)
            rows << Table::Item(QStringLiteral("Возврат наличных"), formatMoney(cashReturns));
        if (cashlessReturns != 0)
            rows << Table::Item(QStringLiteral("Возврат безналичных"), formatMoney(cashlessReturns));
    }
    if (m_bonusAccrued != 0 || m_bonusSpent != 0) {
        rows << Table::Item(QStringLiteral("Бонусы"), QString());
        if (m_bonusSpent != 0)
            rows << Table::Item(QStringLiteral("Оплачено бонусами "), formatMoney(m_bonusSpent));
        if (m_bonusAccrued != 0)
            rows << Table::Item(QStringLiteral("Начислено бонусов"), formatMoney(m_bonusAccrued));
    }
    rows << Table::Item(QStringLiteral("Транзакции"), QString());
    rows << Table::Item(QStringLiteral("Приход наличных"), formatMoney(m_cashIn));
    rows << Table::Item(QStringLiteral("Расход наличных"), formatMoney(m_cashOut));
    rows << Table::Item(QString(), QString());
    // Cash in the drawer: 1000 put in, 5000 of cash sales, 700 taken out and 300 returned in cash
    // give 1000 + 5000 - 700 - 300 = 5000. Cashless payments and bonuses do not enter.
    rows << Table::Item(QStringLiteral("Наличные в кассе"), formatMoney(m_cashIn + cash - m_cashOut - cashReturns));
    if (m_deliveryRevenue > 0)
        rows << Table::Item(QStringLiteral("Выручка по доставке"), formatMoney(m_deliveryRevenue));
    // Revenue leaves the drawer transactions out: with 2000 of cashless sales and no cashless
    // returns, the same shift gives 5000 + 2000 - 300 - 0 = 6700.
    rows << Table::Item(QStringLiteral("ИТОГО ВЫРУЧКА"), formatMoney(cash + cashless - cashReturns - cashlessReturns));

    primitives << new Text(QStringLiteral("X-ОТЧЕТ"), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);
    primitives << new Table(Table::Inline, rows);
}

} // namespace Printing

/*
 * Reads shifts and their orders and receipts, one SQL statement per call, run through QueryLogic
 * and returned as a future. m_uuid plays two roles: it is the shift whose orders and receipts are
 * read, and the parent under which personal shifts are looked up. Some reads ignore it and cover
 * the whole table. The next-number reads only compute a number and reserve nothing, so two calls
 * with no new shift stored in between give the same one.
 */
#include "shiftlogic.h"

#include "shared/querylogic.h"

using QueryLogic::text;

namespace {

// A number read by toInt plus one; 1 when there is no row.
int nextNumber(QSqlQuery &query)
{
    // A newest shift numbered 7 gives 8. A null or non-numeric value reads as 0 and so gives 1,
    // the same as no row.
    return query.next() ? query.value(0).toInt() + 1 : 1;
}

} // namespace

ShiftLogic::ShiftLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

QFuture<QList<Order>> ShiftLogic::orders() const
{
    return QueryLogic::list<Order>(
        QStringLiteral("SELECT o.* FROM `order` o WHERE o.shift_uuid = ? AND o.deleted_at IS NULL"), {text(m_uuid)});
}

QFuture<QList<Receipt>> ShiftLogic::receipts() const
{
    return QueryLogic::list<Receipt>(
        QStringLiteral("SELECT r.* FROM receipt r WHERE r.shift_uuid = ? AND r.deleted_at IS NULL"), {text(m_uuid)});
}

// An order whose is_paid is null is not listed, because comparing null with 0 is not true.
QFuture<QList<QString>> ShiftLogic::numberUnpaidOrders() const
{
    return QueryLogic::values<QString>(QStringLiteral("SELECT o.number FROM `order` o"
                                                      " WHERE o.shift_uuid = ? AND o.deleted_at IS NULL"
                                                      " AND o.is_paid = 0"),
                                       {text(m_uuid)});
}

// The shift is matched on the receipt, not on the order, and the order's own deleted_at is not
// looked at. GROUP BY folds several unpaid receipts of one order into a single number.
QFuture<QList<QString>> ShiftLogic::numberOrdersWithUnpaidReceipt() const
{
    // Order numbers are text: sort them as numbers so that "9" comes before "10".
    return QueryLogic::values<QString>(QStringLiteral("SELECT o.number FROM receipt r"
                                                      " JOIN `order` o ON r.order_uuid = o.uuid"
                                                      " WHERE r.is_paid = 0 AND r.deleted_at IS NULL"
                                                      " AND r.shift_uuid = ?"
                                                      " GROUP BY r.order_uuid"
                                                      " ORDER BY CAST(o.number AS INTEGER) ASC, o.number ASC"),
                                       {text(m_uuid)});
}

// The cast makes "10" rank above "9", which plain text order would reverse. The result is the
// stored text of the number, not the cast value.
QFuture<QString> ShiftLogic::maxOrderNumber(bool withDeleted, bool byShift) const
{
    // The highest number, not the newest order's: two orders of one second, or an order
    // arriving late from another terminal, must not repeat a number.
    static const QString kAll = QStringLiteral(
        "SELECT number FROM `order` WHERE number IS NOT NULL"
        " ORDER BY CAST(number AS INTEGER) DESC, created_at DESC LIMIT 1");
    static const QString kLive = QStringLiteral(
        "SELECT number FROM `order` WHERE number IS NOT NULL AND deleted_at IS NULL"
        " ORDER BY CAST(number AS INTEGER) DESC, created_at DESC LIMIT 1");
    static const QString kShiftAll = QStringLiteral(
        "SELECT number FROM `order` WHERE number IS NOT NULL AND shift_uuid = ?"
        " ORDER BY CAST(number AS INTEGER) DESC, created_at DESC LIMIT 1");
    static const QString kShiftLive = QStringLiteral(
        "SELECT number FROM `order` WHERE number IS NOT NULL AND shift_uuid = ? AND deleted_at IS NULL"
        " ORDER BY CAST(number AS INTEGER) DESC, created_at DESC LIMIT 1");
    const QString none = QStringLiteral("0");
    // The bound values must match the chosen text: the two shift queries have one placeholder, the
    // other two have none.
    if (byShift)
        return QueryLogic::value<QString>(withDeleted ? kShiftAll : kShiftLive, {text(m_uuid)}, none);
    return QueryLogic::value<QString>(withDeleted ? kAll : kLive, {}, none);
}

// Follows creation time, unlike maxOrderNumber(): if order 100 is followed by a new order 1, this
// gives "1" while maxOrderNumber() over the whole point gives "100".
QFuture<QString> ShiftLogic::newestOrderNumber(bool withDeleted) const
{
    static const QString kAll = QStringLiteral(
        "SELECT number FROM `order` WHERE number IS NOT NULL ORDER BY created_at DESC, rowid DESC LIMIT 1");
    static const QString kLive = QStringLiteral(
        "SELECT number FROM `order` WHERE number IS NOT NULL AND deleted_at IS NULL"
        " ORDER BY created_at DESC, rowid DESC LIMIT 1");
    return QueryLogic::value<QString>(withDeleted ? kAll : kLive, {}, QStringLiteral("0"));
}

// With 1 as the smallest live number, order 5 leads to 4 and order 1 leads to 2. The smallest
// number is sought over the whole point, but the order returned must belong to this shift, so a
// gap or a neighbour from another shift gives no row. For an unknown, deleted or unnumbered order
// the subquery is null, which equals no number.
QFuture<Order> ShiftLogic::previosOrder(const QString &orderUuid) const
{
    return QueryLogic::record<Order>(
        QStringLiteral("SELECT * FROM `order`"
                       " WHERE number = ("
                       "   SELECT CASE"
                       "     WHEN CAST(o1.number AS INTEGER) = (SELECT MIN(CAST(number AS INTEGER)) FROM `order`"
                       "                                        WHERE deleted_at IS NULL AND number IS NOT NULL)"
                       "     THEN CAST(o1.number AS INTEGER) + 1"
                       "     ELSE CAST(o1.number AS INTEGER) - 1"
                       "   END"
                       "   FROM `order` o1"
                       "   WHERE o1.uuid = ? AND o1.deleted_at IS NULL AND o1.number IS NOT NULL"
                       " )"
                       " AND deleted_at IS NULL AND shift_uuid = ?"),
        {text(orderUuid), text(m_uuid)});
}

QFuture<Shift> ShiftLogic::lastGeneral() const
{
    return QueryLogic::record<Shift>(
        QStringLiteral("SELECT * FROM shift s WHERE s.type = 'general' ORDER BY created_at DESC LIMIT 1"));
}

// m_uuid must be the uuid of the parent shift here, not that of the personal shift. closed_at is
// not tested, so a closed shift can be returned.
QFuture<Shift> ShiftLogic::personalByUserId(int userId) const
{
    return QueryLogic::record<Shift>(QStringLiteral("SELECT * FROM shift s"
                                                    " WHERE s.type = 'personal' AND s.user_id = ? AND s.parent_uuid = ?"
                                                    " ORDER BY created_at DESC LIMIT 1"),
                                     {qlonglong(userId), text(m_uuid)});
}

QFuture<Shift> ShiftLogic::shift() const
{
    return QueryLogic::record<Shift>(QStringLiteral("SELECT * FROM `shift` WHERE uuid = ?"), {text(m_uuid)});
}

// Only closed_at decides whether a shift is open; neither its type nor deleted_at is tested.
QFuture<QList<Shift>> ShiftLogic::personalShifts() const
{
    return QueryLogic::list<Shift>(
        QStringLiteral("SELECT s.* FROM shift s WHERE s.parent_uuid = ? AND s.closed_at IS NULL"), {text(m_uuid)});
}

// Continues from the newest shift by creation, not from the highest number, so if shift 12 is
// followed by a later shift 3, the next is 4.
QFuture<int> ShiftLogic::nextGeneralShiftNumber() const
{
    return QueryLogic::run(QStringLiteral("SELECT s.number AS number FROM shift s WHERE s.type = 'general'"
                                          " ORDER BY created_at DESC LIMIT 1"),
                           {}, nextNumber);
}

// Does not filter on the parent, so the user's numbering runs on across general shifts instead of
// restarting under each.
QFuture<int> ShiftLogic::nextPersonalShiftNumber(int userId) const
{
    return QueryLogic::run(QStringLiteral("SELECT s.number AS number FROM shift s"
                                          " WHERE s.user_id = ? AND s.type = 'personal'"
                                          " ORDER BY created_at DESC LIMIT 1"),
                           {qlonglong(userId)}, nextNumber);
}

// The rows are numbered inside the WITH part, before the receipt is picked; filtering by uuid
// there would leave one row, numbered 1. Of live receipts made at 10:00, 10:05 and 10:10 the
// second gives 2. Soft-deleting the first moves it to 1, so the position is not a lasting number.
QFuture<int> ShiftLogic::numberReceipt(const QString &receiptUuid) const
{
    return QueryLogic::value<int>(QStringLiteral("WITH ranked AS ("
                                                 " SELECT ROW_NUMBER() OVER (ORDER BY created_at ASC) AS row_num, *"
                                                 " FROM receipt WHERE shift_uuid = ? AND deleted_at IS NULL)"
                                                 " SELECT row_num FROM ranked WHERE uuid = ?"),
                                  {text(m_uuid), text(receiptUuid)}, 1);
}

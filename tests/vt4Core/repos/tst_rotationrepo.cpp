// The retention statements on the real schema: which rows each one keeps around its cut-offs
// (one second either side), the rows it never takes (unsent journal rows, held rows, the newest
// numbered orders), failures and a busy database; and the two model purges that keep shifts
// and register tasks still named elsewhere.

#include "../models/modeltestsupport.h"

#include "models/kkttaskmodel.h"
#include "models/shiftmodel.h"
#include "repos/rotationrepo.h"
#include "shared/appexception.h"
#include "shared/threadstorage.h"

#include <QSqlQuery>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

using namespace ModelTest;
using Scope = RotationRepo::Scope;

namespace {

// A moment that is not on a day boundary, and the cut-offs the steps bind for it (day 2).
constexpr qint64 kNow = 1700000000 + 12345;
// 1699839545, exactly 48 hours before kNow (1700012345).
constexpr qint64 kAgo = kNow - 2 * 86400;
// Integer division drops the time of day: 1700012345 / 86400 is 19676, minus 2 is 19674, times
// 86400 is 1699833600, a UTC midnight. That is 5945 seconds before kAgo, so a row placed at
// {START} is already past {AGO} and shows which of the two cut-offs a step uses.
constexpr qint64 kStart = (kNow / 86400 - 2) * 86400;
// 1699407545. Manual receipts and their items get these seven days from creation even though the
// scope's day is 2.
constexpr qint64 kWeek = kNow - 7 * 86400;

// Fills the moments into a seed statement as plain numbers. What follows a placeholder stays SQL,
// so "{AGO} - 1" becomes "1699839545 - 1" and SQLite does the subtraction. The string is taken by
// value because replace() changes it in place.
QString timed(QString sql)
{
    return sql.replace(QLatin1String("{NOW}"), QString::number(kNow))
        .replace(QLatin1String("{AGO}"), QString::number(kAgo))
        .replace(QLatin1String("{START}"), QString::number(kStart))
        .replace(QLatin1String("{WEEK}"), QString::number(kWeek));
}

// A journal row still to be sent (is_sync 0) that names the entity and so protects it from the
// step. Both %1 are filled by the one arg() call.
QString unsentSync(const char *entity)
{
    return QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('j-%1', '%1', 't', '{}', 0)")
        .arg(QLatin1String(entity));
}

// The same protection through the second journal table; the cases use one or the other, and the
// orders case uses both.
QString unsentHttp(const char *entity)
{
    return QStringLiteral(
               "INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync) VALUES ('h-%1', '%1', 't', '{}', 0)")
        .arg(QLatin1String(entity));
}

// A row already sent (is_sync 1) protects nothing: the order 'sentSync' is expected to go while
// 'unsentSync' stays.
QString sentSync(const char *entity)
{
    return QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('s-%1', '%1', 't', '{}', 1)")
        .arg(QLatin1String(entity));
}

// The tables clear() empties before a case. A table that a new case seeds belongs in this list
// too; `order` keeps its backticks because the word is an SQL keyword.
const QStringList kTables = {"`order`", "shift", "receipt", "receipt_item", "receipt_payment", "receipt_fiscal",
                             "shift_transaction", "shift_amount", "receipt_manual", "receipt_manual_item", "keg",
                             "keg_action", "tap", "receipt_item_recipe_change", "client", "sync", "http_sync",
                             "kkt_task"};

// One retention step with the rows it starts from and the keys it must leave. The defaults at the
// end let a case omit held rows and the day.
struct StatementCase
{
    const char *name;
    // Takes the scope in all cases so that the steps have one signature; those without a cut-off
    // are wrapped in lambdas that ignore it.
    std::function<QFuture<void>(const Scope &)> step;
    // Seed statements run in this order, still holding the placeholders that timed() fills in.
    QStringList rows;
    const char *survivors; // the kept keys
    // Must be written in sorted order, as keys() sorts what it reads: "deletedYoung", "empty",
    // "isoYoung". An unsorted list fails even if the right rows were kept.
    QStringList expected;
    QStringList held = {};
    int day = 2;
};

// The cut-offs are strict: a row at {AGO} - 1 goes, one at {AGO} stays. What is measured differs
// by table. A soft-deleted order, receipt or shift amount ages from created_at, so 'deletedYoung'
// stays in those cases although its deleted_at is 5; a receipt item, keg action or manual receipt
// ages from deleted_at. A soft-deleted shift transaction goes at any age. Orphans age from
// created_at, and a receipt without that time stays, since a comparison with NULL is never true.
const QList<StatementCase> &statementCases()
{
    // In the first case a closed order goes only if it closed before {START} and its shift exists
    // and closed before {AGO}; an open, missing or unset shift keeps it. 'newestLive' and
    // 'newestDeleted' meet the conditions for removal but stay as the newest orders that have a
    // number. 'deletedYoung' is newer than 'newestDeleted' but has no number, so it does not take
    // that place, and 'olderDeleted', one second older, goes.
    static const QList<StatementCase> cases{
        {"orders",
         RotationRepo::removeOldOrders,
         {"INSERT INTO shift (uuid, type, number, created_at, closed_at) VALUES ('sOld', 'general', 1, 1, {AGO} - 1),"
          " ('sYoung', 'general', 2, 1, {AGO}), ('sOpen', 'general', 3, 1, NULL)",
          "INSERT INTO `order` (uuid, shift_uuid, number, created_at, closed_at, deleted_at) VALUES"
          " ('closedBeforeDay', 'sOld', '1', 10, {START} - 1, NULL),"
          " ('closedAtDay', 'sOld', '2', 10, {START}, NULL),"
          " ('youngShift', 'sYoung', '3', 10, {START} - 1, NULL),"
          " ('openShift', 'sOpen', '3', 10, {START} - 1, NULL),"
          " ('noShift', NULL, NULL, 10, {START} - 1, NULL),"
          " ('goneShift', 'gone', NULL, 10, {START} - 1, NULL),"
          " ('open', 'sOld', '4', 10, NULL, NULL),"
          " ('deletedOld', NULL, NULL, {AGO} - 1, NULL, 5),"
          " ('deletedYoung', NULL, NULL, {AGO}, NULL, 5),"
          // The newest numbered live and soft-deleted orders, each matching a condition.
          " ('newestLive', 'sOld', '9', 1000, {START} - 1, NULL),"
          " ('newestDeleted', 'sOld', '8', {AGO} - 1, {START} - 1, 5),"
          " ('olderDeleted', NULL, '7', {AGO} - 2, NULL, 5),"
          " ('unsentSync', 'sOld', NULL, 10, {START} - 1, NULL),"
          " ('unsentHttp', 'sOld', NULL, 10, {START} - 1, NULL),"
          " ('sentSync', 'sOld', NULL, 10, {START} - 1, NULL),"
          " ('held', 'sOld', NULL, 10, {START} - 1, NULL)",
          unsentSync("unsentSync"), unsentHttp("unsentHttp"), sentSync("sentSync")},
         "SELECT uuid FROM `order`",
         {"closedAtDay", "deletedYoung", "goneShift", "held", "newestDeleted", "newestLive", "noShift", "open",
          "openShift", "unsentHttp", "unsentSync", "youngShift"},
         {"held"}},
        {"orders, negative day",
         RotationRepo::removeOldOrders,
         {"INSERT INTO shift (uuid, type, number, created_at, closed_at) VALUES ('sOld', 'general', 1, 1, 1)",
          "INSERT INTO `order` (uuid, shift_uuid, created_at, closed_at, deleted_at) VALUES"
          " ('closed', 'sOld', 1, 1, NULL), ('deleted', NULL, 1, NULL, 1)"},
         "SELECT uuid FROM `order`",
         {"closed", "deleted"},
         {},
         -1},
        {"receipts",
         RotationRepo::removeOldReceipts,
         {"INSERT INTO `order` (uuid) VALUES ('o')",
          "INSERT INTO receipt (uuid, shift_uuid, order_uuid, created_at, deleted_at) VALUES"
          " ('orphanOld', 's', 'gone', {AGO} - 1, NULL), ('orphanYoung', 's', 'gone', {AGO}, NULL),"
          " ('orphanNoTime', 's', 'gone', NULL, NULL), ('liveOld', 's', 'o', {AGO} - 1, NULL),"
          " ('deletedOld', 's', 'o', {AGO} - 1, 5), ('deletedYoung', 's', 'o', {AGO}, 5),"
          " ('orphanUnsent', 's', 'gone', {AGO} - 1, NULL)",
          unsentHttp("orphanUnsent")},
         "SELECT uuid FROM receipt",
         {"deletedYoung", "liveOld", "orphanNoTime", "orphanUnsent", "orphanYoung"}},
        {"receipt items",
         RotationRepo::removeOldReceiptItems,
         {"INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('r', 's', 'o')",
          "INSERT INTO receipt_item (uuid, receipt_uuid, created_at, deleted_at) VALUES"
          " ('orphanOld', 'gone', {AGO} - 1, NULL), ('orphanYoung', 'gone', {AGO}, NULL),"
          " ('liveOld', 'r', {AGO} - 1, NULL), ('deletedOld', 'r', {NOW}, {AGO} - 1),"
          " ('deletedYoung', 'r', 1, {AGO}), ('orphanUnsent', 'gone', {AGO} - 1, NULL)",
          unsentSync("orphanUnsent")},
         "SELECT uuid FROM receipt_item",
         {"deletedYoung", "liveOld", "orphanUnsent", "orphanYoung"}},
        {"receipt payments",
         RotationRepo::removeOldReceiptPayments,
         {"INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('r', 's', 'o')",
          "INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_at) VALUES"
          " ('orphanOld', 1, 'gone', {AGO} - 1), ('orphanYoung', 1, 'gone', {AGO}), ('liveOld', 1, 'r', {AGO} - 1),"
          " ('orphanUnsent', 1, 'gone', {AGO} - 1)",
          unsentSync("orphanUnsent")},
         "SELECT uuid FROM receipt_payment",
         {"liveOld", "orphanUnsent", "orphanYoung"}},
        {"fiscal records",
         RotationRepo::removeOldReceiptFiscals,
         {"INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('r', 's', 'o')",
          "INSERT INTO receipt_manual (uuid) VALUES ('m'), (NULL)",
          "INSERT INTO receipt_fiscal (uuid, receipt_uuid, receipt_manual_uuid, created_at) VALUES"
          " ('goneOld', 'gone', NULL, {AGO} - 1), ('goneYoung', 'gone', NULL, {AGO}), ('live', 'r', NULL, {AGO} - 1),"
          " ('manual', NULL, 'm', {AGO} - 1), ('manualGone', NULL, 'gm', {AGO} - 1),"
          " ('neither', NULL, NULL, {AGO} - 1), ('goneUnsent', 'gone', NULL, {AGO} - 1)",
          unsentHttp("goneUnsent")},
         "SELECT uuid FROM receipt_fiscal",
         {"goneUnsent", "goneYoung", "live", "manual"}},
        {"fiscal records, no receipts",
         RotationRepo::removeOldReceiptFiscals,
         {"INSERT INTO receipt_manual (uuid) VALUES ('m')",
          "INSERT INTO receipt_fiscal (uuid, receipt_uuid, receipt_manual_uuid, created_at) VALUES"
          " ('goneOld', 'gone', NULL, {AGO} - 1), ('manual', NULL, 'm', {AGO} - 1)"},
         "SELECT uuid FROM receipt_fiscal",
         {"manual"}},
        {"shift transactions",
         RotationRepo::removeOldShiftTransactions,
         {"INSERT INTO shift (uuid, type, number, created_at) VALUES ('s', 'general', 1, 1)",
          "INSERT INTO shift_transaction (uuid, shift_uuid, type, amount, created_at, deleted_at) VALUES"
          " ('orphanOld', 'gone', 'in', 1, {AGO} - 1, NULL), ('orphanYoung', 'gone', 'in', 1, {AGO}, NULL),"
          " ('live', 's', 'in', 1, {AGO} - 1, NULL), ('deletedYoung', 's', 'in', 1, {NOW}, {NOW}),"
          " ('deletedUnsent', 's', 'in', 1, {NOW}, {NOW})",
          unsentSync("deletedUnsent")},
         "SELECT uuid FROM shift_transaction",
         {"deletedUnsent", "live", "orphanYoung"}},
        {"shift amounts",
         RotationRepo::removeOldShiftAmounts,
         {"INSERT INTO shift_amount (uuid, type, amount, created_at, deleted_at) VALUES"
          " ('deletedOld', 't', 1, {AGO} - 1, 5), ('deletedYoung', 't', 1, {AGO}, 5), ('liveOld', 't', 1, 1, NULL),"
          " ('deletedUnsent', 't', 1, {AGO} - 1, 5)",
          unsentSync("deletedUnsent")},
         "SELECT uuid FROM shift_amount",
         {"deletedUnsent", "deletedYoung", "liveOld"}},
        // Decimal seconds, ISO 8601 with an offset and in UTC; empty and unreadable texts.
        {"manual receipts",
         RotationRepo::removeOldReceiptManuals,
         {"INSERT INTO receipt_manual (uuid, created_at, deleted_at) VALUES"
          " ('secondsOld', CAST({WEEK} - 1 AS TEXT), NULL), ('secondsYoung', CAST({WEEK} AS TEXT), NULL),"
          " ('isoOld', strftime('%Y-%m-%dT%H:%M:%S.000+03:00', {WEEK} - 1 + 10800, 'unixepoch'), NULL),"
          " ('isoYoung', strftime('%Y-%m-%dT%H:%M:%S.000+03:00', {WEEK} + 10800, 'unixepoch'), NULL),"
          " ('deletedOld', CAST({NOW} AS TEXT), CAST({AGO} - 1 AS TEXT)),"
          " ('deletedYoung', CAST({NOW} AS TEXT), CAST({AGO} AS TEXT)),"
          " ('deletedIsoOld', CAST({NOW} AS TEXT), strftime('%Y-%m-%dT%H:%M:%SZ', {AGO} - 1, 'unixepoch')),"
          " ('empty', '', ''), ('unreadable', 'yesterday', 'soon'), ('none', NULL, NULL),"
          " ('unsent', CAST({WEEK} - 1 AS TEXT), NULL)",
          unsentSync("unsent")},
         "SELECT uuid FROM receipt_manual",
         {"deletedYoung", "empty", "isoYoung", "none", "secondsYoung", "unreadable", "unsent"}},
        {"manual receipt items",
         RotationRepo::removeOldReceiptManualItems,
         {"INSERT INTO receipt_manual_item (uuid, created_at, deleted_at) VALUES"
          " ('old', CAST({WEEK} - 1 AS TEXT), NULL), ('young', CAST({WEEK} AS TEXT), NULL),"
          " ('deletedOld', strftime('%Y-%m-%dT%H:%M:%S.000+00:00', {NOW}, 'unixepoch'),"
          " strftime('%Y-%m-%dT%H:%M:%S.000+00:00', {AGO} - 1, 'unixepoch'))"},
         "SELECT uuid FROM receipt_manual_item",
         {"young"}},
        {"keg actions",
         RotationRepo::removeOldKegActions,
         {"INSERT INTO keg (uuid, deleted_at) VALUES ('live', NULL), ('dead', 5)",
          "INSERT INTO keg_action (uuid, keg_uuid, type, created_at, deleted_at) VALUES"
          " ('deadKegOld', 'dead', 't', {AGO} - 1, NULL), ('deadKegYoung', 'dead', 't', {AGO}, NULL),"
          " ('goneKegOld', 'gone', 't', {AGO} - 1, NULL), ('liveKeg', 'live', 't', 1, NULL),"
          " ('deletedOld', 'live', 't', {NOW}, {AGO} - 1), ('deletedYoung', 'live', 't', {NOW}, {AGO}),"
          " ('deadKegUnsent', 'dead', 't', {AGO} - 1, NULL)",
          unsentSync("deadKegUnsent")},
         "SELECT uuid FROM keg_action",
         {"deadKegUnsent", "deadKegYoung", "deletedYoung", "liveKeg"}},
        {"kegs",
         [](const Scope &) { return RotationRepo::removeOldKegs(); },
         {"INSERT INTO keg (uuid, deleted_at) VALUES ('live', NULL), ('deleted', 5), ('deletedUnsent', 5)",
          unsentSync("deletedUnsent")},
         "SELECT uuid FROM keg",
         {"deletedUnsent", "live"}},
        {"taps",
         [](const Scope &) { return RotationRepo::removeOldTaps(); },
         {"INSERT INTO tap (id, name, deleted_at) VALUES (1, 'live', NULL), (2, 'deleted', 5)"},
         "SELECT id FROM tap",
         {"1"}},
        {"item recipe changes",
         [](const Scope &) { return RotationRepo::removeOldReceiptItemRecipeChanges(); },
         {"INSERT INTO receipt_item_recipe_change (uuid, deleted_at) VALUES ('live', NULL), ('deleted', 5),"
          " ('deletedUnsent', 5)",
          unsentHttp("deletedUnsent")},
         "SELECT uuid FROM receipt_item_recipe_change",
         {"deletedUnsent", "live"}},
        {"clients",
         [](const Scope &) { return RotationRepo::removeOldClients(); },
         {"INSERT INTO client (uuid, is_active, is_male, deleted_at) VALUES ('live', 1, 1, NULL),"
          " ('deleted', 0, 1, 5), ('ordered', 0, 1, 5), ('deletedUnsent', 0, 1, 5)",
          "INSERT INTO `order` (uuid, client_uuid) VALUES ('o1', 'ordered'), ('o2', NULL)",
          unsentSync("deletedUnsent")},
         "SELECT uuid FROM client",
         {"deletedUnsent", "live", "ordered"}},
        {"all kegs",
         [](const Scope &) { return RotationRepo::removeAllKegs(); },
         {"INSERT INTO keg (uuid, deleted_at) VALUES ('live', NULL), ('deleted', 5)", unsentSync("live")},
         "SELECT uuid FROM keg",
         {}},
        {"all taps",
         [](const Scope &) { return RotationRepo::removeAllTaps(); },
         {"INSERT INTO tap (id, name, deleted_at) VALUES (1, 'live', NULL), (2, 'deleted', 5)"},
         "SELECT id FROM tap",
         {}},
    };
    // Two seeds put a NULL among the referenced keys: receipt_manual holds a NULL uuid and an
    // order a NULL client_uuid. In SQL, x NOT IN (a list with NULL) is never true, so a step built
    // on it plainly would delete nothing; 'manualGone' and the client 'deleted' must still go. The
    // +03:00 texts add 10800 seconds to the clock time, which the offset takes back, so they name
    // the same instant as the plain seconds. The two "all" cases remove live rows too, even the
    // keg with an unsent journal row.
    return cases;
}

// Reads the first column of the result, sorted because the SELECTs give no order. A failed query
// returns its own text as the only entry, so it cannot match a case that expects an empty table,
// and the mismatch shows the SQL.
QStringList keys(const TempDatabase &db, const QString &sql)
{
    QStringList result;
    QSqlQuery q(db.db());
    if (!q.exec(sql))
        return {QStringLiteral("error: ") + sql};
    while (q.next())
        result.append(q.value(0).toString());
    std::sort(result.begin(), result.end());
    return result;
}

// The exception a finished future holds, as a DBException; nullopt for none or another kind.
std::optional<DBException> dbFailure(QFuture<void> future)
{
    // waitForFinished() rethrows what the future holds, and blocks if it is still running; the
    // tests let it finish before they call this.
    try {
        future.waitForFinished();
    } catch (const DBException &e) {
        // Returned as a copy, so the caller can inspect the exception after the future is gone.
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Runs the retention steps one at a time against a database with the full schema. init() and
// cleanup() also run around each data row, so a case never sees what another one stored or the
// triggers it created.
class TstRotationRepo : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

    // Deletes without a condition, so the survivors of a case can only be rows that the case
    // itself seeded.
    bool clear()
    {
        QStringList statements;
        for (const QString &table : kTables)
            statements.append(QStringLiteral("DELETE FROM ") + table);
        return m_db->execAll(statements);
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(createSchema(*m_db));
    }

    void cleanup() { m_db.reset(); }

    void statements_data()
    {
        // The data row carries an index into statementCases(), not the case itself, so
        // StatementCase needs no registration as a metatype for QFETCH.
        QTest::addColumn<int>("which");
        for (int i = 0; i < statementCases().size(); ++i)
            QTest::newRow(statementCases().at(i).name) << i;
    }

    // The rows each step keeps, with the cut-offs bound from the scope's moment.
    void statements()
    {
        QFETCH(int, which);
        const StatementCase &c = statementCases().at(which);
        QVERIFY(clear());
        QStringList rows;
        for (const QString &row : c.rows)
            rows.append(timed(row));
        QVERIFY(m_db->execAll(rows));

        // Set up before the step runs, so that anything the step logs is there for take() at the
        // end.
        LogCapture log;
        Scope scope;
        // Has to be the moment timed() used for the seeds. With the real clock the rows one second
        // either side of a cut-off would all be long past it.
        scope.now = kNow;
        scope.day = c.day;
        scope.held = c.held;
        QFuture<void> done = c.step(scope);
        QVERIFY(waitForFuture(done));
        // An exception would have marked the future canceled; without this check, a failed step
        // that was expected to keep all its rows would pass.
        QVERIFY(!done.isCanceled());
        QCOMPARE(keys(*m_db, QLatin1String(c.survivors)), c.expected);
        // Success is silent: a step that did its work leaves no log line.
        QVERIFY(LogCapture::take().isEmpty());
    }

    void cutoffs_data()
    {
        // Both cut-offs are checked as numbers, apart from any SQL, so an error in the arithmetic
        // is told apart from one in a statement.
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("day");
        QTest::addColumn<qint64>("dayAgo");
        QTest::addColumn<qint64>("dayStart");
        // 2023-11-14 22:13:20 UTC and the first second of a UTC day.
        QTest::newRow("mid-day") << qint64(1700000000) << 2 << qint64(1700000000 - 172800) << qint64(1699747200);
        // 1699920000 is 19675 * 86400, so the moment two days back is itself a midnight and both
        // cut-offs coincide.
        QTest::newRow("midnight") << qint64(1699920000) << 2 << qint64(1699747200) << qint64(1699747200);
        // One second earlier the day number falls to 19674: dayAgo moves by a second, but dayStart
        // by a whole day, to 19672 * 86400 = 1699660800.
        QTest::newRow("a second before midnight") << qint64(1699919999) << 2 << qint64(1699747199)
                                                  << qint64(1699660800);
        // Nothing is smaller than the lowest qint64, so a strict comparison selects no row. That
        // is how a negative day turns the removal off, as the "orders, negative day" case shows on
        // rows dated 1.
        QTest::newRow("negative day") << qint64(1700000000) << -1 << std::numeric_limits<qint64>::min()
                                      << std::numeric_limits<qint64>::min();
    }

    // Plain UTC days: the start of the day two days back, and the moment two days back.
    void cutoffs()
    {
        QFETCH(qint64, now);
        QFETCH(int, day);
        QFETCH(qint64, dayAgo);
        QFETCH(qint64, dayStart);
        Scope scope;
        scope.now = now;
        scope.day = day;
        QCOMPARE(scope.dayAgo(), dayAgo);
        QCOMPARE(scope.dayStart(), dayStart);
    }

    void failures_data()
    {
        // The flag separates the two kinds of step: both must fail the future, but only one of
        // them writes its own log line.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("logged");
        QTest::newRow("logged") << "receipt_payment" << "removeOldReceiptPayments" << true;
        QTest::newRow("unlogged") << "keg" << "removeOldKegs" << false;
    }

    // A refused DELETE fails the future with the DBException, logs one critical line where the
    // step logs, and leaves the table whole although the first row had already gone.
    void failures()
    {
        QFETCH(QString, table);
        QFETCH(QString, op);
        QFETCH(bool, logged);
        // Both tables are seeded in both runs, and only the trigger follows the data row. It lets
        // 'first' through and refuses 'second'. The quotes in its message are there for the
        // escaping check below.
        QVERIFY(m_db->execAll({"INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_at)"
                               " VALUES ('first', 1, 'gone', 1), ('second', 1, 'gone', 1)",
                               "INSERT INTO keg (uuid, deleted_at) VALUES ('first', 5), ('second', 5)",
                               QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON %1 WHEN OLD.uuid = 'second'"
                                              " BEGIN SELECT RAISE(ABORT, 'refused \"x\"'); END")
                                   .arg(table)}));
        LogCapture log;
        Scope scope;
        scope.now = kNow;
        // removeOldKegs() takes no scope, so the two steps cannot share a call; op doubles as the
        // name expected in the log line.
        QFuture<void> done = op == QLatin1String("removeOldKegs") ? RotationRepo::removeOldKegs()
                                                                        : RotationRepo::removeOldReceiptPayments(scope);
        QVERIFY(waitForFuture(done));
        const std::optional<DBException> failure = dbFailure(done);
        QVERIFY(failure.has_value());
        // A refusal by a trigger must not look like a lock conflict, or a caller could not tell a
        // lasting failure from a passing one.
        QVERIFY(!RotationRepo::isBusy(*failure));
        // RAISE(ABORT) undoes what its statement has changed so far, which brings 'first' back: 2
        // rows, not 1.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM ") + table).toInt(), 2);

        const QList<LogCapture::Line> lines = LogCapture::take();
        QCOMPARE(lines.size(), logged ? 1 : 0);
        if (logged) {
            QCOMPARE(lines.first().level, 3);
            QVERIFY2(lines.first().text.startsWith(QStringLiteral("[REPO][ROTATION] op=%1 status=error msg=\"").arg(op)),
                     qPrintable(lines.first().text));
            // The quotes inside the message are escaped with backslashes, since the msg field is
            // itself enclosed in quotes.
            QVERIFY2(lines.first().text.contains(QLatin1String("refused \\\"x\\\"")), qPrintable(lines.first().text));
        }
    }

    // With the write lock held elsewhere past the busy timeout, a step fails as busy, writes no
    // line (the pass reports it) and changes nothing.
    void busyDatabase()
    {
        QVERIFY(m_db->execAll({"INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_at)"
                               " VALUES ('p', 1, 'gone', 1)"}));
        // A second connection to the same file, because SQLite's write lock only shuts out other
        // connections, not the one that holds it.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        other.setDatabaseName(m_db->path());
        QVERIFY(other.open());
        QSqlQuery hold(other);
        // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first
        // write and block nobody.
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));

        LogCapture log;
        QThreadPool pool;
        Scope scope;
        scope.now = kNow;
        // Off the main thread the step runs on the calling thread's connection, here one with a
        // short busy timeout.
        QFuture<QFuture<void>> ran = QtConcurrent::run(&pool, [scope] {
            // SQLite retries a locked database for this many milliseconds before it reports busy,
            // so the test waits a tenth of a second. The setting belongs to the connection, so it
            // has to be made on the thread that runs the step.
            QSqlQuery(ThreadStorage::instance()->database()).exec(QStringLiteral("PRAGMA busy_timeout = 100"));
            return RotationRepo::removeOldReceiptPayments(scope);
        });
        QVERIFY(waitForFuture(ran));
        QFuture<void> done = ran.result();
        // Already finished without another wait: off the main thread the step does its work before
        // it returns.
        QVERIFY(done.isFinished());
        const std::optional<DBException> failure = dbFailure(done);
        QVERIFY(failure.has_value());
        QVERIFY(RotationRepo::isBusy(*failure));
        QVERIFY(LogCapture::take().isEmpty());

        // Releases the lock before the connection is taken down.
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        // The order matters: removeDatabase() expects that no query or QSqlDatabase object still
        // uses the connection, so the query is replaced first, then the connection closed and its
        // handle dropped.
        hold = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        // Lets the worker thread end before cleanup() drops the database it was connected to.
        pool.waitForDone();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM receipt_payment")).toInt(), 1);
    }

    // The two model purges that keep what is still named: a closed shift that an order, an unsent
    // journal row or the point itself holds, and a register task with an unsent journal row.
    void modelPurgesKeepNamedRows()
    {
        // The models are given a number of days and no moment, so the ages are set from the real
        // clock: 10 days for shifts and 3 for tasks, well past the limit of 2. 'top' is open and
        // has the highest number. The order 'loose' has a NULL shift_uuid, which must not stop
        // 'plain' from being removed. The one http_sync row for 'unsent' protects both the shift
        // and the task of that uuid, while the sent rows for 'sent' and 'old' protect nothing.
        QVERIFY(m_db->execAll(
            {"INSERT INTO shift (uuid, type, number, created_at, closed_at) VALUES"
             " ('top', 'general', 9, 1, NULL), ('plain', 'general', 1, 1, strftime('%s', 'now') - 10 * 86400),"
             " ('ordered', 'general', 2, 1, strftime('%s', 'now') - 10 * 86400),"
             " ('unsent', 'general', 3, 1, strftime('%s', 'now') - 10 * 86400),"
             " ('sent', 'general', 4, 1, strftime('%s', 'now') - 10 * 86400),"
             " ('held', 'general', 5, 1, strftime('%s', 'now') - 10 * 86400)",
             "INSERT INTO `order` (uuid, shift_uuid) VALUES ('o', 'ordered'), ('loose', NULL)",
             "INSERT INTO kkt_task (uuid, kkt_uuid, kkt_name, name, body, is_completed, created_at, updated_at) VALUES"
             " ('old', 'k', 'k', 'n', '{}', 1, 1, strftime('%s', 'now') - 3 * 86400),"
             " ('unsent', 'k', 'k', 'n', '{}', 1, 1, strftime('%s', 'now') - 3 * 86400)",
             unsentHttp("unsent"), sentSync("sent"), sentSync("old")}));
        ShiftModel shifts;
        KktTaskModel tasks;
        LogCapture log;
        // 'held' is named only in this argument, by no order or journal row, so its survival
        // depends on the list alone.
        QVERIFY(settle(shifts.removeOldEntity(2, {QStringLiteral("held")})));
        QVERIFY(settle(tasks.removeOldEntity(2)));
        // 'plain' and 'sent' are gone. The expected lists are sorted, as keys() returns them.
        QCOMPARE(keys(*m_db, QStringLiteral("SELECT uuid FROM shift")),
                 (QStringList{"held", "ordered", "top", "unsent"}));
        QCOMPARE(keys(*m_db, QStringLiteral("SELECT uuid FROM kkt_task")), QStringList{"unsent"});
        // The slot without held shifts keeps the rest of the rules.
        QVERIFY(settle(shifts.removeOldEntity(2)));
        // Only 'held' has left since the first purge; the shifts kept for other reasons survive a
        // second run.
        QCOMPARE(keys(*m_db, QStringLiteral("SELECT uuid FROM shift")), (QStringList{"ordered", "top", "unsent"}));
        QVERIFY(LogCapture::take().isEmpty());
    }
};

// The settle() and waitForFuture() calls need an application object, but nothing here needs a GUI.
QTEST_GUILESS_MAIN(TstRotationRepo)
#include "tst_rotationrepo.moc"

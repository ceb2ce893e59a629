// The hourly retention pass on real point and log databases with the real environment models:
// one pass end to end, the order of its steps (seen through delete triggers), failures of a
// retention statement and of a model purge, one pass at a time, stop, a busy database, a writer
// during a pass, and the log purge.

#include "../../models/modeltestsupport.h"

#include "appenv.h"
#include "services/env/configs/logconfig.h"
#include "shared/appexception.h"
#include "entities/order.h"
#include "services/rotation/rotationdbservice.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QAtomicInt>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace ModelTest;

namespace {

constexpr qint64 kDay = 86400;
constexpr int kPassWaitMs = 120000;

// "{OLD}" is ten days before `now`, "{NOW}" is `now`.
QStringList timed(const QStringList &rows, qint64 now)
{
    QStringList out;
    // Each row is copied because replace() edits in place. The times go in as plain numbers, so a
    // row may compute on with them, as {OLD} - 86400 does in SQL, or cast them for a text column.
    for (QString row : rows) {
        out.append(row.replace(QLatin1String("{OLD}"), QString::number(now - 10 * kDay))
                       .replace(QLatin1String("{NOW}"), QString::number(now)));
    }
    return out;
}

// One removable row for every step of the chain, in no particular order.
const QStringList kOneRowPerStep = {
    "INSERT INTO shift (uuid, type, number, created_at, closed_at) VALUES ('s', 'general', 1, 1, {OLD}),"
    " ('top', 'general', 2, 1, NULL)",
    "INSERT INTO `order` (uuid, shift_uuid, created_at, deleted_at) VALUES ('o', 's', {OLD}, 5)",
    "INSERT INTO shift_transaction (uuid, shift_uuid, type, amount, created_at) VALUES ('st', 'gone', 'in', 1, {OLD})",
    "INSERT INTO receipt (uuid, shift_uuid, order_uuid, created_at) VALUES ('r', 's', 'gone', {OLD})",
    "INSERT INTO receipt_item (uuid, receipt_uuid, created_at) VALUES ('ri', 'gone', {OLD})",
    "INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_at) VALUES ('rp', 1, 'gone', {OLD})",
    "INSERT INTO receipt_fiscal (uuid, receipt_uuid, created_at) VALUES ('rf', 'gone', {OLD})",
    "INSERT INTO payment_type (id, type, name, icon, deleted_at) VALUES (1, 't', 'n', 'i', 5)",
    "INSERT INTO menu (id, uuid, department_id, category_id, name, price, is_bulk, is_active, is_free_price,"
    " sort_position, created_at, updated_at, deleted_at) VALUES (1, 'm', 1, 1, 'n', 1, 0, 1, 0, 1, 1, 1, 5)",
    "INSERT INTO department (id, name, deleted_at) VALUES (1, 'n', 5)",
    "INSERT INTO menu_category (id, uuid, name, deleted_at) VALUES (1, 'c', 'n', 5)",
    "INSERT INTO client (uuid, is_active, is_male, deleted_at) VALUES ('c', 0, 1, 5)",
    "INSERT INTO `table` (uuid, hall_uuid, name, x, y, width, height, shape, max_guests, deleted_at) VALUES"
    " ('t', 'h', 'n', 0, 0, 1, 1, 'r', 1, 5)",
    "INSERT INTO hall (uuid, name, deleted_at) VALUES ('h', 'n', 5)",
    "INSERT INTO legal_entity (id, uuid, deleted_at) VALUES (1, 'le', 5)",
    "INSERT INTO discount_step (id, discount_id, deleted_at) VALUES (1, 1, 5)",
    "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, deleted_at) VALUES"
    " (1, 's', 'n', 0, 0, 'e', 'i', 'c', 5)",
    "INSERT INTO finance_category (id, name, created_at, deleted_at) VALUES (1, 'n', 1, 5)",
    "INSERT INTO barcode (id, barcode, deleted_at) VALUES (1, 'b', 5)",
    "INSERT INTO user_general (id, deleted_at) VALUES (1, 5)",
    // One sent row more than the journal keeps.
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001)"
    " INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) SELECT 'j' || i, 'e' || i, 't', '{}', 1 FROM n",
    "INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync) VALUES ('h', 'e', 't', '{}', 1)",
    "INSERT INTO chz_logs (req_id, req_timestamp, code, is_sync) VALUES ('c', CAST({OLD} AS TEXT), 'c', 1)",
    "INSERT INTO kkt_task (uuid, kkt_uuid, kkt_name, name, body, is_completed, created_at, updated_at) VALUES"
    " ('k', 'k', 'k', 'n', '{}', 1, 1, {OLD})",
    "INSERT INTO shift_amount (uuid, type, amount, created_at, deleted_at) VALUES ('sa', 't', 1, {OLD}, 5)",
    "INSERT INTO receipt_manual (uuid, created_at) VALUES ('rm', CAST({OLD} AS TEXT))",
    "INSERT INTO receipt_manual_item (uuid, created_at) VALUES ('rmi', CAST({OLD} AS TEXT))",
    "INSERT INTO keg (uuid, deleted_at) VALUES ('k', 5)",
    "INSERT INTO tap (id, name, deleted_at) VALUES (1, 't', 5)",
    "INSERT INTO keg_action (uuid, keg_uuid, type, created_at) VALUES ('ka', 'k', 't', {OLD})",
};

// The tables in the order a pass empties them.
const QStringList kChainOrder = {
    "order", "shift", "shift_transaction", "receipt", "receipt_item", "receipt_payment", "receipt_fiscal",
    "payment_type", "menu", "department", "menu_category", "client", "table", "hall", "legal_entity",
    "discount_step", "discount", "finance_category", "barcode", "user_general", "sync", "http_sync", "chz_logs",
    "kkt_task", "shift_amount", "receipt_manual", "receipt_manual_item", "keg", "tap", "keg_action"};

QList<LogCapture::Line> linesFrom(const QList<LogCapture::Line> &lines, const QString &prefix)
{
    // Matching by prefix lets a test leave out the varying end of a line, such as the driver's
    // message.
    QList<LogCapture::Line> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&prefix](const LogCapture::Line &line) { return line.text.startsWith(prefix); });
    return found;
}

int warningsOrWorse(const QList<LogCapture::Line> &lines)
{
    // The tests below read level 2 as a warning and 3 as an error. A count over all captured lines
    // catches a report that no prefix search asks for.
    return int(std::count_if(lines.begin(), lines.end(), [](const LogCapture::Line &l) { return l.level >= 2; }));
}

const QString kPassOk = QStringLiteral("[ROTATIONDB] op=update status=ok");

} // namespace

// Each test gets its own point database, log database, AppEnv and service from init(). The usual
// course is to fill the databases relative to m_now, start a LogCapture and an error spy, run
// pass(), then compare the rows left and the lines logged. A pass outlasts the call that starts
// it, so a test has to wait for isPassRunning() to turn false before it looks at results.
class TstRotationDbService : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_logDir;
    std::unique_ptr<AppEnv> m_env;
    // Built on a plain pointer to m_env, so cleanup() destroys it first.
    std::unique_ptr<RotationDBService> m_service;
    // The one moment a test uses for its rows. The service's clock is fixed to it, so rows exactly
    // on a limit do not drift past it while the test runs.
    qint64 m_now = 0;

    QSqlDatabase logs() const { return QSqlDatabase::database(QStringLiteral("test-logs"), false); }

    QStringList keys(const QString &sql, const QSqlDatabase &db) const
    {
        QStringList result;
        QSqlQuery q(db);
        // A failed query comes back as a one-entry list with its text, so the comparison fails and
        // shows which query it was.
        if (!q.exec(sql))
            return {QStringLiteral("error: ") + sql};
        while (q.next())
            result.append(q.value(0).toString());
        // Sorted as text, so expected lists are written in alphabetical order and the queries need
        // no ORDER BY.
        std::sort(result.begin(), result.end());
        return result;
    }
    QStringList keys(const QString &sql) const { return keys(sql, m_db->db()); }

    bool addLog(const QString &message, qint64 timestamp, int isSync)
    {
        QSqlQuery q(logs());
        q.prepare(QStringLiteral("INSERT INTO logs (timestamp, level, message, file, line, function, is_sync)"
                                 " VALUES (?, 2, ?, 'f', 1, 'fn', ?)"));
        q.addBindValue(timestamp);
        q.addBindValue(message);
        q.addBindValue(isSync);
        return q.exec();
    }

    // 00:00 UTC of the day before the UTC date of `now`.
    static qint64 yesterdayStart(qint64 now) { return (now / kDay - 1) * kDay; }

    // Runs one pass (through run(), or a tick when the service already runs) to its end.
    bool pass(bool tick = false)
    {
        // The tick calls the slot by name and, being in the same thread, directly, so like run()
        // it has started the pass when it returns. The wait below relies on that: a pass not yet
        // begun would look like one already over.
        if (tick)
            QMetaObject::invokeMethod(m_service.get(), "update");
        else
            m_service->run();
        // True means only that the pass is over. Whether it succeeded, failed or was stopped is
        // read from lastPass(), the error spy and the log lines.
        return QTest::qWaitFor([this] { return !m_service->isPassRunning(); }, kPassWaitMs);
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(createSchema(*m_db));
        m_logDir = std::make_unique<QTemporaryDir>();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-logs"));
        db.setHostName(QStringLiteral("vantaro"));
        db.setDatabaseName(m_logDir->filePath(QStringLiteral("logs.db")));
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT,timestamp INTEGER"
                           " NOT NULL,level INTEGER NOT NULL,message TEXT NOT NULL,file TEXT,line NUMERIC NOT NULL,"
                           "function TEXT NOT NULL,is_sync INTEGER NOT NULL)")));
        // The log database is handed to a shared instance that outlives the test, so it is set
        // anew before each one; AppEnv and the service are built after it.
        ThreadStorage::instance()->setLogDatabase(db);
        m_env = std::make_unique<AppEnv>();
        m_service = std::make_unique<RotationDBService>(m_env.get());
        m_now = QDateTime::currentSecsSinceEpoch();
        const qint64 now = m_now;
        m_service->setClock([now] { return now; });
    }

    void cleanup()
    {
        // A test that failed half-way may leave a pass running. It is stopped and awaited, and the
        // pool drained, before the objects and databases it uses go.
        m_service->stop();
        QVERIFY(QTest::qWaitFor([this] { return !m_service->isPassRunning(); }, kPassWaitMs));
        m_service.reset();
        QThreadPool::globalInstance()->waitForDone();
        m_env.reset();
        logs().close();
        // Qt wants no handle or query left on a connection when it is removed. The temporary from
        // logs() is gone at the end of its statement.
        QSqlDatabase::removeDatabase(QStringLiteral("test-logs"));
        m_logDir.reset();
        m_db.reset();
    }

    // An aged point: the old order of an ordinary shift goes with its receipts, items, payments,
    // fiscal record and shift, and the payment type only it used; what is still named stays.
    void onePassOverAnAgedDatabase()
    {
        // What should survive, and through what: oUnsent has an unsent journal entry, oCurrent is
        // the current order in m_env, and oNewest was created last. sOld2 is still named by these
        // orders, sJournal by the journal, and sNew is not closed. Payment type 8 is used by the
        // receipt of oUnsent, and fManual belongs to the manual receipt dated now.
        QVERIFY(m_db->execAll(timed(
            {"INSERT INTO shift (uuid, type, number, created_at, closed_at) VALUES"
             " ('sOld', 'general', 1, 1, {OLD}), ('sOld2', 'general', 2, 1, {OLD}),"
             " ('sJournal', 'general', 3, 1, {OLD}), ('sNew', 'general', 4, 1, NULL)",
             "INSERT INTO `order` (uuid, shift_uuid, number, created_at, closed_at) VALUES"
             " ('oOld', 'sOld', '1', {OLD} - 86400, {OLD}), ('oUnsent', 'sOld2', '2', {OLD} - 86400, {OLD}),"
             " ('oCurrent', 'sOld2', '3', {OLD} - 86400, {OLD}), ('oNewest', 'sOld2', '4', {OLD} - 100, {OLD})",
             "INSERT INTO receipt (uuid, shift_uuid, order_uuid, created_at) VALUES"
             " ('rOld', 'sOld', 'oOld', {OLD} - 86400), ('rUnsent', 'sOld2', 'oUnsent', {OLD} - 86400)",
             "INSERT INTO receipt_item (uuid, receipt_uuid, created_at) VALUES ('iOld', 'rOld', {OLD} - 86400)",
             "INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_at) VALUES"
             " ('pOld', 7, 'rOld', {OLD} - 86400), ('pUnsent', 8, 'rUnsent', {OLD} - 86400)",
             "INSERT INTO receipt_manual (uuid, created_at) VALUES ('m1', CAST({NOW} AS TEXT))",
             "INSERT INTO receipt_fiscal (uuid, receipt_uuid, receipt_manual_uuid, created_at) VALUES"
             " ('fOld', 'rOld', NULL, {OLD} - 86400), ('fManual', NULL, 'm1', {OLD} - 86400)",
             "INSERT INTO payment_type (id, type, name, icon, deleted_at) VALUES (7, 't', 'Old', 'i', 5),"
             " (8, 't', 'Used', 'i', 5)",
             "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('j1', 'oUnsent', 'order', '{}', 0),"
             " ('j2', 'sJournal', 'shift', '{}', 0)"},
            m_now)));
        const qint64 yesterday = yesterdayStart(m_now);
        // Two neighbouring seconds test the limit: the row at yesterday - 1 goes and the one at
        // yesterday stays. The unsent rows are 3 and 20 days old, on either side of the default
        // cap of 14 days.
        QVERIFY(addLog("sentOld", yesterday - 1, 1));
        QVERIFY(addLog("sentYesterday", yesterday, 1));
        QVERIFY(addLog("unsentOld", m_now - 3 * kDay, 0));
        QVERIFY(addLog("unsentPastCap", m_now - 20 * kDay, 0));
        Order current;
        current.uuid = QStringLiteral("oCurrent");
        // No other row in the database protects oCurrent, so its survival shows that the pass asks
        // the environment.
        m_env->currentOrder.set(current);

        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        QVERIFY(pass());
        QVERIFY(!m_service->lastPass().isCanceled());

        QCOMPARE(keys("SELECT uuid FROM `order`"), (QStringList{"oCurrent", "oNewest", "oUnsent"}));
        QCOMPARE(keys("SELECT uuid FROM shift"), (QStringList{"sJournal", "sNew", "sOld2"}));
        QCOMPARE(keys("SELECT uuid FROM receipt"), QStringList{"rUnsent"});
        QCOMPARE(keys("SELECT uuid FROM receipt_item"), QStringList{});
        QCOMPARE(keys("SELECT uuid FROM receipt_payment"), QStringList{"pUnsent"});
        QCOMPARE(keys("SELECT uuid FROM receipt_fiscal"), QStringList{"fManual"});
        // Type 7 is removable only once pOld is gone, so its removal in the same pass depends on
        // payments being purged before payment types.
        QCOMPARE(keys("SELECT id FROM payment_type"), QStringList{"8"});
        QCOMPARE(keys("SELECT message FROM logs", logs()), (QStringList{"sentYesterday", "unsentOld"}));

        QCOMPARE(errors.count(), 0);
        const QList<LogCapture::Line> lines = LogCapture::take();
        QCOMPARE(linesFrom(lines, kPassOk).size(), 1);
        const QList<LogCapture::Line> dropped = linesFrom(lines, "[ROTATIONDB] op=removeLogs status=ok unsent_dropped=1");
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().level, 2);
        // The dropped unsent row is the single warning; any other complaint from the pass would
        // raise the count.
        QCOMPARE(warningsOrWorse(lines), 1);
    }

    // Each step's deletes land in the trail in the chain's order.
    void stepsRunInChainOrder()
    {
        QStringList setup = timed(kOneRowPerStep, m_now);
        setup.append("CREATE TABLE trail (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)");
        // The triggers are added after the rows and fire once per deleted row, each writing its
        // table's name to the trail. The ids then give the order of deletion across tables.
        for (const QString &table : kChainOrder) {
            setup.append(QStringLiteral("CREATE TRIGGER `trail_%1` AFTER DELETE ON `%1`"
                                        " BEGIN INSERT INTO trail (name) VALUES ('%1'); END")
                             .arg(table));
        }
        QVERIFY(m_db->execAll(setup));

        LogCapture log;
        QVERIFY(pass());
        QStringList trail;
        QSqlQuery q(m_db->db());
        QVERIFY(q.exec(QStringLiteral("SELECT name FROM trail ORDER BY id")));
        while (q.next()) {
            // Repeats in a row collapse to one name, since a step may delete several rows. A table
            // visited again later would still appear twice, and a step that deletes nothing would
            // be missing, so both fail the comparison.
            if (trail.isEmpty() || trail.last() != q.value(0).toString())
                trail.append(q.value(0).toString());
        }
        QCOMPARE(trail, kChainOrder);
        QCOMPARE(warningsOrWorse(LogCapture::take()), 0);
    }

    // A refused retention statement: its line, the pass's line, one error; its table and the later
    // steps' tables untouched, no log purge. The next pass completes.
    void failedStatementEndsThePass()
    {
        // The trigger refuses p2 only. ABORT undoes the whole statement, so p1 must be back as
        // well and the count below is 2, not 1.
        QVERIFY(m_db->execAll(timed(
            {"INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_at) VALUES"
             " ('p1', 1, 'gone', {OLD}), ('p2', 1, 'gone', {OLD})",
             "INSERT INTO receipt_fiscal (uuid, receipt_uuid, created_at) VALUES ('f', 'gone', {OLD})",
             "CREATE TRIGGER refuse BEFORE DELETE ON receipt_payment WHEN OLD.uuid = 'p2'"
             " BEGIN SELECT RAISE(ABORT, 'refused'); END"},
            m_now)));
        QVERIFY(addLog("old", m_now - 3 * kDay, 1));

        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        QVERIFY(pass());
        std::optional<DBException> failure;
        try {
            // A failed pass keeps its exception in the future; waiting on it throws the exception
            // again here, in the test's thread.
            m_service->lastPass().waitForFinished();
        } catch (const DBException &e) {
            failure = e;
        }
        QVERIFY(failure.has_value());
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_payment").toInt(), 2);
        // receipt_fiscal is the next step after receipt_payment, and the log purge comes after the
        // chain; an untouched row in each shows that the pass stopped.
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_fiscal").toInt(), 1);
        QCOMPARE(keys("SELECT message FROM logs", logs()), QStringList{"old"});

        // The dialog gets the screen's texts; the driver's text stays in the local log lines.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), failure->message());
        QCOMPARE(errors.first().at(1).toString(), failure->description());
        const QList<LogCapture::Line> lines = LogCapture::take();
        const QList<LogCapture::Line> own =
            linesFrom(lines, "[REPO][ROTATION] op=removeOldReceiptPayments status=error msg=\"");
        const QList<LogCapture::Line> passLine = linesFrom(lines, "[ROTATIONDB] op=update status=error msg=\"");
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().level, 3);
        QCOMPARE(passLine.size(), 1);
        QCOMPARE(passLine.first().level, 3);
        QVERIFY2(own.first().text.contains(QLatin1String("refused")), qPrintable(own.first().text));
        QVERIFY2(passLine.first().text.contains(QLatin1String("refused")), qPrintable(passLine.first().text));
        // Two lines at this level, the repository's and the pass's, and no third from a later
        // step.
        QCOMPARE(warningsOrWorse(lines), 2);
        QCOMPARE(linesFrom(lines, kPassOk).size(), 0);

        // The timer keeps the service running; its next tick completes.
        QVERIFY(m_service->isTimerActive());
        QVERIFY(m_db->execAll({"DROP TRIGGER refuse"}));
        QVERIFY(pass(true));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_payment").toInt(), 0);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_fiscal").toInt(), 0);
        QCOMPARE(keys("SELECT message FROM logs", logs()), QStringList{});
        // The spy counts over both passes, so 1 means the second added no error. take() had
        // already handed over the first pass's lines, so the next check sees the second's alone.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(linesFrom(LogCapture::take(), kPassOk).size(), 1);
    }

    // A model purge that fails has logged its own line; the pass goes on to its end.
    void failedModelPurgeDoesNotEndThePass()
    {
        // menu is emptied well before keg_action, the last table of the chain, so a purged
        // keg_action row shows that the pass ran on to its end.
        QVERIFY(m_db->execAll(timed(
            {"INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at,"
             " updated_at, deleted_at) VALUES (1, 'm', 'n', 1, 0, 1, 0, 1, 1, 1, 5)",
             "INSERT INTO keg_action (uuid, keg_uuid, type, created_at) VALUES ('ka', 'gone', 't', {OLD})",
             "CREATE TRIGGER refuse BEFORE DELETE ON menu BEGIN SELECT RAISE(ABORT, 'refused'); END"},
            m_now)));
        QVERIFY(addLog("old", m_now - 3 * kDay, 1));

        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        QVERIFY(pass());
        QVERIFY(!m_service->lastPass().isCanceled());
        QCOMPARE(m_db->scalar("SELECT count(*) FROM menu").toInt(), 1);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM keg_action").toInt(), 0);
        QCOMPARE(keys("SELECT message FROM logs", logs()), QStringList{});
        // Unlike a refused retention statement, this raises no error signal, and the pass still
        // logs its ok line.
        QCOMPARE(errors.count(), 0);
        const QList<LogCapture::Line> lines = LogCapture::take();
        QCOMPARE(linesFrom(lines, "[MODEL][MENU] op=remove status=error").size(), 1);
        QCOMPARE(warningsOrWorse(lines), 1);
        QCOMPARE(linesFrom(lines, kPassOk).size(), 1);
    }

    // run() twice and a tick while a pass runs give that one pass; afterwards a tick gives the next.
    void onePassAtATime()
    {
        LogCapture log;
        // run() returns with the pass under way, and the two starts that follow come before the
        // event loop turns.
        m_service->run();
        QVERIFY(m_service->isPassRunning());
        m_service->run();
        QMetaObject::invokeMethod(m_service.get(), "update");
        QVERIFY(QTest::qWaitFor([this] { return !m_service->isPassRunning(); }, kPassWaitMs));
        // Three starts give one ok line; had the extra ones been queued, further lines would turn
        // up here or in the count below.
        QCOMPARE(linesFrom(LogCapture::take(), kPassOk).size(), 1);
        QVERIFY(m_service->isTimerActive());
        QCOMPARE(m_service->timerInterval(), RotationDBService::kPeriodMs);

        QVERIFY(pass(true));
        const QList<LogCapture::Line> lines = LogCapture::take();
        QCOMPARE(linesFrom(lines, kPassOk).size(), 1);
        QCOMPARE(warningsOrWorse(lines), 0);
    }

    // stop() ends the pass after the step under way: no later step, no log purge, no report.
    void stopEndsThePassAfterItsStep()
    {
        QVERIFY(m_db->execAll(timed(
            {"INSERT INTO `order` (uuid, created_at, deleted_at) VALUES ('o', {OLD}, 5)",
             "INSERT INTO receipt (uuid, shift_uuid, order_uuid, created_at) VALUES ('r', 's', 'gone', {OLD})"},
            m_now)));
        QVERIFY(addLog("old", m_now - 3 * kDay, 1));

        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        m_service->run();
        // stop() comes straight after run(), yet the checks below expect the order gone: the first
        // step is carried through, while receipt, a later step, keeps its row.
        m_service->stop();
        QVERIFY(QTest::qWaitFor([this] { return !m_service->isPassRunning(); }, kPassWaitMs));
        // A stopped pass ends as a canceled future, without an error signal or a warning; the
        // tests of completed passes check that theirs is not canceled.
        QVERIFY(m_service->lastPass().isCanceled());
        QVERIFY(!m_service->isTimerActive());
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), 0);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt").toInt(), 1);
        QCOMPARE(keys("SELECT message FROM logs", logs()), QStringList{"old"});
        QCOMPARE(errors.count(), 0);
        QCOMPARE(warningsOrWorse(LogCapture::take()), 0);

        // Stopping is not final: run() starts a full pass again, which clears what the stopped one
        // left.
        QVERIFY(pass());
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt").toInt(), 0);
        QCOMPARE(keys("SELECT message FROM logs", logs()), QStringList{});
    }

    // A write lock held past the busy timeout: one warning, no error; the next tick completes.
    void busyDatabaseIsAWarning()
    {
        QVERIFY(m_db->execAll(timed({"INSERT INTO `order` (uuid, created_at, deleted_at) VALUES ('o', {OLD}, 5)"},
                                    m_now)));
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        other.setDatabaseName(m_db->path());
        QVERIFY(other.open());
        // Held by pointer so that the query can be destroyed before its connection is removed
        // further down.
        auto hold = std::make_unique<QSqlQuery>(other);
        // BEGIN IMMEDIATE takes SQLite's write lock at once. The pass then finds the database busy
        // at its first step, which is why step=removeOldOrders is expected in the warning.
        QVERIFY(hold->exec(QStringLiteral("BEGIN IMMEDIATE")));

        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        QVERIFY(pass());
        QVERIFY(hold->exec(QStringLiteral("ROLLBACK")));
        // The query, the local handle and the connection name have to go in this order, because
        // removeDatabase() warns about a connection still in use.
        hold.reset();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));

        QCOMPARE(errors.count(), 0);
        const QList<LogCapture::Line> lines = LogCapture::take();
        const QList<LogCapture::Line> busy =
            linesFrom(lines, "[ROTATIONDB] op=update status=busy step=removeOldOrders msg=");
        QCOMPARE(busy.size(), 1);
        QCOMPARE(busy.first().level, 2);
        QCOMPARE(warningsOrWorse(lines), 1);
        // The busy step removed nothing, and its work is left to the next pass.
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), 1);

        QVERIFY(pass(true));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), 0);
        QCOMPARE(errors.count(), 0);
    }

    // A writer that takes the write lock as the flows do keeps succeeding while a pass runs.
    void writerSucceedsDuringAPass()
    {
        // Enough rows to keep the pass busy while the writer runs. i / 2 is integer division:
        // items 2 and 3 belong to r1, item 1 to an r0 that does not exist. All 40000 should go,
        // since orders, receipts and items are purged in that order.
        QVERIFY(m_db->execAll(timed(
            {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
             " INSERT INTO `order` (uuid, created_at, deleted_at) SELECT 'o' || i, {OLD}, 5 FROM n",
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
             " INSERT INTO receipt (uuid, shift_uuid, order_uuid, created_at) SELECT 'r' || i, 's', 'o' || i, {OLD}"
             " FROM n",
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)"
             " INSERT INTO receipt_item (uuid, receipt_uuid, created_at) SELECT 'i' || i, 'r' || (i / 2), {OLD}"
             " FROM n"},
            m_now)));

        QThreadPool writers;
        QAtomicInt stop(0);
        QAtomicInt written(0);
        QAtomicInt failed(0);
        QFuture<void> writer = QtConcurrent::run(&writers, [&stop, &written, &failed] {
            // Asked for inside the thread, because a Qt database connection is bound to its
            // thread.
            const QSqlDatabase db = ThreadStorage::instance()->database();
            while (!stop.loadAcquire()) {
                try {
                    // Immediate mode takes the write lock when the transaction starts, so
                    // contention shows as a wait or failure here and not at the first write.
                    SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
                    SqlStatement insert(db, QStringLiteral("INSERT INTO config (key, value) VALUES (?, 'v')"));
                    // The counter moves only after commit, so each stored key is new (k0, k1 and
                    // so on) and a failed try uses its key again.
                    insert.bindAll({QStringLiteral("k%1").arg(written.loadRelaxed())});
                    insert.exec();
                    transaction.commit();
                    written.fetchAndAddRelaxed(1);
                } catch (const AppException &) {
                    failed.fetchAndAddRelaxed(1);
                }
                // A flow writes now and then, not back to back.
                QThread::msleep(2);
            }
        });
        // The writer must be at work before the pass starts; otherwise a short pass could end
        // before its first write.
        QVERIFY(QTest::qWaitFor([&written] { return written.loadRelaxed() > 0; }, kPassWaitMs));

        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        const int before = written.loadRelaxed();
        QVERIFY(pass());
        const int during = written.loadRelaxed() - before;
        stop.storeRelease(1);
        // After this wait the counters are final, and the lambda's references to these locals are
        // no longer used.
        writer.waitForFinished();

        QCOMPARE(failed.loadRelaxed(), 0);
        QVERIFY(during > 0);
        QCOMPARE(errors.count(), 0);
        const QList<LogCapture::Line> lines = LogCapture::take();
        QVERIFY2(linesFrom(lines, kPassOk).size() == 1, qPrintable(lines.isEmpty() ? QString() : lines.last().text));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_item").toInt(), 0);
    }

    void logPurge_data()
    {
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("dropped");
        // The kept lists are alphabetical because keys() sorts. The two rows differ only in
        // unsentPastCap, 14 days and one second old: past a cap of 14 days, well within 30.
        QTest::newRow("default cap") << 14 << QStringList{"sentAtDay", "unsentAtCap", "unsentBeforeDay"} << 1;
        QTest::newRow("longer cap") << 30 << QStringList{"sentAtDay", "unsentAtCap", "unsentBeforeDay", "unsentPastCap"}
                                    << 0;
    }

    // Rows before 00:00 UTC of yesterday go; unsent ones only past the cap, counted in one warning.
    void logPurge()
    {
        QFETCH(int, keepDays);
        QFETCH(QStringList, kept);
        QFETCH(int, dropped);
        LogConfig config;
        config.unsent_keep_days = keepDays;
        // Set before the purge, which takes its cap from the environment.
        m_env->logConfig.set(config);
        const qint64 yesterday = yesterdayStart(m_now);
        // A row goes only if it is older than its limit, so sentAtDay and unsentAtCap, which sit
        // exactly on theirs, stay. unsentBeforeDay is older than yesterday's start but unsent, so
        // only the cap applies to it.
        QVERIFY(addLog("sentBeforeDay", yesterday - 1, 1));
        QVERIFY(addLog("sentAtDay", yesterday, 1));
        QVERIFY(addLog("unsentBeforeDay", yesterday - 1, 0));
        QVERIFY(addLog("unsentPastCap", m_now - 14 * kDay - 1, 0));
        QVERIFY(addLog("unsentAtCap", m_now - 14 * kDay, 0));

        LogCapture log;
        // The purge is called by itself, without a pass around it, so the number of captured lines
        // can be checked exactly.
        QFuture<void> purged = m_service->removeLogs();
        QVERIFY(waitForFuture(purged));
        QVERIFY(!purged.isCanceled());
        QCOMPARE(keys("SELECT message FROM logs", logs()), kept);
        const QList<LogCapture::Line> lines = LogCapture::take();
        // Nothing dropped means no line at all; the removal of the sent row is not reported.
        QCOMPARE(lines.size(), dropped > 0 ? 1 : 0);
        if (dropped > 0) {
            QCOMPARE(lines.first().level, 2);
            QCOMPARE(lines.first().text, QStringLiteral("[ROTATIONDB] op=removeLogs status=ok unsent_dropped=%1"
                                                        " unsent_keep_days=%2")
                                             .arg(dropped)
                                             .arg(keepDays));
        }
    }

    // A log database without its table: one warning, and the pass still ends well.
    void logDatabaseWithoutTable()
    {
        QVERIFY(QSqlQuery(logs()).exec(QStringLiteral("DROP TABLE logs")));
        LogCapture log;
        QSignalSpy errors(m_service.get(), &IService::error);
        QVERIFY(pass());
        QVERIFY(!m_service->lastPass().isCanceled());
        QCOMPARE(errors.count(), 0);
        const QList<LogCapture::Line> lines = LogCapture::take();
        const QList<LogCapture::Line> failed = linesFrom(lines, "[ROTATIONDB] op=removeLogs status=error msg=");
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().level, 2);
        // The failed purge logs at level 2 and is the only complaint: a broken log database does
        // not turn a finished pass into a failed one.
        QCOMPARE(warningsOrWorse(lines), 1);
        QCOMPARE(linesFrom(lines, kPassOk).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstRotationDbService)
#include "tst_rotationdbservice.moc"

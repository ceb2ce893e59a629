/*
 * Checks DBService's migrations by bringing temporary SQLite files into chosen states, calling
 * migrate() and comparing what comes out with a freshly created database. initTestCase keeps the
 * fresh schema in m_fresh. Most tests then build a file with applySteps, which changes the tables,
 * and recordSteps, which writes the names, so the two can be made to disagree, and finish with
 * differenceFromFresh and verifyFirstSchemaRows. Two lists carry side effects to the assertions:
 * m_reports, filled by the failure reporter, and g_log, filled through the Logger hook. init()
 * empties both before each test row, and tests that judge the log clear it again after building
 * their fixture.
 */
#include "schemasnapshot.h"
#include "stepstatements.h"

#include "services/db/dbservice.h"
#include "services/db/migrations/migrationlist.h"
#include "services/logs/logwriter.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include <testsupport.h>
#include <QtConcurrent>

#include <QDir>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace SchemaSnapshot;

namespace {

// The permission bits of a file or folder; -1 when it is not there.
int modeOf(const QString &path)
{
    struct stat st;
    // encodeName turns the Qt string into the bytes the file system uses. The -1 of a failed stat
    // cannot be equal to a mode such as 0600, so a missing file fails the comparison by itself.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_mode carries the file type as well. The mask keeps the nine read, write and execute bits,
    // so a regular file with st_mode 0100600 gives 0600.
    return int(st.st_mode & 0777);
}

// Tables whose added columns stand last on the step path.
const QStringList kReorderedTables = {
    QStringLiteral("acquiring"), QStringLiteral("client"), QStringLiteral("department"),
    QStringLiteral("discount"), QStringLiteral("hall"), QStringLiteral("kkt_task"),
    QStringLiteral("menu"), QStringLiteral("menu_category"), QStringLiteral("nomenclature"),
    QStringLiteral("receipt"), QStringLiteral("receipt_fiscal"), QStringLiteral("receipt_item"),
    QStringLiteral("receipt_item_recipe_change"), QStringLiteral("receipt_payment"),
    QStringLiteral("recipe_change"), QStringLiteral("recipe_item"), QStringLiteral("shift_transaction"),
    QStringLiteral("table"), QStringLiteral("warehouse_writeoff_reason")};
// Declared INTEGER on the step path and TEXT in a fresh database.
const QStringList kRetypedColumns = {QStringLiteral("menu_category.sort_position"),
                                     QStringLiteral("discount.maximum_payment_with_bonus"),
                                     QStringLiteral("warehouse_writeoff_reason.name")};
// The NOT NULL columns that the kkt_task step adds carry defaults on the step path (a journal
// migrated while empty by an earlier version may have them without, as a fresh database does).
const QMap<QString, QString> kStepPathDefaults = {{QStringLiteral("kkt_task.kkt_uuid"), QStringLiteral("''")},
                                                  {QStringLiteral("kkt_task.created_at"), QStringLiteral("0")}};

// The number of the list's last step.
int lastStep()
{
    // Steps are numbered from 1, so the size of the list is also the number of its last step. Step
    // n stands at index n - 1 in both the name list and the migration list.
    return int(migrationNames().size());
}

// stepsUpTo(3) gives 1, 2, 3. A last of 0 gives an empty list, with which applySteps and
// recordSteps change nothing.
QList<int> stepsUpTo(int last)
{
    QList<int> steps;
    for (int i = 1; i <= last; ++i)
        steps << i;
    return steps;
}

// Runs the statements in order and stops at the first that fails, leaving the effect of those
// before it in place; undoing them is up to the caller's transaction. An empty list counts as
// success, which the test rows without setup or later writes rely on.
bool execAll(const QSqlDatabase &db, const QStringList &statements)
{
    for (const QString &sql : statements) {
        // A new query for each statement means the previous one is finalised before the next runs,
        // so no open result can block a later DROP TABLE.
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// Rows in the first schema's tables that every later step has to carry along.
const QStringList kFirstSchemaRows = {
    QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, table_id, number, comment, created_at) "
                   "VALUES (1, 'order-1', 'shift-1', 7, 12, 'by the window', 1700000000)"),
    QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, number, is_paid) VALUES (2, 'order-2', 'shift-1', 13, 1)"),
    QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_id, total_amount) "
                   "VALUES ('receipt-1', 'shift-1', 'order-1', 3, 45000)"),
    QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, deleted_reason) "
                   "VALUES ('item-1', 'receipt-1', 10, 15000, 3, 'spilt')"),
    QStringLiteral("INSERT INTO kkt_task (uuid, timestamp, kkt_name, kkt_fiskalnumber, name, body, is_completed) "
                   "VALUES ('task-1', 1700000000, 'Atol', '0001', 'sell', '{\"total\":45000}', 0)"),
    QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES "
                   "('sync-1', 'order-1', 'order', '{}', 0), ('sync-2', 'receipt-1', 'receipt', '{}', 1), "
                   "('sync-3', 'item-1', 'receipt_item', '{}', 0)"),
    QStringLiteral("INSERT INTO barcode (id, menu_id, barcode) VALUES (1, 10, '4600000000001')"),
    QStringLiteral("INSERT INTO config (key, value) VALUES ('last_update', '1700000000')"),
};

// Applies the given steps (numbers from 1) in order, putting rows in after the first one.
bool applySteps(QSqlDatabase db, const QList<int> &steps)
{
    // The list is made anew on each call, so the fixture's steps are separate objects from those
    // the service under test runs.
    const auto list = createMigrationList();
    db.transaction(); // one commit instead of one per statement
    for (int step : steps) {
        // The rows go in straight after step 1 because they name columns of the first schema, such
        // as table_id and deleted_reason. The short circuit keeps them from being tried when step
        // 1 itself failed. A step list without step 1 gets no rows.
        if (!list.at(step - 1)->up(db) || (step == 1 && !execAll(db, kFirstSchemaRows))) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// Writes names without touching any other table, so a test can record steps it has not applied or
// leave applied ones unrecorded. The migrations table has to exist by then, which is why the tests
// call applySteps first. Names go in following the given order, and later checks of recordedNames
// depend on that order.
bool recordSteps(const QSqlDatabase &db, const QList<int> &steps)
{
    const QStringList names = migrationNames();
    for (int step : steps) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO migrations (name) VALUES (?)"));
        q.addBindValue(names.at(step - 1));
        if (!q.exec())
            return false;
    }
    return true;
}

// Builds the list that recordedNames is compared with, in the order of the given numbers and
// without removing duplicates: steps 5 and 7 both give MenuFavoriteMigration, so {5, 7} gives that
// name twice.
QStringList namesOf(const QList<int> &steps)
{
    const QStringList all = migrationNames();
    QStringList names;
    for (int step : steps)
        names << all.at(step - 1);
    return names;
}

// Applies the real step's change and then reports a failure.
class FailingStep : public IMigration
{
public:
    // Takes over the real step, so the slot it came from is empty until this wrapper is put there.
    explicit FailingStep(std::unique_ptr<IMigration> real) : m_real(std::move(real)) {}
    QString name() const override { return m_real->name(); }
    bool up(const QSqlDatabase &db) override
    {
        // The real result is dropped on purpose. The change has been made by the time the failure
        // is reported, so the run has work to undo, which a step that failed at once would not
        // test.
        m_real->up(db);
        return false;
    }
    bool down(const QSqlDatabase &db) override { return m_real->down(db); }

private:
    std::unique_ptr<IMigration> m_real;
};

// One call of the service's failure reporter, kept so that a test can count the calls and compare
// the words meant for the user.
struct Report
{
    QString title;
    QString text;
};

// One message as it reached the Logger hook, without the other arguments of the call.
struct LogLine
{
    QString message;
    // The tests expect 0 for the start and end lines of steps, 2 for a repaired journal count or
    // an incompatible column, and 3 as the last line of a failed reset.
    int level;
};

// Global because captureLog is a plain function with no test object to store into.
QList<LogLine> g_log;

// Stands in for the writer that Logger would call. The unnamed arguments are ignored because no
// test looks at them.
void captureLog(const QString &message, const char *, const char *, int, int level)
{
    g_log.append({message, level});
}

// Empty when the log holds nothing but start and end lines of steps, in pairs, as a run that
// meets no leftovers writes them; otherwise the first other line.
QString otherThanStepLines()
{
    // Group 1 takes the step's name and group 2 the word start or end. The anchors make a line
    // with anything added before or after count as another line. Being static, the pattern is
    // compiled once.
    static const QRegularExpression line(QStringLiteral(R"(^\[DB\] op=migrate msg=(\w+):up (start|end)$)"));
    for (int i = 0; i < g_log.size(); ++i) {
        const QRegularExpressionMatch m = line.match(g_log[i].message);
        // Even positions have to be start lines and odd ones end lines.
        const bool start = i % 2 == 0;
        // The previous line is looked at just for an end line, where i is at least 1, so i - 1
        // stays in range. "A:up start" followed by "A:up end" passes; "A:up start" followed by
        // "B:up end" returns the second line, as the name of the pair differs.
        if (!m.hasMatch() || g_log[i].level != 0 || m.captured(2) != (start ? QLatin1String("start") : QLatin1String("end"))
            || (!start && !g_log[i - 1].message.contains(m.captured(1) + QLatin1String(":up start"))))
            return g_log[i].message;
    }
    // An odd count means the last start has no end, as when a step breaks off. The loop cannot see
    // this, since each line it met was in its right place.
    return g_log.size() % 2 ? QStringLiteral("<no end line>") : QString();
}

// The journal row of the first-schema fixture as kkt_task takes it once step 16 has added its
// columns. Fixtures that migrated kkt_task by the earlier statements empty it first, as those
// NOT NULL additions worked only on an empty table, and write the row again afterwards.
QString kktTaskRow(bool withTimestamp)
{
    // The two placeholders are filled together or left empty together, so the column list and the
    // values keep the same length. With the timestamp the row reads (uuid, timestamp, kkt_name,
    // ...) and ('task-1', 1700000000, 'Atol', ...). That form follows the first six statements of
    // step 16, the form without it follows the whole step. The values '' and 0 equal the step
    // path's defaults, so verifyFirstSchemaRows reads the same whichever way the row got there.
    return QStringLiteral("INSERT INTO kkt_task (uuid, %1kkt_name, name, body, is_completed, kkt_uuid, created_at) "
                          "VALUES ('task-1', %2'Atol', 'sell', '{\"total\":45000}', 0, '', 0)")
        .arg(withTimestamp ? QStringLiteral("timestamp, ") : QString(),
             withTimestamp ? QStringLiteral("1700000000, ") : QString());
}

} // namespace

// Tests work on database files of their own; what they share is m_fresh, which is set once in
// initTestCase and just read afterwards, and the two lists that init() empties. If initTestCase
// fails, Qt Test skips the tests, so none compares with an empty m_fresh.
class tst_DBService : public QObject
{
    Q_OBJECT

private:
    // Holds the files made through newPath() and is deleted with its content when the test object
    // goes.
    QTemporaryDir m_dir;
    // The number of the last path handed out. It only grows, so no two tests, and no two rows of
    // one test, meet in the same file.
    int m_counter = 0;
    // The schema of a database created in one go, the yardstick for the step path.
    Schema m_fresh;
    // Collects the failures of all services made by service(). A test that uses several services
    // therefore sees their reports added up.
    QList<Report> m_reports;

    // The first call gives case1/point.db in the temporary folder. It names a path and creates
    // neither the folder nor the file.
    QString newPath() { return m_dir.filePath(QStringLiteral("case%1/point.db").arg(++m_counter)); }

    // Makes a service on the given file whose failures end up in m_reports. Calling it twice with
    // one path stands for two starts of the program on the same database. The reporter holds this,
    // so a service must not outlive the test object.
    std::unique_ptr<DBService> service(const QString &path)
    {
        auto svc = std::make_unique<DBService>(DBService::DatabaseFile{path});
        svc->setFailureReporter([this](const QString &title, const QString &text) { m_reports.append({title, text}); });
        return svc;
    }

    // Empty when the step path's schema equals the fresh one, apart from the named differences.
    QString differenceFromFresh(const Schema &step) const
    {
        // The step path is expected to end with one table more than the fresh schema, mqtt_sync.
        // The comparison depends on order, so the added name has to be sorted into its place
        // first.
        QStringList expectedTables = m_fresh.columns.keys();
        expectedTables << QStringLiteral("mqtt_sync");
        expectedTables.sort();
        if (step.columns.keys() != expectedTables)
            return QStringLiteral("tables: %1").arg(step.columns.keys().join(u' '));
        for (auto it = m_fresh.columns.cbegin(); it != m_fresh.columns.cend(); ++it) {
            const QString &table = it.key();
            const QList<Column> &fresh = it.value();
            // value() returns a copy; binding it to a const reference keeps that copy alive until
            // the end of this turn of the loop.
            const QList<Column> &migrated = step.columns.value(table);
            QStringList freshNames, migratedNames;
            for (const Column &c : fresh)
                freshNames << c.name;
            for (const Column &c : migrated)
                migratedNames << c.name;
            // Order is checked first, and just for tables not listed as reordered. For those
            // listed, the sorted comparison below still demands the same set of names.
            if (!kReorderedTables.contains(table) && freshNames != migratedNames)
                return QStringLiteral("%1 column order: %2").arg(table, migratedNames.join(u','));
            QStringList sortedFresh = freshNames, sortedMigrated = migratedNames;
            sortedFresh.sort();
            sortedMigrated.sort();
            if (sortedFresh != sortedMigrated)
                return QStringLiteral("%1 columns: %2").arg(table, migratedNames.join(u','));
            for (const Column &f : fresh) {
                // indexOf cannot give -1 here, since the sorted name lists were found equal.
                // Columns are matched by name because their positions may differ.
                const Column &m = migrated.at(migratedNames.indexOf(f.name));
                const QString key = table + QLatin1Char('.') + f.name;
                // For menu_category.sort_position this expects INTEGER although the fresh column
                // is TEXT; a column not in the list must have the fresh type.
                const QString expectedType = kRetypedColumns.contains(key) ? QStringLiteral("INTEGER") : f.type;
                // kkt_task.created_at passes with the fresh default or with 0, and kkt_uuid with
                // the fresh default or with ''. NOT NULL and the primary key position have no such
                // exceptions.
                const bool defaultOk = m.defaultValue == f.defaultValue || m.defaultValue == kStepPathDefaults.value(key);
                if (m.type != expectedType || m.notNull != f.notNull || !defaultOk || m.pk != f.pk)
                    return QStringLiteral("%1: %2 %3 notnull=%4 default=%5 pk=%6")
                        .arg(key, m.name, m.type).arg(m.notNull).arg(m.defaultValue).arg(m.pk);
            }
            // Keys are compared as whole lists, so a missing, added or differently written one is
            // reported together with the table's name.
            if (step.keys.value(table) != m_fresh.keys.value(table))
                return QStringLiteral("%1 keys: %2").arg(table, step.keys.value(table).join(u';'));
        }
        return {};
    }

    // The rows put in with the first schema, as the current schema reads them.
    void verifyFirstSchemaRows(const QSqlDatabase &db)
    {
        // A failing QVERIFY or QCOMPARE leaves this function but not its caller, which goes on
        // with its own checks while the test is already marked as failed. The function also
        // inserts into sync, so it can run once per database: a second call would meet a fourth
        // row and fail.
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT uuid, shift_uuid, number, comment, table_uuid, source, is_paid FROM `order` ORDER BY id")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("order-1"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("shift-1"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("12"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("by the window"));
        QCOMPARE(q.value(4).toString(), QString());
        // A NULL read as a string is empty too, so the comparison above cannot tell them apart.
        // Orders carried over from the first schema must hold an empty string here, not NULL.
        QVERIFY(!q.value(4).isNull());
        // The fixture never set source, so the value shows that rows written before the column
        // existed were given its default.
        QCOMPARE(q.value(5).toString(), QStringLiteral("local"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("order-2"));
        // order-2 was inserted as paid, unlike order-1, and shows that the flag is carried over
        // and not reset.
        QCOMPARE(q.value(6).toInt(), 1);
        QVERIFY(!q.next());

        QVERIFY(q.exec(QStringLiteral("SELECT r.total_amount, i.price, i.quantity, i.is_writeoff FROM receipt r "
                                      "JOIN receipt_item i ON i.receipt_uuid = r.uuid WHERE r.order_uuid = 'order-1'")));
        // The join finds a row only if receipt and item still refer to each other by uuid, so the
        // links are checked along with the amounts.
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 45000);
        QCOMPARE(q.value(1).toInt(), 15000);
        QCOMPARE(q.value(2).toInt(), 3);
        QCOMPARE(q.value(3).toInt(), 0);
        QVERIFY(!q.next());

        QVERIFY(q.exec(QStringLiteral("SELECT name, body, kkt_uuid, created_at FROM kkt_task")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("sell"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("{\"total\":45000}"));
        QCOMPARE(q.value(2).toString(), QString());
        QCOMPARE(q.value(3).toInt(), 0);

        // The three rows must keep the ids 1 to 3 in their order of insertion. A step that
        // rebuilds sync and numbers the rows anew, loses one or copies them twice fails here or at
        // the check for a further row.
        QVERIFY(q.exec(QStringLiteral("SELECT id, uuid, updated_by FROM sync ORDER BY id")));
        for (int id = 1; id <= 3; ++id) {
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), id);
            QCOMPARE(q.value(1).toString(), QStringLiteral("sync-%1").arg(id));
            QVERIFY(q.value(2).isNull());
        }
        QVERIFY(!q.next());
        // After the three carried rows the next insert has to get id 4, which shows that numbering
        // continues where it was after the table has been rebuilt.
        QVERIFY(execAll(db, {QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('sync-4', 'e', 'n', '{}', 0)")}));
        QVERIFY(q.exec(QStringLiteral("SELECT max(id) FROM sync")) && q.next());
        QCOMPARE(q.value(0).toInt(), 4);

        QVERIFY(q.exec(QStringLiteral("SELECT value FROM config WHERE key = 'last_update'")) && q.next());
        // The fixture puts in 1700000000, and the migration path is expected to have set it to 0.
        // Of the values checked here this is the one that must not survive.
        QCOMPARE(q.value(0).toString(), QStringLiteral("0"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends QStandardPaths to test locations, so the tests that use the default file do not
        // open a user's database. It has to come before any path is asked for.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // This run comes before init() installs the log hook, so its lines are not captured. A
        // file with nothing in it takes the cumulative path, which makes its schema the reference.
        auto svc = service(newPath());
        QVERIFY(svc->migrate());
        m_fresh = schemaOf(svc->connection());
        // The number is written out so that a table lost from the cumulative schema is noticed;
        // comparisons with m_fresh alone could not show it. A change in the number of tables has
        // to be made here and in freshDatabaseGetsCurrentSchema.
        QCOMPARE(m_fresh.columns.size(), 68);
    }

    // Qt Test calls this before each data row, not once per test function, so counts such as
    // m_reports.size() begin at zero for a row.
    void init()
    {
        m_reports.clear();
        g_log.clear();
        Logger::writeToDb = &captureLog;
    }

    // Runs after a failed row as well, so the hook does not stay installed between rows.
    void cleanup() { Logger::writeToDb = nullptr; }

    // The second row has a migrations table with no names in it. That must be treated like a new
    // file and not as a database that has all its steps still to do.
    void freshDatabaseGetsCurrentSchema_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::newRow("new file") << QStringList{};
        QTest::newRow("empty migrations table")
            << QStringList{QStringLiteral("CREATE TABLE migrations (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL)")};
    }

    void freshDatabaseGetsCurrentSchema()
    {
        QFETCH(QStringList, setup);
        const QString path = newPath();
        auto svc = service(path);
        // connection() is usable before migrate(), and the tests build their starting state
        // through it.
        QVERIFY(execAll(svc->connection(), setup));
        QVERIFY(svc->migrate());
        QVERIFY(QFileInfo::exists(path));
        const QSqlDatabase db = svc->connection();
        QCOMPARE(otherThanStepLines(), QString());
        // Exactly one start and one end line: the schema came from the cumulative migration, and
        // no single step ran after it.
        QCOMPARE(g_log.size(), 2);
        QCOMPARE(g_log[0].message, QStringLiteral("[DB] op=migrate msg=CumulativeMigration:up start"));
        // None of the steps ran, yet each name must be recorded, or the next start would try to
        // apply them to a complete schema.
        QCOMPARE(recordedNames(db), migrationNames());
        // Indexes 4 and 6 are steps 5 and 7, which share a name. Recording names without
        // duplicates would leave out the second and shift the names after it.
        QCOMPARE(recordedNames(db).at(4), QStringLiteral("MenuFavoriteMigration"));
        QCOMPARE(recordedNames(db).at(6), QStringLiteral("MenuFavoriteMigration"));
        QCOMPARE(tables(db).size(), 68);

        // sqlite_master keeps each statement from the table name on, as written.
        QSqlQuery q(db);
        // The comparison is by exact text, so a changed space, quote or default in one of these
        // four statements fails even where the table would behave the same.
        const QMap<QString, QString> expectedSql = {
            {QStringLiteral("config"), QStringLiteral("CREATE TABLE config (key TEXT PRIMARY KEY,value TEXT NOT NULL,updated_at INTEGER,UNIQUE (\"key\" ASC) ON CONFLICT REPLACE)")},
            {QStringLiteral("http_sync"), QStringLiteral("CREATE TABLE http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL, updated_by INTEGER, updated_at INTEGER )")},
            {QStringLiteral("flow_commands_hash"), QStringLiteral("CREATE TABLE flow_commands_hash ( id INTEGER PRIMARY KEY AUTOINCREMENT, flow_name TEXT NOT NULL, command_name TEXT NOT NULL, entity_uuid TEXT NOT NULL, flow_args TEXT NOT NULL, is_finished BOOLEAN DEFAULT FALSE, error_message TEXT,  error_description TEXT)")},
            {QStringLiteral("promo_image"), QStringLiteral("CREATE TABLE `promo_image` (uuid TEXT PRIMARY KEY,name TEXT,is_active INTEGER NOT NULL DEFAULT 1,image TEXT NOT NULL,is_order_screen INTEGER DEFAULT 1,is_queue INTEGER DEFAULT 1,start_at TEXT,end_at TEXT,schedule TEXT,timeout INTEGER, created_by TEXT,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        };
        for (auto it = expectedSql.cbegin(); it != expectedSql.cend(); ++it) {
            q.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"));
            q.addBindValue(it.key());
            QVERIFY(q.exec() && q.next());
            QCOMPARE(q.value(0).toString(), it.value());
        }

        // A second start finds every step recorded and changes nothing.
        const QString before = dump(db);
        QVERIFY(svc->migrate());
        QCOMPARE(dump(db), before);
        QCOMPARE(integrity(db), QStringLiteral("ok"));
        QVERIFY(m_reports.isEmpty());
    }

    void stepPathMatchesFreshSchema_data()
    {
        QTest::addColumn<int>("recordedUpTo");
        // The stops include both sides of steps that other tests single out, such as 15 and 16, 19
        // and 20, or 33 and 34. With lastStep() nothing is pending, and the row shows that
        // migrate() leaves a complete step path alone.
        for (int n : {1, 4, 5, 6, 9, 15, 16, 19, 20, 28, 33, 34, 35, 36, 37, 38, 39, 40, lastStep()})
            QTest::addRow("recorded up to step %d", n) << n;
    }

    void stepPathMatchesFreshSchema()
    {
        QFETCH(int, recordedUpTo);
        auto svc = service(newPath());
        const QSqlDatabase db = svc->connection();
        // The tables are changed before the names are written, so the fixture is a consistent
        // database that merely stopped at step N.
        QVERIFY(applySteps(db, stepsUpTo(recordedUpTo)));
        QVERIFY(recordSteps(db, stepsUpTo(recordedUpTo)));

        g_log.clear();
        QVERIFY(svc->migrate());
        QVERIFY(m_reports.isEmpty());
        // Without leftovers every step runs its statements as written and logs only its two lines.
        QCOMPARE(otherThanStepLines(), QString());
        // At least two lines for each pending step: if the last two steps are pending, four or
        // more. For the row with lastStep() the bound is 0 and the check asks for nothing.
        QVERIFY(g_log.size() >= 2 * (lastStep() - recordedUpTo));
        // Every step ran once and was recorded in list order, the shared name included.
        QCOMPARE(recordedNames(db), migrationNames());
        QCOMPARE(differenceFromFresh(schemaOf(db)), QString());
        // Comes after the schema comparison, since it needs the current columns and adds a row to
        // sync.
        verifyFirstSchemaRows(db);
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }

    // Databases recorded up to step N that already hold all or part of step N+1, as earlier
    // versions left them: they ran steps without a transaction, and their undo kept columns.
    void leftoversOfUnrecordedStepAreCompleted_data()
    {
        QTest::addColumn<int>("recordedUpTo");
        QTest::addColumn<QStringList>("leftover");
        // Rows written into the half-migrated tables afterwards, and a read that shows them kept.
        QTest::addColumn<QStringList>("laterWrites");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("expected");

        // Maps a step's number to its SQL statements in the order the step runs them, so that a
        // prefix of the list is a step that broke off.
        const QMap<int, QStringList> &up = StepStatements::up();
        // first(3, 2) is step 3 as it stands when its third statement did not run: the first two
        // have taken effect.
        const auto first = [&up](int step, int count) { return up.value(step).mid(0, count); };
        const QString emptyJournal = QStringLiteral("DELETE FROM kkt_task");

        // Each row records the steps up to step - 1 and applies the whole of the next one. Step 1
        // is left out because the fixture's rows and its migrations table depend on it.
        for (int step = 2; step <= 36; ++step) {
            QStringList leftover = up.value(step);
            QStringList writes;
            QString probe, expected;
            // The value is written after the leftover step, and the probe reads id and updated_at
            // together as "2:99". Copying the table again from older rows, or numbering it anew,
            // would change that text.
            if (step == 10) {
                writes << QStringLiteral("UPDATE sync SET updated_at = 99 WHERE uuid = 'sync-2'");
                probe = QStringLiteral("SELECT id || ':' || updated_at FROM sync WHERE uuid = 'sync-2'");
                expected = QStringLiteral("2:99");
            } else if (step == 16) {
                // The journal is emptied before the step's statements and the row is put back
                // after them, in the form without timestamp that fits the finished step.
                leftover.prepend(emptyJournal);
                leftover << kktTaskRow(false);
            } else if (step == 20) {
                // The step drops and recreates barcode, so the fixture's 4600000000001 is gone and
                // this new row is the sole one. Running the step once more would delete it, and
                // the probe would no longer give 4600000000002.
                writes << QStringLiteral("INSERT INTO barcode (id, nomenclature_id, barcode) VALUES (2, 5, '4600000000002')");
                probe = QStringLiteral("SELECT group_concat(barcode) FROM barcode");
                expected = QStringLiteral("4600000000002");
            } else if (step == 34) {
                // order-2 is used because verifyFirstSchemaRows expects an empty table_uuid for
                // order-1. The value must survive the completion of the step.
                writes << QStringLiteral("UPDATE `order` SET table_uuid = 'table-7' WHERE uuid = 'order-2'");
                probe = QStringLiteral("SELECT table_uuid FROM `order` WHERE uuid = 'order-2'");
                expected = QStringLiteral("table-7");
            }
            QTest::addRow("step %d applied, not recorded", step) << step - 1 << leftover << writes << probe << expected;
        }

        // These rows write nothing afterwards. Their empty probe makes the test skip the extra
        // read, leaving the schema and the first-schema rows to decide.
        const auto row = [](const char *name, int recordedUpTo, const QStringList &leftover) {
            QTest::newRow(name) << recordedUpTo << leftover << QStringList() << QString() << QString();
        };
        row("step 3 stopped at its third statement", 2, first(3, 2));
        // This row and the next two stop inside the rebuild of sync after one, two and three
        // statements. From each point the run has to end with the same three rows, neither doubled
        // nor lost, which verifyFirstSchemaRows checks.
        row("step 10 stopped after creating the copy", 9, first(10, 1));
        row("step 10 stopped after copying the rows", 9, first(10, 2));
        row("step 10 stopped before the rename", 9, first(10, 3));
        row("step 14 stopped at its third statement", 13, first(14, 2));
        // Six statements ran and the seventh did not, so the journal row is written with its
        // timestamp; the row is added last because the NOT NULL columns needed an empty table.
        QStringList kktTask = first(16, 6);
        kktTask.prepend(emptyJournal);
        kktTask << kktTaskRow(true);
        row("step 16 stopped at its seventh statement", 15, kktTask);
        row("step 23 stopped at its fourth statement", 22, first(23, 3));
        // The drops remove what an undo takes away, while columns added by the first four
        // statements stay. The step must then recreate the tables and accept the columns it finds.
        row("step 25 undone after its fourth statement", 24,
            first(25, 4) << QStringLiteral("DROP TABLE IF EXISTS receipt_manual_item")
                         << QStringLiteral("DROP TABLE IF EXISTS receipt_manual"));
        row("step 26 stopped at its fourth statement", 25, first(26, 3));
        row("step 30 stopped at its last statement", 29, first(30, 5));
        // A single column of step 34 is present and nothing else of it, so finding one piece must
        // not make the whole step count as done.
        row("step 34 schedule added by hand", 33, {QStringLiteral("ALTER TABLE discount ADD COLUMN schedule TEXT")});
        row("step 34 stopped at its fifth statement", 33, first(34, 4));
        // The undo here takes back the two booking tables and three columns, and whatever else the
        // six statements added stays behind. The step has to decide piece by piece what is still
        // to be added.
        row("step 34 undone after its sixth statement", 33,
            first(34, 6) << QStringLiteral("DROP TABLE IF EXISTS `table_booking`")
                         << QStringLiteral("DROP TABLE IF EXISTS `table_booking_to_table`")
                         << QStringLiteral("ALTER TABLE 'table' DROP COLUMN uuid")
                         << QStringLiteral("ALTER TABLE 'table' DROP COLUMN hall_uuid")
                         << QStringLiteral("ALTER TABLE hall DROP COLUMN uuid"));
        row("step 34 stopped after copying the orders", 33, first(34, 8));
        row("step 34 stopped before the rename", 33, first(34, 9));
    }

    void leftoversOfUnrecordedStepAreCompleted()
    {
        QFETCH(int, recordedUpTo);
        QFETCH(QStringList, leftover);
        QFETCH(QStringList, laterWrites);
        QFETCH(QString, probe);
        QFETCH(QString, expected);
        auto svc = service(newPath());
        QSqlDatabase db = svc->connection();
        // applySteps opens and commits a transaction of its own, so it has to finish before the
        // one below begins; SQLite does not nest them with BEGIN.
        QVERIFY(applySteps(db, stepsUpTo(recordedUpTo)));
        QVERIFY(db.transaction()); // one commit instead of one per statement
        QVERIFY(recordSteps(db, stepsUpTo(recordedUpTo)));
        QVERIFY(execAll(db, leftover));
        // Comes after the leftover statements because the writes use columns that these add, for
        // example nomenclature_id in barcode.
        QVERIFY(execAll(db, laterWrites));
        QVERIFY(db.commit());

        g_log.clear();
        QVERIFY(svc->migrate());
        QVERIFY(m_reports.isEmpty());
        // Completing a leftover may log more than start and end lines, so otherThanStepLines is
        // not used here; lines of level 2 or above are still refused.
        for (const LogLine &l : std::as_const(g_log))
            QVERIFY2(l.level < 2, qPrintable(l.message));
        QCOMPARE(recordedNames(db), migrationNames());
        QCOMPARE(differenceFromFresh(schemaOf(db)), QString());
        verifyFirstSchemaRows(db);
        if (!probe.isEmpty()) {
            QSqlQuery q(db);
            QVERIFY(q.exec(probe) && q.next());
            QCOMPARE(q.value(0).toString(), expected);
        }
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }

    // A leftover column that is not the one the step adds is not patched over.
    void incompatibleLeftoverColumnFailsTheRun_data()
    {
        // Each row adds one column under the name that a pending step is going to add, but with a
        // declaration the step would not give it.
        QTest::addColumn<int>("recordedUpTo");
        QTest::addColumn<QString>("leftover");
        QTest::addColumn<QString>("column");
        // Step 34 adds this column as TEXT. Accepting the INTEGER one would leave a schema that
        // differs from the fresh one for good.
        QTest::newRow("another type") << 33 << "ALTER TABLE discount ADD COLUMN schedule INTEGER" << "discount.schedule";
        // SQLite takes a NOT NULL column without a default just on an empty table. That holds
        // here, as the fixture's rows leave acquiring alone.
        QTest::newRow("NOT NULL where the step allows NULL")
            << 1 << "ALTER TABLE acquiring ADD COLUMN legal_entity_id INTEGER NOT NULL" << "acquiring.legal_entity_id";
        QTest::newRow("NOT NULL with a default the step does not give")
            << 4 << "ALTER TABLE menu ADD COLUMN is_favorite BOOLEAN NOT NULL DEFAULT 0" << "menu.is_favorite";
        // Orders written before this column existed are expected to read 'local'. With this
        // leftover they would read 'web', so the difference is one of data and not merely of the
        // declaration.
        QTest::newRow("another default") << 7 << "ALTER TABLE `order` ADD COLUMN source TEXT DEFAULT 'web'" << "order.source";
    }

    void incompatibleLeftoverColumnFailsTheRun()
    {
        QFETCH(int, recordedUpTo);
        QFETCH(QString, leftover);
        QFETCH(QString, column);
        auto svc = service(newPath());
        const QSqlDatabase db = svc->connection();
        QVERIFY(applySteps(db, stepsUpTo(recordedUpTo)));
        QVERIFY(recordSteps(db, stepsUpTo(recordedUpTo)));
        QVERIFY(execAll(db, {leftover}));
        // Taken after the leftover has been added, so the failed run must keep that column too and
        // undo just what it did itself.
        const QString before = dump(db);

        g_log.clear();
        QVERIFY(!svc->migrate());
        QCOMPARE(dump(db), before);
        QCOMPARE(m_reports.size(), 1);
        QCOMPARE(m_reports.first().text, QStringLiteral("Неудалось привести базу данных в актуальное состояние"));
        // Looks through the whole log, since lines about the failed run may follow. The message
        // has to name table and column, as in "column discount.schedule already exists as ", so
        // that the reason can be found from the log.
        const auto named = std::find_if(g_log.cbegin(), g_log.cend(), [&column](const LogLine &l) {
            return l.level == 2 && l.message.contains(QStringLiteral("column %1 already exists as ").arg(column));
        });
        QVERIFY2(named != g_log.cend(), qPrintable(g_log.isEmpty() ? QString() : g_log.last().message));
    }

    void gapInRecordedStepsIsFilled()
    {
        auto svc = service(newPath());
        const QSqlDatabase db = svc->connection();
        // Steps 1 to 9 and 11 are applied and recorded, which leaves 10 open with a later one
        // already done. Continuing after the highest recorded number would miss it.
        QList<int> done = stepsUpTo(9);
        done << 11;
        QVERIFY(applySteps(db, done));
        QVERIFY(recordSteps(db, done));

        QVERIFY(svc->migrate());
        QList<int> expected = done;
        // Names come back in the order in which they were recorded, so step 10 stands behind 11
        // and is followed by 12 up to the last: 1 to 9, 11, 10, 12 and so on.
        expected << 10;
        for (int i = 12; i <= lastStep(); ++i)
            expected << i;
        QCOMPARE(recordedNames(db), namesOf(expected));
        QCOMPARE(differenceFromFresh(schemaOf(db)), QString());
        verifyFirstSchemaRows(db);
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }

    // Step 7 shares its name with step 5; a database that records the name but whose menu
    // lacks step 7's columns still gets them.
    void sharedNameStepIsDecidedByColumns()
    {
        auto svc = service(newPath());
        const QSqlDatabase db = svc->connection();
        QList<int> done = stepsUpTo(lastStep());
        // Step 5 stays in the list, so the shared name is recorded once. A check by name alone
        // would take step 7 for done and leave its columns out.
        done.removeOne(7);
        QVERIFY(applySteps(db, done));
        QVERIFY(recordSteps(db, done));
        // Makes sure that menu exists, so what is missing is the columns of step 7 and not the
        // table.
        QVERIFY(!columns(db, QStringLiteral("menu")).isEmpty());

        QVERIFY(svc->migrate());
        // The missing step is recorded last, after names that stand behind it in the list. Its
        // columns end up last in menu as well, which differenceFromFresh allows for that table.
        done << 7;
        QCOMPARE(recordedNames(db), namesOf(done));
        QCOMPARE(differenceFromFresh(schemaOf(db)), QString());
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }

    void failedStepLeavesDatabaseAsBefore()
    {
        // The block below closes the first service before the loop opens the file again, as
        // separate starts would.
        const QString path = newPath();
        {
            auto svc = service(path);
            QVERIFY(applySteps(svc->connection(), stepsUpTo(18)));
            QVERIFY(recordSteps(svc->connection(), stepsUpTo(18)));
        }
        // Step 19 succeeds, step 20 drops and recreates barcode and then fails.
        for (bool throwing : {false, true}) {
            auto svc = service(path);
            const QSqlDatabase db = svc->connection();
            const QString before = dump(db);
            auto steps = createMigrationList();
            // Index 19 is step 20. The real step moves into the wrapper first, and the wrapper
            // then takes the emptied slot, so the list keeps its length and order.
            steps[19] = std::make_unique<FailingStep>(std::move(steps[19]));
            svc->setMigrations(std::move(steps));
            if (throwing)
                QVERIFY_THROWS_EXCEPTION(AppException, svc->run());
            else
                QVERIFY(!svc->migrate());
            // Step 19 had succeeded before the failure and its change must be gone as well: the
            // pending steps of a run take effect together or not at all.
            QCOMPARE(dump(db), before);
            QVERIFY(svc->lastError().contains(QStringLiteral("BarcodeNomenclatureMigration")));
            QCOMPARE(integrity(db), QStringLiteral("ok"));
        }
        // One report from each turn, so run() tells the user as well as throwing, and neither way
        // reports twice.
        QCOMPARE(m_reports.size(), 2);
        QCOMPARE(m_reports.first().title, QStringLiteral("Ошибка"));
        QCOMPARE(m_reports.first().text, QStringLiteral("Неудалось привести базу данных в актуальное состояние"));

        // With the fault gone the next start completes.
        auto svc = service(path);
        // The file was left at step 18 with nothing half done, so a run with the unchanged list
        // completes it without any repair beforehand.
        QVERIFY(svc->migrate());
        QCOMPARE(recordedNames(svc->connection()), migrationNames());
        QCOMPARE(differenceFromFresh(schemaOf(svc->connection())), QString());
        QCOMPARE(integrity(svc->connection()), QStringLiteral("ok"));
    }

    void failedCumulativeRunLeavesDatabaseAsBefore()
    {
        // No step is recorded here, so migrate() takes the cumulative path. SQLite keeps tables
        // and indexes in one namespace, and the index called menu makes CREATE TABLE menu fail
        // after other tables may have been made; the dump shows that none of them stay.
        auto svc = service(newPath());
        const QSqlDatabase db = svc->connection();
        // An index named like a table of the schema makes its CREATE fail.
        QVERIFY(execAll(db, {QStringLiteral("CREATE TABLE keep (a TEXT)"), QStringLiteral("INSERT INTO keep VALUES ('row')"),
                             QStringLiteral("CREATE INDEX menu ON keep (a)")}));
        const QString before = dump(db);
        QVERIFY(!svc->migrate());
        QCOMPARE(dump(db), before);
        QCOMPARE(m_reports.size(), 1);
        // Called directly, the cumulative migration throws instead of returning false and must
        // undo its work just the same.
        QVERIFY_THROWS_EXCEPTION(AppException, svc->runCumulativeMigration());
        QCOMPARE(dump(db), before);
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }

    void unopenableDatabaseFails()
    {
        const QString path = newPath();
        // SQLite cannot open a folder as a database, so the failure comes before any step. It must
        // still reach the user once and leave a text in lastError().
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        auto svc = service(path);
        QVERIFY(!svc->migrate());
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(!svc->lastError().isEmpty());
    }

    void deleteAllTablesThenStartTakesCumulativePath()
    {
        const QString path = newPath();
        auto svc = service(path);
        const QSqlDatabase db = svc->connection();
        // Starts on the step path because mqtt_sync exists there and not in a fresh database.
        QVERIFY(applySteps(db, stepsUpTo(1)));
        QVERIFY(recordSteps(db, stepsUpTo(1)));
        QVERIFY(svc->migrate());
        QVERIFY(execAll(db, {QStringLiteral("INSERT INTO mqtt_sync VALUES ('u', 'e', 'n', '{}', 0)")}));

        svc->deleteAllTables();
        // The migrations table is gone too, so the next start finds no recorded step. mqtt_sync
        // stays, with the row put in above.
        QCOMPARE(tables(db), QStringList{QStringLiteral("mqtt_sync")});

        auto next = service(path);
        QVERIFY(next->migrate());
        QCOMPARE(recordedNames(next->connection()), migrationNames());
        Schema schema = schemaOf(next->connection());
        // remove() returns how many entries it took out, so this also asserts that mqtt_sync was
        // still there after the cumulative run. The result for the keys below is not checked, as
        // the table need not have any.
        QVERIFY(schema.columns.remove(QStringLiteral("mqtt_sync")));
        schema.keys.remove(QStringLiteral("mqtt_sync"));
        QCOMPARE(schema.columns.keys(), m_fresh.columns.keys());
        QSqlQuery q(next->connection());
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM mqtt_sync")) && q.next());
        // The old row is still there: the cumulative migration adds its tables beside the one left
        // over and does not clear it. The orders of the fixture, in contrast, are gone.
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM `order`")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(integrity(next->connection()), QStringLiteral("ok"));
    }

    // Undoing every step, newest first, leaves no table of the step path behind.
    void downAllMigrationsRemovesEveryTable()
    {
        // A database from the step path is used because it also contains mqtt_sync, which a fresh
        // one lacks and which the undo has to remove as well.
        auto svc = service(newPath());
        QVERIFY(applySteps(svc->connection(), stepsUpTo(1)));
        QVERIFY(recordSteps(svc->connection(), stepsUpTo(1)));
        QVERIFY(svc->migrate());
        svc->downAllMigrations();
        QCOMPARE(tables(svc->connection()), QStringList());
        QCOMPARE(integrity(svc->connection()), QStringLiteral("ok"));
    }

    // The reset of the database: rows of every kind gone, the current schema with every step
    // recorded; or, when anything fails on the way, the file exactly as it was.
    void recreateEmptiesTheDatabaseOrLeavesIt_data()
    {
        // The value selects what the test sets up: writer, reader, view, or empty for a reset that
        // succeeds.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error"); // how lastError() begins
        QTest::newRow("none") << QString() << QString();
        // The lock is held before the reset begins, so the reset cannot start its transaction and
        // has nothing to undo.
        QTest::newRow("another connection holds the write lock") << QStringLiteral("writer")
                                                                  << QStringLiteral("cannot begin the reset");
        // A reader does not keep another connection from starting to write, but with a rollback
        // journal the commit needs the file to itself. The failure comes at the very end, after
        // the tables were dropped and made anew.
        QTest::newRow("another connection reads: the commit cannot take the file")
            << QStringLiteral("reader") << QStringLiteral("cannot commit the reset");
        // DROP TABLE refuses a view: the drops stop half-way.
        QTest::newRow("a view named like a dropped table") << QStringLiteral("view")
                                                            << QStringLiteral("the tables could not be dropped");
    }

    void recreateEmptiesTheDatabaseOrLeavesIt()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        const QString path = newPath();
        auto svc = service(path);
        const QSqlDatabase db = svc->connection();
        QVERIFY(svc->migrate());
        // Puts rows into three kinds of table that must be empty after a successful reset. The
        // busy timeout of 50 ms lets the lock cases fail soon instead of waiting.
        QVERIFY(execAll(db, {QStringLiteral("INSERT INTO `order` (uuid, number) VALUES ('o-1', '1')"),
                             QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) "
                                            "VALUES ('s-1', 'o-1', 'order', '{}', 0)"),
                             QStringLiteral("INSERT INTO config (key, value) VALUES ('domain', 'bar')"),
                             QStringLiteral("PRAGMA busy_timeout = 50")}));
        // The view can be created because the migrated database has no table of that name, while
        // the reset still tries to drop one.
        if (fault == QLatin1String("view"))
            QVERIFY(execAll(db, {QStringLiteral("CREATE VIEW receipt_status AS SELECT 1 AS a")}));
        {
            // The block ends the life of this connection and its query before removeDatabase
            // below, as Qt needs no handle to be left in use at that point.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            if (fault == QLatin1String("writer"))
                QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
            if (fault == QLatin1String("reader")) {
                // A plain BEGIN takes no lock yet. The read that follows takes the shared lock,
                // and the open transaction keeps it while the reset runs.
                QVERIFY(hold.exec(QStringLiteral("BEGIN")));
                QVERIFY(hold.exec(QStringLiteral("SELECT count(*) FROM config")) && hold.next());
            }
            // Neither kind of lock keeps this connection from reading, so the dump can be taken
            // while the other one holds it.
            const QString before = dump(db);
            g_log.clear();
            const bool done = svc->recreate();
            // The outcome is stored first and the locks are released before anything is asserted,
            // so the second dump reads the file with no other connection on it. Without a fault
            // the rollback has nothing to undo.
            hold.finish();
            other.rollback();
            QCOMPARE(done, fault.isEmpty());
            if (!done) {
                QCOMPARE(dump(db), before);
                QCOMPARE(m_reports.size(), 1);
                QCOMPARE(m_reports.first().text, QStringLiteral("Неудалось привести базу данных в актуальное состояние"));
                // The beginning of the text tells at which stage the reset failed: at its start,
                // at the drops or at the commit.
                QVERIFY2(svc->lastError().startsWith(error), qPrintable(svc->lastError()));
                QVERIFY(!g_log.isEmpty());
                QCOMPARE(g_log.last().level, 3);
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        if (!fault.isEmpty()) {
            QCOMPARE(integrity(db), QStringLiteral("ok"));
            return;
        }
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(tables(db), m_fresh.columns.keys());
        QCOMPARE(recordedNames(db), migrationNames());
        QSqlQuery q(db);
        // Adds the three counts, which cannot be negative, so 0 means that orders, sync rows and
        // settings are gone.
        QVERIFY(q.exec(QStringLiteral("SELECT (SELECT count(*) FROM `order`) + (SELECT count(*) FROM sync)"
                                      " + (SELECT count(*) FROM config)")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        // Ends the read before migrate() uses the same connection, so that no open result stands
        // in its way.
        q.finish();
        // The next start finds everything recorded.
        QVERIFY(svc->migrate());
        QCOMPARE(recordedNames(db), migrationNames());
        QCOMPARE(integrity(db), QStringLiteral("ok"));
    }

    // A point.db whose count of unsent journal rows was lost or edited by hand: the next start
    // takes it from the rows, and the triggers keep it from then on. A right count is left
    // as it is, and nothing is logged.
    void journalCountAgreesWithTheRowsAtStart_data()
    {
        QTest::addColumn<QStringList>("damage");
        QTest::addColumn<QString>("logged"); // the repair's line after its status; empty for none
        // 5 is what the test inserts as unsent: three rows in sync and two in http_sync. The two
        // numbers after the slash form tell how many of the six triggers were found, before the
        // repair.
        const QString rest = QStringLiteral(" unsent-journal-rows=5 triggers=");
        QTest::newRow("count right") << QStringList() << QString();
        QTest::newRow("count row deleted") << QStringList{QStringLiteral("DELETE FROM journal_unsent")}
                                           << "held=none" + rest + "6/6";
        QTest::newRow("count set wrong") << QStringList{QStringLiteral("UPDATE journal_unsent SET count = 7")}
                                         << "held=7" + rest + "6/6";
        // A value that is not a number is reported as none, like a missing row, and is not read as
        // the 5 it begins with.
        QTest::newRow("count set to text") << QStringList{QStringLiteral("UPDATE journal_unsent SET count = '5 rows'")}
                                           << "held=none" + rest + "6/6";
        // The triggers belong to the journal tables, so dropping the count's table leaves them in
        // place and the line still says 6/6.
        QTest::newRow("count table dropped") << QStringList{QStringLiteral("DROP TABLE journal_unsent")}
                                             << "held=none" + rest + "6/6";
        // The table has the right name and even holds a 5, but it has no column called count, so
        // it must be replaced and not read.
        QTest::newRow("count table of another shape")
            << QStringList{QStringLiteral("DROP TABLE journal_unsent"),
                           QStringLiteral("CREATE TABLE journal_unsent (id INTEGER PRIMARY KEY, n INTEGER)"),
                           QStringLiteral("INSERT INTO journal_unsent VALUES (1, 5)")}
            << "held=none" + rest + "6/6";
        // The count itself still reads 5 and is right; the missing trigger alone calls for the
        // repair, since later inserts into http_sync would not be counted.
        QTest::newRow("a trigger dropped") << QStringList{QStringLiteral("DROP TRIGGER http_sync_unsent_insert")}
                                           << "held=5" + rest + "5/6";
        // Another kind of object under the count's name: the count cannot be written there, nor
        // its table made beside it, even when it reads right.
        QTest::newRow("count replaced by a view")
            << QStringList{QStringLiteral("DROP TABLE journal_unsent"),
                           QStringLiteral("CREATE VIEW journal_unsent AS SELECT 1 AS id, 7 AS count")}
            << "held=7" + rest + "6/6";
        // The view counts the unsent rows itself and so gives 3 + 2 = 5. It is written with
        // capitals because SQLite compares names without regard to case, and a search for the
        // exact spelling would miss it.
        QTest::newRow("count replaced by a view that reads right")
            << QStringList{QStringLiteral("DROP TABLE journal_unsent"),
                           QStringLiteral("CREATE VIEW Journal_Unsent AS SELECT 1 AS id,"
                                          " (SELECT count(*) FROM sync WHERE is_sync = 0)"
                                          " + (SELECT count(*) FROM http_sync WHERE is_sync = 0) AS count")}
            << "held=5" + rest + "6/6";
        QTest::newRow("count replaced by an index")
            << QStringList{QStringLiteral("DROP TABLE journal_unsent"),
                           QStringLiteral("CREATE INDEX journal_unsent ON sync (entity_uuid)")}
            << "held=none" + rest + "6/6";
        // Triggers have names of their own: one named so keeps nothing out.
        QTest::newRow("count replaced by a trigger")
            << QStringList{QStringLiteral("DROP TABLE journal_unsent"),
                           QStringLiteral("CREATE TRIGGER journal_unsent AFTER DELETE ON sync BEGIN SELECT 1; END")}
            << "held=none" + rest + "6/6";
    }

    void journalCountAgreesWithTheRowsAtStart()
    {
        QFETCH(QStringList, damage);
        QFETCH(QString, logged);
        const QString path = newPath();
        // Reads the stored count, not the rows. -1 stands for a missing row or an unreadable
        // table, which cannot be mistaken for a count.
        const auto held = [](const QSqlDatabase &db) {
            QSqlQuery q(db);
            return q.exec(QStringLiteral("SELECT count FROM journal_unsent WHERE id = 1")) && q.next() ? q.value(0).toInt() : -1;
        };
        {
            // The service goes at the end of the block, so the damage is met by a new start and
            // not by the one that created the count.
            auto first = service(path);
            QVERIFY(first->migrate());
            QVERIFY(execAll(first->connection(),
                            {QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                                            " ('a', 'e', 'order', '{}', 0), ('b', 'e', 'order', '{}', 1),"
                                            " ('c', 'e', 'order', '{}', 0), ('d', 'e', 'order', '{}', 0)"),
                             QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                                            " ('h1', 'doc', 'writeoff', '{}', 0), ('h2', 'doc', 'writeoff', '{}', 0)")}));
            // Rows a, c and d in sync and h1 and h2 in http_sync are unsent; b is sent and does
            // not count. The 5 is reached by the triggers alone, before any repair.
            QCOMPARE(held(first->connection()), 5);
            QVERIFY(execAll(first->connection(), damage));
        }

        auto svc = service(path);
        const QSqlDatabase db = svc->connection();
        const QString before = dump(db);
        g_log.clear();
        QVERIFY(svc->migrate());
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(held(db), 5);
        // For a right count the start must neither log nor write. For the others one line is
        // expected, holding the state as it was found.
        if (logged.isEmpty()) {
            QCOMPARE(g_log.size(), 0);
            QCOMPARE(dump(db), before);
        } else {
            QCOMPARE(g_log.size(), 1);
            QCOMPARE(g_log[0].message, QStringLiteral("[DB] op=journal-count status=repaired ") + logged);
            QCOMPARE(g_log[0].level, 2);
        }
        // The triggers count every later change again.
        QVERIFY(execAll(db, {QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync)"
                                            " VALUES ('h3', 'doc', 'writeoff', '{}', 0)"),
                             QStringLiteral("UPDATE sync SET is_sync = 1 WHERE uuid IN ('a', 'c')"),
                             QStringLiteral("DELETE FROM http_sync WHERE uuid = 'h1'")}));
        // One unsent row is added, two are marked as sent and one unsent row is deleted: 5 + 1 - 2
        // - 1 = 3. Insert, update and delete are each tried, so a trigger that was not restored
        // shows up here.
        QCOMPARE(held(db), 3);
        QSqlQuery q(db);
        // The pattern fits the triggers of both journals but not the one named journal_unsent from
        // the last data row, which would otherwise raise the number.
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%sync_unsent_%'"))
                && q.next());
        QCOMPARE(q.value(0).toInt(), 6);
        q.finish();
        QCOMPARE(integrity(db), QStringLiteral("ok"));

        // The start after it finds the count right.
        g_log.clear();
        // The temporary service lives until the end of this statement and stands for one more
        // start, which must find nothing to repair.
        QVERIFY(service(path)->migrate());
        QCOMPARE(g_log.size(), 0);
    }

    // Without a journal table there is nothing to count: the start says so and goes on.
    void startWithoutAJournalTableGoesOn()
    {
        const QString path = newPath();
        QVERIFY(service(path)->migrate());
        auto svc = service(path);
        // SQLite drops the table's triggers with it. The steps all remain recorded, so no
        // migration brings the table back.
        QVERIFY(execAll(svc->connection(), {QStringLiteral("DROP TABLE http_sync")}));
        const QString before = dump(svc->connection());
        g_log.clear();
        // The failed count is logged at level 2 and is neither reported to the user nor a reason
        // to refuse the start. The unchanged dump shows that the stored count is left as it was.
        QVERIFY(svc->migrate());
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(dump(svc->connection()), before);
        QCOMPARE(g_log.size(), 1);
        QVERIFY2(g_log[0].message.startsWith(QStringLiteral("[DB] op=journal-count status=error msg=\"no such table: http_sync")),
                 qPrintable(g_log[0].message));
        QCOMPARE(g_log[0].level, 2);
    }

    // Other threads open their own connections to the same file.
    void poolThreadsUseTheSameFile()
    {
        const QString path = newPath();
        auto svc = service(path);
        QVERIFY(svc->migrate());
        // Qt allows a connection to be used just in the thread that made it, so the worker asks
        // ThreadStorage for its own and does not take the service's.
        QFuture<QString> f = QtConcurrent::run([] {
            QSqlQuery q(ThreadStorage::instance()->database());
            return q.exec(QStringLiteral("SELECT count(*) FROM migrations")) && q.next()
                ? q.value(0).toString() + QLatin1Char(' ') + ThreadStorage::instance()->database().databaseName()
                : QString();
        });
        QVERIFY(waitForFuture(f));
        // The number of recorded steps and the file name are compared together: the first shows
        // that the worker reads the migrated data, the second that it did not open a file at the
        // default location.
        QCOMPARE(f.result(), QString::number(lastStep()) + QLatin1Char(' ') + path);
    }

    void defaultConnectionAndLocation()
    {
        DBService svc;
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/point.db");
        QCOMPARE(svc.databaseFilePath(), expected);
        // A name in place of a DatabaseFile selects a file of that name in the same folder.
        // Building this service also makes Qt's default connection point to other.db, which the
        // lines below check.
        QCOMPARE(DBService(QStringLiteral("other"), nullptr).databaseFilePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/other.db"));
        const QSqlDatabase db = QSqlDatabase::database();
        QCOMPARE(db.databaseName(), QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/other.db"));
        QCOMPARE(db.hostName(), QStringLiteral("vantaro"));
        QCOMPARE(db.driverName(), QStringLiteral("QSQLITE"));
        QVERIFY(db.isOpen());
        // Both files lie in the test folder, which lasts beyond this run, and not in m_dir, so
        // they have to be removed by hand.
        QFile::remove(expected);
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/other.db"));
    }

    // They hold PIN codes and the broker password.
    void dataFilesAreTheOwnersOnly_data()
    {
        // Both data files are tried in two states: not there yet, and present with wider
        // permissions that have to be narrowed.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("earlier");
        QTest::newRow("point.db, first start") << "point.db" << false;
        QTest::newRow("point.db, left readable by an earlier version") << "point.db" << true;
        QTest::newRow("logs.db, first start") << "logs.db" << false;
        QTest::newRow("logs.db, left readable by an earlier version") << "logs.db" << true;
    }

    void dataFilesAreTheOwnersOnly()
    {
        QFETCH(QString, file);
        QFETCH(bool, earlier);
        // A data folder of this run's own: the test folder under the home is shared by every
        // run of this test on the machine, and this one starts from nothing.
        const QString appName = QCoreApplication::applicationName();
        // AppLocalDataLocation contains the application's name, so a name with the process id
        // gives a folder that no other running test uses. It has to be set before the path is
        // asked for.
        QCoreApplication::setApplicationName(appName + QStringLiteral("-modes-") + QString::number(QCoreApplication::applicationPid()));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        // The guard also runs when an assertion leaves the test early. It is declared before the
        // service and the writer, so these are destroyed first and the folder is removed after
        // they have let go of it.
        const auto restore = qScopeGuard([&] {
            QDir(data).removeRecursively();
            QCoreApplication::setApplicationName(appName);
        });
        // Qt reports success for a folder that is not there, so this holds on the usual first run
        // too.
        QVERIFY(QDir(data).removeRecursively());
        const QString path = data + QLatin1Char('/') + file;
        if (earlier) {
            QVERIFY(QDir().mkpath(data));
            {
                QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
                old.setDatabaseName(path);
                QVERIFY(old.open());
                QVERIFY(QSqlQuery(old).exec(QStringLiteral("CREATE TABLE kept (x)")));
                old.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
            // The modes are set outright, because those of a newly made file or folder depend on
            // the umask of the process.
            QVERIFY(::chmod(QFile::encodeName(data).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }

        std::unique_ptr<DBService> db;
        std::unique_ptr<LogWriter> writer;
        if (file == QLatin1String("point.db")) {
            db = std::make_unique<DBService>();
            // This service does not come from service(), so it has no reporter of the test; a
            // failure shows in the result of migrate() instead.
            db->setFailureReporter(nullptr);
            QVERIFY(db->migrate());
        } else {
            writer = std::make_unique<LogWriter>();
            writer->start();
        }
        // The folder needs the execute bit for its owner to enter it, hence 0700 beside 0600 for
        // the file. The same values are expected whether the two were new or already there.
        QCOMPARE(modeOf(data), 0700);
        QCOMPARE(modeOf(path), 0600);

        // What SQLite makes beside the file while it writes has the file's mode.
        {
            // A connection of its own leaves the service and the writer undisturbed and works for
            // either file.
            QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            probe.setDatabaseName(path);
            QVERIFY(probe.open());
            QSqlQuery q(probe);
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE probe (x)")));
            // The journal file exists just while the transaction is open, so its mode has to be
            // read between the CREATE and the ROLLBACK.
            QCOMPARE(modeOf(path + QStringLiteral("-journal")), 0600);
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            q.finish();
            probe.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        // One of the two pointers is empty, and resetting it does nothing. The other closes its
        // file before the guard removes the folder.
        writer.reset();
        db.reset();
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DBService)
#include "tst_dbservice.moc"

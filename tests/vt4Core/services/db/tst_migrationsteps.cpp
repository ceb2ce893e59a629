/*
 * Runs the migration code against SQLite databases created per test and checks what it leaves in
 * the schema, the rows and the log. Tests call up() or down() on MigrationSql, on a numbered step
 * from createMigrationList() or on CumulativeMigration, then compare the result with SQL queries
 * or the SchemaSnapshot helpers. Logger output arrives in g_log through the Logger::writeToDb
 * hook, and Qt critical output in g_qtCritical through a message handler that a test installs
 * itself. Both lists are global, so init() empties them before each test and cleanup() takes both
 * hooks out afterwards.
 */
#include "schemasnapshot.h"

#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/db/migrations/migrationlist.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

#include <QSqlQuery>
#include <QtTest>
#include <testsupport.h>

using namespace SchemaSnapshot;

namespace {

// One captured logger call. The tests expect level 0 for a start line, 1 for information and 2 for
// an error.
struct LogLine
{
    QString message;
    QString file;
    QString function;
    int level;
};

QList<LogLine> g_log;
// Global because a Qt message handler is a plain function pointer and has no object in which to
// keep state.
QStringList g_qtCritical;

// Stands in for the logger's own writer. The unnamed int parameter is dropped, so the tests don't
// depend on it.
void captureLog(const QString &message, const char *file, const char *function, int, int level)
{
    // fromUtf8 copies the characters, so a stored line stays valid after the caller's pointers are
    // gone.
    g_log.append({message, QString::fromUtf8(file), QString::fromUtf8(function), level});
}

// While this handler is installed, messages of other types are swallowed: they are neither kept
// nor printed.
void captureQt(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtCriticalMsg)
        g_qtCritical << text;
}

// Reduces g_log to its texts, so that one comparison checks the wording, the order and the number
// of lines together.
QStringList messages()
{
    QStringList out;
    for (const LogLine &l : g_log)
        out << l.message;
    return out;
}

// Steps are numbered from 1 as in the recorded order, so step 14 is element 13. A number outside
// the list makes at() throw instead of reading past the end. The list keeps ownership, so the
// reference is good only while the list lives.
IMigration &step(std::vector<std::unique_ptr<IMigration>> &list, int number)
{
    return *list.at(number - 1);
}

} // namespace

// QtTest finds the tests through the meta-object and runs the private slots. A slot whose name
// ends in _data is not a test itself: it supplies the rows for the slot of the same name without
// that ending.
class tst_MigrationSteps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each test function and, for a data-driven one, before each row, so
    // the line counts checked below start from zero.
    void init()
    {
        g_log.clear();
        g_qtCritical.clear();
        Logger::writeToDb = &captureLog;
    }

    // Runs after a failed test too. A failing QVERIFY or QCOMPARE returns from the test at once,
    // so a handler installed there could otherwise stay in place for the next test.
    void cleanup()
    {
        Logger::writeToDb = nullptr;
        qInstallMessageHandler(nullptr);
    }

    // The names are what existing databases store, letter for letter.
    void recordedNames()
    {
        // The position in this list is the step number used with step(), so both order and
        // spelling count. Names need not be unique: MenuFavoriteMigration stands at 5 and again at
        // 7.
        const QStringList expected = {
            "InitMigration", "AcquiringMigration", "DxbxMigration", "MqttSyncMigration",
            "MenuFavoriteMigration", "DxbxMarkingMigration", "MenuFavoriteMigration", "OrderDeliveryMigration",
            "PaymentTransactionMigration", "UpdatedBySyncMigration", "OrderScreenMigration",
            "WriteOffReceiptItemMigration", "PromoImageMigration", "RecipeChangeAddMigration",
            "ReceiptItemNomenclatureUuid", "KktTaskMigration", "ClientTotalSpentMigration", "KktByUserIdMigration",
            "WarehouseMigration", "BarcodeNomenclatureMigration", "WarehouseSupplierMigration",
            "SortMenuCategoriesMigration", "DiscountBirhdayMigration", "MaxBonusMenuMigration",
            "ReceiptsManualMigration", "LegalEntityUuidMenuMigration", "NomenclatureScaleMigration",
            "TsPiotMigration", "DiscountOrderMigration", "WriteoffReasonMigration",
            "DiscountReplenishmentWithExpenseMigration", "DepartmentsColorMigration",
            "ReceiptItemStatusAtMigration", "BookingTableMigration", "FlowCommandsHashMigration",
            "PartialRecordMigration", "KitchenStartMigration", "JournalCountMigration", "ChangeBaseMigration",
            "OwnChangeMigration", "UnsentJournalIndexMigration", "ChangeOrderMigration"};
        QCOMPARE(migrationNames(), expected);
        QCOMPARE(CumulativeMigration().name(), QStringLiteral("CumulativeMigration"));
    }

    void upStopsAtFirstFailure()
    {
        TempDatabase tmp;
        // The middle statement has an unclosed quote, so SQLite refuses it while parsing. The
        // valid third statement shows whether the run went on after the error.
        constexpr const char *statements[] = {"CREATE TABLE first (a)", "SELECT \"abc", "CREATE TABLE third (a)"};
        QVERIFY(!MigrationSql::up(tmp.db(), "Sample", "sample.cpp", statements));
        // Finding exactly this table proves two things: the third statement was not run, and the
        // work of the first was not rolled back.
        QCOMPARE(tables(tmp.db()), QStringList{QStringLiteral("first")});
        // A start line and an error line; a failed run writes no end line.
        QCOMPARE(g_log.size(), 2);
        QCOMPARE(g_log[0].message, QStringLiteral("[DB] op=migrate msg=Sample:up start"));
        QCOMPARE(g_log[0].level, 0);
        // File and function in the log come from the migration being run: the file is the name
        // handed to up(), not the source file of the shared helper.
        QCOMPARE(g_log[0].file, QStringLiteral("sample.cpp"));
        QCOMPARE(g_log[0].function, QStringLiteral("up"));
        // The error text is quoted, with its own quotes escaped.
        QVERIFY2(g_log[1].message.startsWith(QStringLiteral("[DB] op=migrate status=error db-error=\"unrecognized token: \\\"\\\"abc\\\"")),
                 qPrintable(g_log[1].message));
        QVERIFY(g_log[1].message.endsWith(u'"'));
        QCOMPARE(g_log[1].level, 2);
    }

    // What up() makes of a column that a half-done run of an earlier program version left behind.
    void columnLeftovers_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("passes");
        // Text that the error line must contain; left empty in the rows that pass, where it is not
        // looked at.
        QTest::addColumn<QString>("errorNames");

        // Rows that pass: the column already there is close enough to what the statement would
        // add, or the column to drop is already gone.
        QTest::newRow("same column") << "CREATE TABLE t (a, c TEXT)" << "ALTER TABLE t ADD COLUMN c TEXT;" << true << QString();
        // Type names are compared without regard to letter case, and the extra blanks in the
        // statement must not disturb its parsing.
        QTest::newRow("type in other letter case")
            << "CREATE TABLE t (a, c integer)" << " ALTER TABLE t  ADD COLUMN c INTEGER;" << true << QString();
        // The table is created with backticks and altered with single quotes, and the word is an
        // SQL keyword, so the quotes have to be stripped before the table is looked up.
        QTest::newRow("quoted table name")
            << "CREATE TABLE `table` (a, uuid TEXT)" << " ALTER TABLE 'table'  ADD COLUMN uuid TEXT;" << true << QString();
        QTest::newRow("DEFAULT NULL is no default")
            << "CREATE TABLE t (a, c TEXT)" << "ALTER TABLE t ADD COLUMN c TEXT DEFAULT NULL;" << true << QString();
        QTest::newRow("keyword default in other letter case")
            << "CREATE TABLE t (a, c BOOLEAN DEFAULT true)" << "ALTER TABLE t ADD COLUMN c BOOLEAN DEFAULT TRUE" << true << QString();
        // SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not NULL,
        // because existing rows need a value. A column that has NOT NULL but lacks that default
        // therefore still counts as the same.
        QTest::newRow("NOT NULL without the default that only rows need")
            << "CREATE TABLE t (a, c TEXT NOT NULL)" << "ALTER TABLE t ADD COLUMN c TEXT NOT NULL DEFAULT ''" << true << QString();
        QTest::newRow("column already dropped") << "CREATE TABLE t (a)" << "ALTER TABLE t DROP COLUMN c;" << true << QString();

        // Rows that fail: accepting the column found would leave a schema that differs from the
        // one the step describes.
        QTest::newRow("another type")
            << "CREATE TABLE t (a, c INTEGER)" << "ALTER TABLE t ADD COLUMN c TEXT;" << false << "t.c already exists as INTEGER";
        // The stricter column is refused, since later inserts that leave c NULL would be rejected
        // by it although the step allows them.
        QTest::newRow("NOT NULL where the step allows NULL")
            << "CREATE TABLE t (a, c TEXT NOT NULL DEFAULT '')" << "ALTER TABLE t ADD COLUMN c TEXT DEFAULT '';" << false
            << "t.c already exists as TEXT NOT NULL DEFAULT ''";
        QTest::newRow("another default")
            << "CREATE TABLE t (a, c TEXT DEFAULT 'web')" << "ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'local';" << false
            << "t.c already exists as TEXT DEFAULT 'web' where the step adds TEXT DEFAULT 'local'";
        // Unlike the keyword TRUE above, a quoted default is data, so 'Local' and 'local' are
        // different values.
        QTest::newRow("default text in other letter case")
            << "CREATE TABLE t (a, c TEXT DEFAULT 'Local')" << "ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'local';" << false << "t.c";
        // A missing column is forgiven on a drop, but a missing table is not: SQLite's own error
        // has to come through.
        QTest::newRow("drop on a missing table")
            << "CREATE TABLE other (a)" << "ALTER TABLE t DROP COLUMN c" << false << "no such table";
    }

    void columnLeftovers()
    {
        QFETCH(QString, table);
        QFETCH(QString, statement);
        QFETCH(bool, passes);
        QFETCH(QString, errorNames);
        TempDatabase tmp;
        QVERIFY(tmp.execAll({table}));
        const QString before = dump(tmp.db());
        // Keeps the UTF-8 bytes alive in a named variable, because the array below holds only a
        // pointer into them.
        const QByteArray sql = statement.toUtf8();
        const char *statements[] = {sql.constData()};

        QCOMPARE(MigrationSql::up(tmp.db(), "Sample", "sample.cpp", statements), passes);
        // Holds for both outcomes: a column passed over is left as it was, and a refused statement
        // changes nothing.
        QCOMPARE(dump(tmp.db()), before);
        // A pass logs start, information and end; a failure logs start and error.
        QCOMPARE(g_log.size(), passes ? 3 : 2);
        if (passes) {
            // One info line says what was passed over; the step then ends as usual.
            QCOMPARE(g_log[1].level, 1);
            QVERIFY2(g_log[1].message.startsWith(QStringLiteral("[DB] op=migrate msg=Sample:up column ")), qPrintable(g_log[1].message));
            QCOMPARE(g_log[2].message, QStringLiteral("[DB] op=migrate msg=Sample:up end"));
        } else {
            QCOMPARE(g_log[1].level, 2);
            QVERIFY2(g_log[1].message.startsWith(QStringLiteral("[DB] op=migrate status=error db-error=\"")), qPrintable(g_log[1].message));
            QVERIFY2(g_log[1].message.contains(errorNames), qPrintable(g_log[1].message));
        }
    }

    void downIgnoresFailures()
    {
        TempDatabase tmp;
        auto list = createMigrationList();
        // The new database has no tables, so there is nothing for this undo to work on. It must
        // still return true and log a plain start and end, with no error line between them.
        QVERIFY(step(list, 14).down(tmp.db()));
        QCOMPARE(messages(), (QStringList{QStringLiteral("[DB] op=migrate msg=RecipeChangeAddMigration:down start"),
                                          QStringLiteral("[DB] op=migrate msg=RecipeChangeAddMigration:down end")}));
        QCOMPARE(g_log[0].file, QStringLiteral("recipechangeaddmigration.cpp"));
        QCOMPARE(g_log[0].function, QStringLiteral("down"));
    }

    // kkt, printer, acquiring and scale report through Qt's critical output; the rest through the logger.
    void cumulativeFailureReports_data()
    {
        QTest::addColumn<QString>("blockedTable");
        QTest::addColumn<bool>("qtCritical");
        QTest::newRow("menu") << QStringLiteral("menu") << false;
        QTest::newRow("printer") << QStringLiteral("printer") << true;
        QTest::newRow("scanner") << QStringLiteral("scanner") << false;
    }

    void cumulativeFailureReports()
    {
        QFETCH(QString, blockedTable);
        QFETCH(bool, qtCritical);
        TempDatabase tmp;
        // Tables and indexes share one namespace in SQLite, so an index named menu makes the later
        // creation of a table menu fail. This breaks the big migration at one chosen table.
        QVERIFY(tmp.execAll({QStringLiteral("CREATE TABLE holder (a)"),
                             QStringLiteral("CREATE INDEX %1 ON holder (a)").arg(blockedTable)}));
        qInstallMessageHandler(captureQt);
        QVERIFY(!CumulativeMigration().up(tmp.db()));
        qInstallMessageHandler(nullptr);
        QVERIFY(!tables(tmp.db()).contains(blockedTable));
        // The config table is still there after the failure, so the work done before the blocked
        // table is kept.
        QVERIFY(tables(tmp.db()).contains(QStringLiteral("config")));
        if (qtCritical) {
            // With the Qt route the logger sees the start line alone; the error is found only in
            // g_qtCritical.
            QCOMPARE(messages(), QStringList{QStringLiteral("[DB] op=migrate msg=CumulativeMigration:up start")});
            QCOMPARE(g_qtCritical.size(), 1);
            // The text begins with the full signature of the function, so changing the parameter
            // or return type of up() changes this output too.
            QVERIFY(g_qtCritical[0].startsWith(QStringLiteral("virtual bool CumulativeMigration::up(const QSqlDatabase&) \"")));
        } else {
            QCOMPARE(g_log.size(), 2);
            QVERIFY(g_log[1].message.startsWith(QStringLiteral("[DB] op=migrate status=error db-error=\"")));
            QVERIFY(g_qtCritical.isEmpty());
        }
    }

    // These cases share one database and one list, and later ones build on tables made earlier, so
    // their order matters. The log is emptied between them because messages() and the size checks
    // look at all of it.
    void specialSteps()
    {
        TempDatabase tmp;
        auto list = createMigrationList();
        // The index takes the name order_screen_app, so step 11 cannot create a table with that
        // name.
        QVERIFY(tmp.execAll({QStringLiteral("CREATE TABLE holder (a)"), QStringLiteral("CREATE INDEX order_screen_app ON holder (a)")}));

        // Step 11 writes its end line whatever the result and no error line.
        QVERIFY(!step(list, 11).up(tmp.db()));
        QCOMPARE(messages(), (QStringList{QStringLiteral("[DB] op=migrate msg=OrderScreenMigration:up start"),
                                          QStringLiteral("[DB] op=migrate msg=OrderScreenMigration:up end")}));

        // Step 20 goes on when its drop is refused (here by a view of that name).
        QVERIFY(tmp.execAll({QStringLiteral("CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
                             QStringLiteral("CREATE VIEW barcode AS SELECT 1")}));
        g_log.clear();
        QVERIFY(step(list, 20).up(tmp.db()));
        QCOMPARE(messages(), (QStringList{QStringLiteral("[DB] op=migrate msg=BarcodeNomenclatureMigration:up start"),
                                          QStringLiteral("[DB] op=migrate msg=BarcodeNomenclatureMigration:up end")}));

        // Step 15's undo reports a failure and returns false.
        QVERIFY(tmp.execAll({QStringLiteral("CREATE TABLE receipt_item (uuid TEXT)")}));
        QVERIFY(step(list, 15).up(tmp.db()));
        QVERIFY(step(list, 15).down(tmp.db()));
        g_log.clear();
        // The first undo has already removed what step 15 added, so the second one has nothing to
        // remove and fails. This differs from step 14, whose undo ignores such failures.
        QVERIFY(!step(list, 15).down(tmp.db()));
        QCOMPARE(g_log.size(), 2);
        QCOMPARE(g_log[1].function, QStringLiteral("down"));
        QCOMPARE(g_log[1].level, 2);

        // Step 34 reports with its own prefix; step 7 logs its class name.
        g_log.clear();
        QVERIFY(!step(list, 34).up(tmp.db()));
        QVERIFY(g_log[1].message.startsWith(QStringLiteral("[DB] op=migrate status=error msg=\"")));
        g_log.clear();
        QVERIFY(!step(list, 7).up(tmp.db()));
        QCOMPARE(g_log[0].message, QStringLiteral("[DB] op=migrate msg=MenuStoppedFavoriteFields:up start"));
        // The name recorded for step 7 and the name in its log lines differ, and both are pinned
        // here.
        QCOMPARE(step(list, 7).name(), QStringLiteral("MenuFavoriteMigration"));
    }

    void syncRebuildKeepsRows()
    {
        TempDatabase tmp;
        auto list = createMigrationList();
        QVERIFY(step(list, 1).up(tmp.db()));
        // The values are given by position, so this relies on step 1 creating sync with exactly
        // these five columns. The uuids are out of alphabetical order on purpose, so that a copy
        // sorted by uuid would show up below.
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO sync VALUES ('c', 'e3', 'n', '{}', 0), ('a', 'e1', 'n', '{}', 1), ('b', 'e2', 'n', '{}', 0)")}));
        QVERIFY(step(list, 10).up(tmp.db()));
        QVERIFY(!tables(tmp.db()).contains(QStringLiteral("sync_rename")));
        // No id is given, so the rebuilt table has to assign the next one itself: 4, after the
        // three copied rows.
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('d', 'e4', 'n', '{}', 0)")}));
        QSqlQuery q(tmp.db());
        QVERIFY(q.exec(QStringLiteral("SELECT id, uuid, is_sync, updated_at FROM sync ORDER BY id")));
        const QStringList uuids = {"c", "a", "b", "d"};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(q.next());
            // Ids follow the order of insertion: c, a, b and d become 1, 2, 3 and 4.
            QCOMPARE(q.value(0).toInt(), i + 1);
            QCOMPARE(q.value(1).toString(), uuids[i]);
            QVERIFY(q.value(3).isNull());
        }
    }

    // The NOT NULL columns of step 16 have defaults, so a journal holding tasks migrates.
    void kktTaskStepWithRows()
    {
        TempDatabase tmp;
        auto list = createMigrationList();
        QVERIFY(step(list, 1).up(tmp.db()));
        // The row fills timestamp and kkt_fiskalnumber, two columns that are absent from the names
        // expected after the step.
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO kkt_task (uuid, timestamp, kkt_name, kkt_fiskalnumber, name, body, is_completed) "
                                            "VALUES ('t1', 5, 'kkt', '01', 'sell', '{}', 1)")}));
        QVERIFY(step(list, 16).up(tmp.db()));
        QStringList names;
        for (const Column &c : columns(tmp.db(), QStringLiteral("kkt_task")))
            names << c.name;
        // The comparison covers the order of the columns as well as their names.
        QCOMPARE(names, (QStringList{"uuid", "kkt_name", "name", "body", "answer", "error_code", "error_message",
                                     "is_completed", "kkt_uuid", "completed_at", "created_by", "created_at", "updated_at"}));
        QSqlQuery q(tmp.db());
        QVERIFY(q.exec(QStringLiteral("SELECT uuid, kkt_uuid, created_at, answer FROM kkt_task")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("t1"));
        QCOMPARE(q.value(1).toString(), QString());
        // The old timestamp of 5 is not carried over: created_at starts at its default of 0.
        QCOMPARE(q.value(2).toInt(), 0);
        QCOMPARE(q.value(3).toString(), QStringLiteral("{}"));
    }

    // A kitchen record kept 0 (1970) for a start it did not know: the start becomes unknown.
    void kitchenStartStepEmptiesZeroStarts()
    {
        TempDatabase tmp;
        QVERIFY(CumulativeMigration().up(tmp.db()));
        // Row a has the zero start to be emptied, b a real start with a zero in ready_at, and c a
        // start that is already NULL.
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO receipt_item_status_at (uuid, preparing_at, ready_at, created_at,"
                                            " updated_at) VALUES ('a', 0, 9, 1, 1), ('b', 5, 0, 1, 1), ('c', NULL, 9, 1, 1)")}));
        auto list = createMigrationList();
        QVERIFY(step(list, 37).up(tmp.db()));
        // Joining a NULL with || gives NULL, and group_concat skips NULLs, so without ifnull the
        // rows a and c would vanish from the text. The result shows a's start emptied, while the
        // zero in b's ready_at stays, as only the start is treated this way.
        QCOMPARE(tmp.scalar(QStringLiteral("SELECT group_concat(uuid || ':' || ifnull(preparing_at, '-') || ':' || ready_at)"
                                           " FROM receipt_item_status_at"))
                     .toString(),
                 QStringLiteral("a:-:9,b:5:0,c:-:9"));
    }

    // A journal from before the count: the count starts from the unsent rows already there, and
    // the rows written, marked and removed after it keep it.
    void journalCountStepCountsTheRowsThere()
    {
        TempDatabase tmp;
        QVERIFY(CumulativeMigration().up(tmp.db()));
        auto list = createMigrationList();
        IMigration &count = step(list, 38);
        QCOMPARE(count.name(), QStringLiteral("JournalCountMigration"));
        // The cumulative schema already has the count, so it is undone first. The rows inserted
        // next are then written while nothing is counting, and up() has to find them by itself.
        QVERIFY(count.down(tmp.db()));
        QVERIFY(!tables(tmp.db()).contains(QStringLiteral("journal_unsent")));
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                                            " ('a', 'e', 'n', '{}', 0), ('b', 'e', 'n', '{}', 1), ('c', 'e', 'n', '{}', 0)"),
                             QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                                            " ('h', 'd', 'n', '{}', 0)")}));
        QVERIFY(count.up(tmp.db()));
        const auto held = [&tmp] { return tmp.scalar(QStringLiteral("SELECT count FROM journal_unsent")).toInt(); };
        // Unsent rows from both journals are added together: a and c from sync, h from http_sync.
        QCOMPARE(held(), 3);
        // Plain SQL makes these changes, so the database itself must keep the count. From 3, h2
        // makes it 4 and h3, already sent, leaves it. Marking a gives 3, while b was sent before
        // and must not be subtracted. Setting b back gives 4, and deleting h gives 3, with h3
        // again making no difference.
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                                            " ('h2', 'd', 'n', '{}', 0), ('h3', 'd', 'n', '{}', 1)"),
                             QStringLiteral("UPDATE sync SET is_sync = 1 WHERE uuid IN ('a', 'b')"),
                             QStringLiteral("UPDATE sync SET is_sync = 0 WHERE uuid = 'b'"),
                             QStringLiteral("DELETE FROM http_sync WHERE uuid IN ('h', 'h3')")}));
        QCOMPARE(held(), 3); // c, b and h2
        // Run again over a database that has it, the step changes nothing.
        QVERIFY(count.up(tmp.db()));
        // Adding the existing rows a second time would have given 6.
        QCOMPARE(held(), 3);
    }

    // The indexes of the unsent journal rows hold those rows alone, and the questions asked of
    // them (anything unsent? how many?) read them instead of the whole journal.
    void unsentIndexStepIndexesTheUnsentRows()
    {
        TempDatabase tmp;
        QVERIFY(CumulativeMigration().up(tmp.db()));
        auto list = createMigrationList();
        IMigration &index = step(list, int(kMigrationCount));
        QCOMPARE(index.name(), QStringLiteral("UnsentJournalIndexMigration"));
        QVERIFY(index.down(tmp.db()));
        const auto partial = [&tmp] {
            return tmp.scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM pragma_index_list('sync')"
                                             " WHERE partial = 1 UNION ALL SELECT name FROM pragma_index_list('http_sync')"
                                             " WHERE partial = 1)"))
                .toString();
        };
        // group_concat over no rows gives NULL, which toString() turns into an empty string.
        QCOMPARE(partial(), QString());
        QVERIFY(index.up(tmp.db()));
        QCOMPARE(partial(), QStringLiteral("sync_unsent,http_sync_unsent"));
        QVERIFY(tmp.execAll({QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                                            " ('a', 'e', 'n', '{}', 0), ('b', 'e', 'n', '{}', 1)")}));
        // INDEXED BY makes SQLite fail the query if it cannot use the named index, instead of
        // quietly reading the table. Of the two rows, only a is unsent.
        QCOMPARE(tmp.scalar(QStringLiteral("SELECT count(*) FROM sync INDEXED BY sync_unsent WHERE is_sync = 0")).toInt(), 1);
        QSqlQuery plan(tmp.db());
        QVERIFY(plan.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT EXISTS (SELECT 1 FROM sync WHERE is_sync = 0)"
                                         " OR EXISTS (SELECT 1 FROM http_sync WHERE is_sync = 0)")));
        QStringList steps;
        // Column 3 of EXPLAIN QUERY PLAN holds the readable description of each step.
        while (plan.next())
            steps << plan.value(3).toString();
        // The descriptions are matched in full, and SQLite doesn't promise to keep their wording
        // between releases. On a mismatch the whole plan is printed, which shows whether the
        // wording or the chosen index has changed.
        QVERIFY2(steps.contains(QStringLiteral("SCAN sync USING INDEX sync_unsent"))
                     && steps.contains(QStringLiteral("SCAN http_sync USING INDEX http_sync_unsent")),
                 qPrintable(steps.join(QStringLiteral("; "))));
        // Run again over a database that has them, the step changes nothing.
        QVERIFY(index.up(tmp.db()));
    }
};

// Creates a QCoreApplication, which Qt needs to load SQL driver plugins, but no GUI. The moc
// output is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_MigrationSteps)
#include "tst_migrationsteps.moc"

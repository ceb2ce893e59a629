/*
 * Checks the storage of device records through DeviceRepo on a temporary database that init()
 * creates anew for each test. A record supplies a table name, column names and a row as SQL text;
 * the repo is expected to take the text apart into values and refuse whatever is not a plain row
 * for a known table. Calls return futures, so finished() and fails() wait for them and turn the
 * outcome into a query or a yes or no. The effect is then read back with separate queries on the
 * same database, not through the repo.
 */
#include "repos/devicerepo.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QtConcurrent>
#include <QtTest>

namespace {

// A device record as the printing subsystem writes it: fixed table, columns and row text.
struct PrinterRecord {
    // The uuid is held apart from the row text, so a test can aim at one stored row while the text
    // carries something else.
    QString uuid;
    QString row;
    QString table = QStringLiteral("printer");
    // The order must match the values in the row text: eight names here, eight values in
    // printer().
    QStringList cols{"uuid", "terminal_user_id", "type", "name", "data", "created_at", "updated_at", "deleted_at"};

    QString tableName() const { return table; }
    QStringList columns() const { return cols; }
    QString toRow() const { return row; }
};

// Doubles each quote inside the text, as SQL requires: It's becomes 'It''s'. The parameter is a
// copy because replace() changes it in place.
QString quoted(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// The user and the deletion time go in without quotes, so "7" becomes a number and "NULL" a real
// NULL. The uuid and name are quoted as text.
PrinterRecord printer(const QString &uuid, const QString &terminalUser, const QString &name, const QString &deletedAt = "NULL")
{
    PrinterRecord r;
    r.uuid = uuid;
    r.row = QStringLiteral("(%1, %2, 'pos', %3, '{}', 100, 100, %4)").arg(quoted(uuid), terminalUser, quoted(name), deletedAt);
    return r;
}

// The check on name gives the tests a row that parses well but that the database itself turns
// down. The conflict clause makes a second insert of a uuid replace the first.
const char *printerDdl =
    "CREATE TABLE IF NOT EXISTS printer (uuid TEXT PRIMARY KEY,terminal_user_id INTEGER,type TEXT,"
    "name TEXT CHECK (name IS NULL OR name <> 'refused by check'),data TEXT,created_at INTEGER,updated_at INTEGER,"
    "deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)";

// For calls that are expected to succeed: result() rethrows the exception of a failed one. After a
// timeout the caller gets a query without a database, which yields no rows, so the comparison
// fails.
QSqlQuery finished(const QFuture<QSqlQuery> &future)
{
    if (!waitForFuture(future))
        return QSqlQuery(QSqlDatabase());
    return future.result();
}

bool fails(const QFuture<QSqlQuery> &future)
{
    if (!waitForFuture(future))
        return false;
    try {
        // The exception was caught on the worker side and is thrown again here. Only a DBException
        // counts as a refusal; another type would pass through and end the test.
        future.result();
    } catch (const DBException &) {
        return true;
    }
    return false;
}

QStringList uuids(QSqlQuery query)
{
    QStringList result;
    while (query.next())
        result << query.value(QStringLiteral("uuid")).toString();
    // Sorted so that the selection tests do not depend on the order in which the rows arrive.
    std::sort(result.begin(), result.end());
    return result;
}

QStringList tableUuids(const TempDatabase &db, const QString &order = QStringLiteral("uuid"))
{
    QSqlQuery q(db.db());
    // The order is put into the SQL as it stands, so it must be a column name; "rowid" lists rows
    // as they were inserted.
    q.exec(QStringLiteral("SELECT uuid FROM printer ORDER BY ") + order);
    QStringList result;
    while (q.next())
        result << q.value(0).toString();
    return result;
}

} // namespace

class TestDeviceRepo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void selectLiveRowsOfUserAndShared();
    void removeDeletedAndClear();
    void removeByUuid();
    void updateAssignsRowValues();
    void insertKeepsOrderAndValues();
    void insertInChunksIsAllOrNothing();
    void refusedNamesAndRows_data();
    void refusedNamesAndRows();
    void parseRow_data();
    void parseRow();

private:
    std::unique_ptr<TempDatabase> m_db;
};

// Runs before each test and each data row, so no row left by one case can reach the next. If the
// check fails, Qt Test skips the test itself.
void TestDeviceRepo::init()
{
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(m_db->execAll({QString::fromLatin1(printerDdl)}));
}

void TestDeviceRepo::cleanup()
{
    m_db.reset();
}

void TestDeviceRepo::selectLiveRowsOfUserAndShared()
{
    // This list must outlive the pointers taken from it below. It pairs each kind of owner with a
    // live row and adds two deleted rows, one owned and one shared.
    const QList<PrinterRecord> rows{printer("u7", "7", "a"), printer("shared", "NULL", "b"), printer("u3", "3", "c"),
                                    printer("u0", "0", "d"), printer("neg", "-2", "e"),
                                    printer("u7-deleted", "7", "f", "200"), printer("shared-deleted", "NULL", "g", "1")};
    QList<const PrinterRecord *> records;
    // By reference, because the address of a loop copy would be dangling after its pass.
    for (const auto &r : rows)
        records << &r;
    finished(DeviceRepo::asyncInsert(records));

    QCOMPARE(uuids(finished(DeviceRepo::asyncSelect("printer", 7))), (QStringList{"shared", "u7"}));
    // Zero and negative numbers are ordinary user ids. Only NULL marks a row as shared, so user 0
    // does not see the rows of others.
    QCOMPARE(uuids(finished(DeviceRepo::asyncSelect("printer", 0))), (QStringList{"shared", "u0"}));
    QCOMPARE(uuids(finished(DeviceRepo::asyncSelect("printer", -2))), (QStringList{"neg", "shared"}));
    // A user without rows still gets the shared one, but not the deleted shared one, whose
    // deletion time is 1.
    QCOMPARE(uuids(finished(DeviceRepo::asyncSelect("printer", 42))), (QStringList{"shared"}));
}

void TestDeviceRepo::removeDeletedAndClear()
{
    const PrinterRecord live = printer("live", "1", "a");
    const PrinterRecord gone = printer("gone", "1", "b", "500");
    finished(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&live, &gone}));

    auto purge = DeviceRepo::asyncRemoveDeleted("printer");
    QVERIFY(!fails(purge));
    // A deletion time is what marks a row for the purge: 500 goes, NULL stays.
    QCOMPARE(tableUuids(*m_db), QStringList{"live"});
    // Nothing left to purge: still a success, nothing changed.
    QVERIFY(!fails(DeviceRepo::asyncRemoveDeleted("printer")));
    QCOMPARE(tableUuids(*m_db), QStringList{"live"});

    QVERIFY(!fails(DeviceRepo::asyncClear("printer")));
    // Clearing takes live rows too, unlike the purge above.
    QVERIFY(tableUuids(*m_db).isEmpty());
}

void TestDeviceRepo::removeByUuid()
{
    const PrinterRecord a = printer("a", "1", "a");
    const PrinterRecord b = printer("b", "1", "b");
    finished(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&a, &b}));

    QVERIFY(!fails(DeviceRepo::asyncRemove("printer", "a")));
    QCOMPARE(tableUuids(*m_db), QStringList{"b"});
    // A key with quotes is a value, not SQL: it matches nothing.
    QVERIFY(!fails(DeviceRepo::asyncRemove("printer", "x' OR '1'='1")));
    // An empty key must match nothing, and must not be read as no condition at all.
    QVERIFY(!fails(DeviceRepo::asyncRemove("printer", "")));
    QCOMPARE(tableUuids(*m_db), QStringList{"b"});
}

void TestDeviceRepo::updateAssignsRowValues()
{
    const PrinterRecord a = printer("a", "1", "old a");
    const PrinterRecord b = printer("b", "1", "old b");
    finished(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&a, &b}));

    // Quotes, brackets, a semicolon, a comment mark and placeholders together: it must be stored
    // as it is, neither cut at a bracket nor filled in as a format.
    const QString tricky = QStringLiteral("Кухня 'первая', %1 %2 (1); DROP TABLE printer; --");
    const QString json = QStringLiteral("{\n    \"ip\": \"10.0.0.5\",\n    \"port\": 9100\n}\n");
    PrinterRecord changed = a;
    // This arg() call fills its placeholders in one pass, so the %1 and %2 inside the name are not
    // replaced in turn.
    changed.row = QStringLiteral("(%1, NULL, 'zpl', %2, %3, 100, 300, NULL)").arg(quoted("a"), quoted(tricky), quoted(json));
    QVERIFY(!fails(DeviceRepo::asyncUpdate(&changed)));

    QSqlQuery q(m_db->db());
    QVERIFY(q.exec("SELECT uuid, terminal_user_id, type, name, data, updated_at FROM printer ORDER BY uuid"));
    QVERIFY(q.next());
    // The user was 1 before, so a NULL in the row text has to overwrite a value and not be
    // skipped.
    QVERIFY(q.value(1).isNull());
    QCOMPARE(q.value(2).toString(), QStringLiteral("zpl"));
    QCOMPARE(q.value(3).toString(), tricky);
    QCOMPARE(q.value(4).toString(), json);
    QCOMPARE(q.value(5).toLongLong(), 300);
    QVERIFY(q.next());
    // The second row shows that the update was limited to one uuid.
    QCOMPARE(q.value(3).toString(), QStringLiteral("old b"));
    q.finish(); // a reader left open would lock the writer out

    // No row with that uuid: success, nothing changed.
    PrinterRecord stranger = printer("c' OR uuid <> '", "1", "new");
    // Pasted into a condition as text, this uuid would read uuid = 'c' OR uuid <> '' and match
    // both rows. As a value it matches none.
    QVERIFY(!fails(DeviceRepo::asyncUpdate(&stranger)));
    QCOMPARE(tableUuids(*m_db), (QStringList{"a", "b"}));
}

void TestDeviceRepo::insertKeepsOrderAndValues()
{
    PrinterRecord one = printer("one", "5", "");
    // Written by hand to cover empty text, a doubled quote, a fraction, a negative number and NULL
    // in one row.
    one.row = QStringLiteral("('one', 5, '', 'It''s', '{}', 1.5, -7, NULL)");
    const PrinterRecord two = printer("two", "5", "second");
    const PrinterRecord three = printer("three", "5", "third");
    QVERIFY(!fails(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&one, &two, &three})));
    QCOMPARE(tableUuids(*m_db, "rowid"), (QStringList{"one", "two", "three"}));

    QSqlQuery q(m_db->db());
    QVERIFY(q.exec("SELECT type, name, created_at, updated_at, deleted_at, typeof(type), typeof(updated_at) FROM printer WHERE uuid = 'one'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(5).toString(), QStringLiteral("text")); // '' stays empty text, not NULL
    // An empty and a null QString compare equal in Qt, so this line alone could not tell '' from
    // NULL; the typeof check above does.
    QCOMPARE(q.value(0).toString(), QString(""));
    QCOMPARE(q.value(1).toString(), QStringLiteral("It's"));
    // The column is declared INTEGER, but SQLite keeps a number it cannot convert without loss, so
    // 1.5 stays as it is.
    QCOMPARE(q.value(2).toDouble(), 1.5);
    QCOMPARE(q.value(6).toString(), QStringLiteral("integer"));
    QCOMPARE(q.value(3).toLongLong(), -7);
    QVERIFY(q.value(4).isNull());
    q.finish();

    // A uuid inserted again replaces its row (the table's conflict clause).
    const PrinterRecord again = printer("two", "5", "replaced");
    QVERIFY(!fails(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&again})));
    QVERIFY(q.exec("SELECT name FROM printer WHERE uuid = 'two'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("replaced"));
}

void TestDeviceRepo::insertInChunksIsAllOrNothing()
{
    // 130 records of 8 columns bind 1040 values: more than one statement may take.
    QList<PrinterRecord> rows;
    // Numbers are padded to three digits, p000 to p129, so the names also sort in numeric order.
    for (int i = 0; i < 130; ++i)
        rows << printer(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), "1", QStringLiteral("printer %1").arg(i));
    // Holds addresses inside rows. The assignments to rows.last() below change that element in
    // place, so the pointers stay good; appending to rows could move the elements and break them.
    QList<const PrinterRecord *> records;
    for (const auto &r : rows)
        records << &r;

    // The last record breaks a check of the table: the first chunk must go too.
    rows.last() = printer("p129", "1", "refused by check");
    QVERIFY(fails(DeviceRepo::asyncInsert(records)));
    // An empty table, not one with the rows before the bad one, shows that the chunks share one
    // transaction.
    QVERIFY(tableUuids(*m_db).isEmpty());

    rows.last() = printer("p129", "1", "fine");
    // The same list passes once its last record is valid, so that record alone caused the refusal.
    QVERIFY(!fails(DeviceRepo::asyncInsert(records)));
    QCOMPARE(tableUuids(*m_db).size(), 130);

    // From a pool thread the chunks run at once on that thread's connection.
    QVERIFY(!fails(DeviceRepo::asyncClear("printer")));
    // The lambda copies only the pointers; the records stay in rows, which must live until the
    // outer future is done.
    auto outer = QtConcurrent::run([records] {
        QFuture<QSqlQuery> f = DeviceRepo::asyncInsert(records);
        // Checked right after the call, without waiting, so it holds only if the work was done
        // inside it. A cancelled future can be finished as well, hence the second test.
        return f.isFinished() && !f.isCanceled();
    });
    QVERIFY(waitForFuture(outer));
    QVERIFY(outer.result());
    QCOMPARE(tableUuids(*m_db).size(), 130);
}

// Each row has one thing wrong, apart from the empty table, where the columns and the row are
// empty too.
void TestDeviceRepo::refusedNamesAndRows_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("row");
    const QStringList cols{"uuid", "name"};
    QTest::newRow("unknown table") << "config" << cols << "('x', 'y')";
    QTest::newRow("table with SQL") << "printer; DROP TABLE printer" << cols << "('x', 'y')";
    QTest::newRow("empty table") << "" << QStringList{} << "";
    // The name is a plain identifier, so its form is no reason to refuse it; it is just not a
    // column allowed for this table.
    QTest::newRow("column of another table") << "printer" << QStringList{"uuid", "serial_number"} << "('x', 'y')";
    QTest::newRow("column with SQL") << "printer" << QStringList{"uuid", "name) VALUES ('a','b'); --"} << "('x', 'y')";
    QTest::newRow("row with a statement") << "printer" << cols << "('x', 'y'); DROP TABLE printer; --";
    // Run as SQL, this would copy the schema into a name. Only literal values may stand in a row.
    QTest::newRow("row with a subquery") << "printer" << cols << "('x', (SELECT group_concat(name) FROM sqlite_master))";
    QTest::newRow("unclosed text") << "printer" << cols << "('x', 'y)";
    // Two columns need exactly two values; one or three are refused.
    QTest::newRow("too few values") << "printer" << cols << "('x')";
    QTest::newRow("too many values") << "printer" << cols << "('x', 'y', 'z')";
    QTest::newRow("not a row") << "printer" << cols << "'x', 'y'";
}

void TestDeviceRepo::refusedNamesAndRows()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QString, row);
    const PrinterRecord keep = printer("keep", "1", "keep");
    QVERIFY(!fails(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&keep})));

    PrinterRecord record;
    // Points at the row that exists, so an update that slipped through would change its name and
    // be caught at the end.
    record.uuid = QStringLiteral("keep");
    record.table = table;
    record.cols = columns;
    record.row = row;
    QVERIFY(fails(DeviceRepo::asyncInsert(QList<const PrinterRecord *>{&record})));
    QVERIFY(fails(DeviceRepo::asyncUpdate(&record)));
    // These calls take just a table name. In the other rows the table is "printer", where clearing
    // would rightly succeed and remove the row under watch.
    if (!DeviceRepo::isDeviceTable(table)) {
        QVERIFY(fails(DeviceRepo::asyncSelect(table, 1)));
        QVERIFY(fails(DeviceRepo::asyncClear(table)));
        QVERIFY(fails(DeviceRepo::asyncRemoveDeleted(table)));
        QVERIFY(fails(DeviceRepo::asyncRemove(table, "keep")));
    }
    // The uuid alone would miss a changed name, so the name is read as well.
    QCOMPARE(tableUuids(*m_db), QStringList{"keep"});
    QSqlQuery q(m_db->db());
    QVERIFY(q.exec("SELECT name FROM printer"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("keep"));
}

void TestDeviceRepo::parseRow_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariantList>("values");
    QTest::newRow("rendered values") << "('a''b',NULL,42,-3,0.5,1e-07,'')" << true
                                     << QVariantList{"a'b", QVariant(), 42LL, -3LL, 0.5, 1e-07, ""};
    // Blanks between values are skipped, but the comma and brackets inside quotes are text. TRUE
    // and false, in either case, become 1 and 0.
    QTest::newRow("blanks and line breaks") << "(\n  'x, y (z)' ,\tnull , TRUE,false )" << true
                                            << QVariantList{"x, y (z)", QVariant(), 1, 0};
    // Larger than 9223372036854775807, the top of a signed 64-bit integer, so the value becomes a
    // double, where it rounds to 1e20.
    QTest::newRow("beyond 64 bits") << "(99999999999999999999)" << true << QVariantList{1e20};
    QTest::newRow("empty") << "()" << false << QVariantList{};
    QTest::newRow("trailing comma") << "('a',)" << false << QVariantList{};
    QTest::newRow("missing comma") << "('a' 'b')" << false << QVariantList{};
    QTest::newRow("identifier") << "(name)" << false << QVariantList{};
    QTest::newRow("expression") << "(1+1)" << false << QVariantList{};
    QTest::newRow("blob") << "(X'00')" << false << QVariantList{};
    // Qt's own number conversion accepts "nan", so it has to be refused separately.
    QTest::newRow("not a number") << "(nan)" << false << QVariantList{};
}

void TestDeviceRepo::parseRow()
{
    QFETCH(QString, row);
    QFETCH(bool, ok);
    QFETCH(QVariantList, values);
    QVariantList parsed;
    QCOMPARE(DeviceRepo::parseRow(row, &parsed), ok);
    // After a refusal only the returned flag counts; the output list is not examined.
    if (!ok)
        return;
    // Sizes are compared first, because at() must not be called past the end of the list.
    QCOMPARE(parsed.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        // NULL is an invalid QVariant, so this keeps it apart from a zero or an empty text.
        QCOMPARE(parsed.at(i).isValid(), values.at(i).isValid());
        QCOMPARE(parsed.at(i), values.at(i));
        // Equality does not separate an empty text from a null one, and a null QString could be
        // stored as NULL.
        if (values.at(i).typeId() == QMetaType::QString)
            QVERIFY(!parsed.at(i).toString().isNull());
    }
}

// Nothing here draws, so an application object without a GUI is enough. The .moc file is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDeviceRepo)
#include "tst_devicerepo.moc"

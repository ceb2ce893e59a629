// Whole-table loading: bound upserts and inserts, hostile texts, all-or-nothing per table.

#include "../../models/modeltestsupport.h"

#include "entities/order.h"
#include "models/syncmodel.h"
#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/tablesupdater.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

using ModelTest::LogCapture;

namespace {

// Malformed JSON gives a null document and so an empty array. A typo in a fixture would therefore
// load nothing here instead of raising an error.
QJsonArray rows(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

} // namespace

// Each test calls the loader on a real temporary SQLite database and then reads the tables back
// with plain SQL, so the checks do not depend on the loader's own view of the data.
class TestTablesUpdater : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    // One loader serves all the tests while init() puts a new database under it each time, so a
    // test must not count on anything the loader met in an earlier one.
    TablesUpdater m_loader;

    // Remembers order o-h as first written at 200 from a row that gave only `fields` a value.
    void rememberHollow(const QStringList &fields)
    {
        // The callers write the order row itself with their own INSERT. This helper adds the note
        // of which columns that row was given.
        PartialRecords partial(QStringLiteral("order"), m_loader.tableColumnNames(QStringLiteral("order")));
        QJsonObject row;
        // The value 1 is a filler: the fields handed in matter here, and the real values are those
        // of the caller's INSERT.
        for (const QString &field : fields)
            row.insert(field, 1);
        // The 200 matches the updated_at of the 'o-h' row that both callers insert. Change them
        // together.
        partial.remember(QStringLiteral("o-h"), row, 200);
        // Both callers hold a SqlTransaction open around this call and commit it themselves.
        partial.save();
    }

private Q_SLOTS:
    // QtTest runs this before every test and every data row, so each starts from the single order
    // 'o1'. The row counts of 1 checked below rest on that.
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO `order` (uuid, status, comment, updated_at) VALUES ('o1', 'new', 'keep', 100)")}));
    }
    // This also runs after a failed test, so the next init() does not find the old database still
    // held.
    void cleanup() { m_db.reset(); }

    void nameMap()
    {
        const auto names = m_loader.getRemoteToLocalTableNames();
        // The count is exact, so mapping one more table, or one fewer, has to change this number
        // too.
        QCOMPARE(names.size(), 49);
        QVERIFY(!names.contains(QStringLiteral("sync")));
        QCOMPARE(names.value(QStringLiteral("order")), QStringLiteral("order"));
    }

    // Upserts into `order` over the stored 'o1' (status new, comment keep, time 100).
    void upsert_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QVariant>("comment");
        QTest::addColumn<qint64>("updatedAt");

        // 50 is below the stored 100, so neither text is taken although both differ from what is
        // stored.
        QTest::newRow("older: unchanged") << R"([{"uuid":"o1","status":"x","comment":"c","updated_at":50}])"
                                          << "new" << QVariant(QStringLiteral("keep")) << qint64(100);
        // The same time settles as every terminal does: one of the two whole, the greater.
        QTest::newRow("equal, greater: taken whole") << R"([{"uuid":"o1","status":"x","comment":"z","updated_at":100}])"
                                                     << "x" << QVariant(QStringLiteral("z")) << qint64(100);
        // This differs from the row above in the comment alone: 'c' sorts before 'keep' where 'z'
        // sorts after it. The status 'x' sorts after 'new' in both, yet here it is refused along
        // with the rest of its row.
        QTest::newRow("equal, lesser: the stored one stands")
            << R"([{"uuid":"o1","status":"x","comment":"c","updated_at":100}])" << "new"
            << QVariant(QStringLiteral("keep")) << qint64(100);
        // A key absent from the JSON leaves the stored column alone, while the explicit null of
        // the next row overwrites it with NULL.
        QTest::newRow("newer, missing column kept") << R"([{"uuid":"o1","status":"y","updated_at":200}])"
                                                    << "y" << QVariant(QStringLiteral("keep")) << qint64(200);
        QTest::newRow("newer, null taken") << R"([{"uuid":"o1","status":"y","comment":null,"updated_at":200}])"
                                           << "y" << QVariant() << qint64(200);
        // Texts pasted into the statement would end the SQL string at the quote, and placeholder
        // substitution would replace %1 and %2. Both come back unchanged when they are bound as
        // values.
        QTest::newRow("quote and %1 kept exactly")
            << "[{\"uuid\":\"o1\",\"status\":\"it\'s %1 %2\",\"comment\":\"\'); DROP TABLE sync; --\",\"updated_at\":300}]"
            << "it's %1 %2" << QVariant(QStringLiteral("'); DROP TABLE sync; --")) << qint64(300);
        // A nested object has no SQL type of its own, so compact JSON is expected in the column.
        // The comment is absent from the row and stays 'keep'.
        QTest::newRow("object value stored as JSON text")
            << R"([{"uuid":"o1","status":{"a":[1,2]},"updated_at":300}])" << R"({"a":[1,2]})"
            << QVariant(QStringLiteral("keep")) << qint64(300);
    }

    void upsert()
    {
        QFETCH(QString, json);
        QFETCH(QString, status);
        QFETCH(QVariant, comment);
        QFETCH(qint64, updatedAt);
        m_loader.updateTable(QStringLiteral("order"), QJsonDocument::fromJson(json.toUtf8()).array());
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), status);
        const QVariant storedComment = m_db->scalar("SELECT comment FROM `order` WHERE uuid = 'o1'");
        // Nullness is compared first because toString() gives an empty text for NULL as well as
        // for an empty string, which would hide the difference.
        QCOMPARE(storedComment.isNull(), comment.isNull());
        if (!comment.isNull())
            QCOMPARE(storedComment.toString(), comment.toString());
        QCOMPARE(m_db->scalar("SELECT updated_at FROM `order` WHERE uuid = 'o1'").toLongLong(), updatedAt);
        // A count of 1 shows that the row was changed in place and no second one was added beside
        // it.
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), 1);
        // This is for the row whose comment holds DROP TABLE sync: the table must still be in the
        // schema.
        QCOMPARE(m_db->scalar("SELECT count(*) FROM sqlite_master WHERE name = 'sync'").toInt(), 1);
    }

    // A record first written from another terminal's status change: the other terminal's whole
    // table, older, completes it and leaves the status and the time of the change.
    void olderWholeRowCompletesAHollowRecord()
    {
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO `order` (uuid, status, updated_at) VALUES ('o-h', 'packaged', 200)")}));
        {
            // The inner scope ends the transaction before updateTable() runs, so the loader does
            // not start inside it.
            SqlTransaction transaction;
            rememberHollow({QStringLiteral("uuid"), QStringLiteral("status"), QStringLiteral("updated_at")});
            transaction.commit();
        }
        // Both rows are older than what is stored, 100 against 200 and 50 against 100. What sets
        // them apart is that 'o-h' was remembered as hollow.
        m_loader.updateTable(QStringLiteral("order"),
                             rows(R"([{"uuid":"o-h","status":"new","number":"5","comment":"c","updated_at":100},)"
                                  R"( {"uuid":"o1","status":"old","comment":"c","updated_at":50}])"));
        // In SQL, joining with || gives NULL as soon as one part is NULL, so this comparison also
        // proves that number and comment were filled.
        QCOMPARE(m_db->scalar("SELECT status || '|' || number || '|' || comment || '|' || updated_at FROM `order`"
                              " WHERE uuid = 'o-h'")
                     .toString(),
                 QStringLiteral("packaged|5|c|200"));
        // An older row of a record never hollow is still refused.
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), QStringLiteral("new"));
    }

    // The operator changes a hollow record before the other terminal's whole table comes: its
    // older row, carrying every column, fills only what neither set, and the record is an
    // ordinary one after it, so a still older row is refused.
    void operatorsChangeOfAHollowRecordStands()
    {
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO `order` (uuid, status, created_at, updated_at) VALUES ('o-h', 'packaged', 90, 200)")}));
        {
            SqlTransaction transaction;
            rememberHollow({QStringLiteral("uuid"), QStringLiteral("status"), QStringLiteral("created_at"),
                            QStringLiteral("updated_at")});
            transaction.commit();
        }
        SyncModel journal;
        Order handedOut;
        handedOut.fromJson(QJsonObject{{"uuid", "o-h"}, {"status", "given"}, {"comment", "у окна"}, {"created_at", 90},
                                       {"updated_at", 300}});
        // The number is not among the marked fields, so it is still open for the older whole row
        // to fill.
        handedOut.mark({"status", "comment", "updated_at"});
        // The store is asynchronous and has to be finished before the older table is loaded, or
        // the order of the two writes would be left to chance.
        QVERIFY(waitForFuture(journal.store(handedOut)));

        const auto held = [this] {
            return m_db->scalar("SELECT status || '|' || number || '|' || comment || '|' || updated_at FROM `order`"
                                " WHERE uuid = 'o-h'")
                .toString();
        };
        Order whole;
        // Going through Order and toJson() gives a row in the form a terminal's own entity writes,
        // not just the keys listed here.
        whole.fromJson(QJsonObject{{"uuid", "o-h"}, {"status", "new"}, {"number", "5"}, {"comment", "old"},
                                   {"shift_uuid", "s1"}, {"created_at", 90}, {"updated_at", 100}});
        m_loader.updateTable(QStringLiteral("order"), QJsonArray{whole.toJson()});
        // Status, comment and time 300 come from the operator's change, and number 5 from the row
        // of time 100.
        QCOMPARE(held(), QStringLiteral("given|5|у окна|300"));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), 0);
        // 250 lies between the completing row's 100 and the stored 300. Its refusal shows that the
        // record kept the operator's time and did not take over that of the row that completed it.
        m_loader.updateTable(QStringLiteral("order"),
                             rows(R"([{"uuid":"o-h","status":"packaged","number":"5","comment":"late","created_at":90,"updated_at":250}])"));
        QCOMPARE(held(), QStringLiteral("given|5|у окна|300"));
    }

    // Plain inserts bind numbers at full precision and booleans as 1.
    void valuesAreBound()
    {
        // The table has no unknown_column, and the row must load without it. The whole number 3.0
        // is expected back as an SQLite integer.
        const QJsonObject first{{"uuid", "i1"}, {"receipt_uuid", "r"}, {"quantity", 0.125}, {"total", 3.0}, {"in_work", true},
                                {"comment", QStringLiteral("a\"b'c")}, {"unknown_column", 1}};
        // Written out with six significant digits, 1234567.5 would become 1.23457e+06, so this
        // value shows up a detour through text. The row also has fewer keys than the first one of
        // the same call.
        const QJsonObject second{{"uuid", "i2"}, {"receipt_uuid", "r"}, {"quantity", 1234567.5}};
        m_loader.updateTable(QStringLiteral("receipt_item"), QJsonArray{first, second});
        QCOMPARE(m_db->scalar("SELECT quantity FROM receipt_item WHERE uuid = 'i1'").toDouble(), 0.125);
        QCOMPARE(m_db->scalar("SELECT typeof(total) FROM receipt_item WHERE uuid = 'i1'").toString(), QStringLiteral("integer"));
        QCOMPARE(m_db->scalar("SELECT in_work FROM receipt_item WHERE uuid = 'i1'").toInt(), 1);
        QCOMPARE(m_db->scalar("SELECT comment FROM receipt_item WHERE uuid = 'i1'").toString(), QStringLiteral("a\"b'c"));
        QCOMPARE(m_db->scalar("SELECT quantity FROM receipt_item WHERE uuid = 'i2'").toDouble(), 1234567.5);
    }

    // The third of five rows fails: none stays, a critical line is logged, a plain error is thrown.
    void failingRowRollsBackTheTable()
    {
        LogCapture log;
        // The row with id 3 has no name. Rows 1 and 2 come before it, so the table ends up empty
        // only if their inserts are undone too.
        const QJsonArray five = rows(R"([{"id":1,"name":"a"},{"id":2,"name":"b"},{"id":3},{"id":4,"name":"d"},{"id":5,"name":"e"}])");
        bool thrown = false;
        try {
            m_loader.updateTable(QStringLiteral("hall"), five); // hall.name is NOT NULL
        } catch (const DBException &) {
            // This handler stands before the AppException one, so a DBException is reported as a
            // failure and not mistaken for the plain error expected below.
            QFAIL("the cause must not leave the loader");
        } catch (const AppException &e) {
            thrown = true;
            // The empty description keeps the database's own text away from the caller. That text
            // is looked for in the log below.
            QVERIFY(e.description().isEmpty());
        }
        QVERIFY(thrown);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM hall").toInt(), 0);
        bool logged = false;
        for (const auto &line : LogCapture::take())
            logged |= line.text.startsWith(QLatin1String("[SYNCDB] op=updateTable status=error msg=")) && line.level == 3
                && line.text.contains(QLatin1String("NOT NULL constraint failed: hall.name")); // SQLite's text, local only
        QVERIFY(logged);
    }

    // Unmapped or missing tables and empty lists write nothing and throw nothing.
    void nothingToLoad_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("json");
        QTest::newRow("empty rows") << "order" << "[]";
        QTest::newRow("journal table is not mapped") << "sync" << R"([{"uuid":"s","name":"x","body":"{}"}])";
        // Pasted between backquotes, this name would close the identifier and start a second
        // statement. It matches no mapped table, so nothing is to be written.
        QTest::newRow("name with a quote") << "order`; DROP TABLE sync; --" << R"([{"uuid":"z"}])";
    }

    void nothingToLoad()
    {
        QFETCH(QString, table);
        QFETCH(QString, json);
        const int before = m_db->scalar("SELECT count(*) FROM sync").toInt();
        // No exception is caught here, so a throw from the loader fails the test.
        m_loader.updateTable(table, QJsonDocument::fromJson(json.toUtf8()).array());
        QCOMPARE(m_db->scalar("SELECT count(*) FROM sync").toInt(), before);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), 1);
    }
};

// The tests need an application object but no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTablesUpdater)
#include "tst_tablesupdater.moc"

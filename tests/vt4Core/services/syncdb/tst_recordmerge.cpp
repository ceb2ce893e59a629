// Which of two rows of a record wins: the one rule of other terminals' rows, the cloud's
// download and whole tables, judged by the values a record holds (a null is no value).

#include "../../models/modeltestsupport.h"

#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/recordmerge.h"
#include "shared/sqltransaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QJsonObject obj(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// An order this terminal holds hollow: a packing that overtook the order's creating row.
const char *const kHollowOrder = R"({"uuid":"o","status":"packaged","number":null,"shift_uuid":null,"table_uuid":null,)"
                                 R"("is_paid":0,"comment":null,"created_at":100,"updated_at":155})";
const char *const kHollowKnown = R"({"uuid":155,"status":155,"created_at":155,"updated_at":155})";
const char *const kWholeOrder = R"({"uuid":"o","status":"created","number":"17","shift_uuid":"s1","table_uuid":"t4",)"
                                R"("is_paid":1,"comment":"c","created_at":100,"updated_at":200})";
// A line's kitchen record written where its ready step was taken without the start.
const char *const kReadyOnly = R"({"uuid":"st","receipt_item_uuid":"i1","preparing_at":null,"ready_at":300,)"
                               R"("created_at":250,"updated_at":300})";

} // namespace

class TestRecordMerge : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
    }
    void cleanup() { m_db.reset(); }

    void rule_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("known"); // the remembered field times; empty: an ordinary record
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("expected"); // the fields checked of the record after the merge
        QTest::addColumn<bool>("rememberedAfter");

        QTest::newRow("hollow: the cloud's table row brings its values, its nulls nothing")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","status":"given","number":null,"shift_uuid":null,"table_uuid":null,"is_paid":null,)"
               R"("comment":null,"created_at":100,"updated_at":300})"
            << false << "changed"
            << R"({"status":"given","number":null,"is_paid":0,"updated_at":300})" << true;
        QTest::newRow("hollow: the creating row fills what no change set and ends the memory")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","status":"created","number":"17","shift_uuid":"s1","table_uuid":"t4","is_paid":0,)"
               R"("created_at":100,"updated_at":100})"
            << false << "changed"
            << R"({"status":"packaged","number":"17","shift_uuid":"s1","table_uuid":"t4","updated_at":155})" << false;
        QTest::newRow("hollow: an older change with every required value ends the memory")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","number":"17","shift_uuid":"s1","comment":"x","updated_at":120})" << false << "changed"
            << R"({"status":"packaged","number":"17","comment":"x","updated_at":155})" << false;
        QTest::newRow("hollow: an older row with only nulls changes nothing")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","status":null,"number":null,"updated_at":120})" << false << "refused"
            << R"({"status":"packaged","updated_at":155})" << true;
        QTest::newRow("whole: a later row lacking the order's number and shift leaves them")
            << "order" << kWholeOrder << ""
            << R"({"uuid":"o","status":"given","number":null,"shift_uuid":null,"table_uuid":null,"updated_at":300})"
            << false << "changed"
            << R"({"status":"given","number":"17","shift_uuid":"s1","table_uuid":null,"updated_at":300})" << false;
        QTest::newRow("whole: an older row is refused")
            << "order" << kWholeOrder << "" << R"({"uuid":"o","status":"x","number":"18","updated_at":150})" << false
            << "refused" << R"({"status":"created","number":"17","updated_at":200})" << false;
        QTest::newRow("same time: a value over a null, the greater of two values")
            << "order" << kWholeOrder << "" << R"({"uuid":"o","status":"zz","comment":null,"updated_at":200})"
            << false << "changed" << R"({"status":"zz","comment":"c","updated_at":200})" << false;
        QTest::newRow("same time, nothing new") << "order" << kWholeOrder << ""
                                                << R"({"uuid":"o","status":"aa","updated_at":200})" << false
                                                << "unchanged" << R"({"status":"created"})" << false;
        QTest::newRow("same time, sent again") << "order" << kWholeOrder << ""
                                               << R"({"uuid":"o","status":"zz","updated_at":200})" << true << "refused"
                                               << R"({"status":"created"})" << false;
        QTest::newRow("kitchen: the older start fills the unknown start")
            << "receipt_item_status_at" << kReadyOnly << ""
            << R"({"uuid":"st","receipt_item_uuid":"i1","preparing_at":250,"ready_at":null,"created_at":250,)"
               R"("updated_at":250})"
            << false << "changed" << R"({"preparing_at":250,"ready_at":300,"updated_at":300})" << false;
        QTest::newRow("kitchen: a later row without the ready time keeps it")
            << "receipt_item_status_at" << kReadyOnly << ""
            << R"({"uuid":"st","preparing_at":250,"ready_at":null,"updated_at":400})" << false << "changed"
            << R"({"preparing_at":250,"ready_at":300,"updated_at":400})" << false;
    }

    void rule()
    {
        QFETCH(QString, table);
        QFETCH(QString, stored);
        QFETCH(QString, known);
        QFETCH(QString, row);
        QFETCH(bool, repeat);
        QFETCH(QString, outcome);
        QFETCH(QString, expected);
        QFETCH(bool, rememberedAfter);
        const QJsonObject storedJson = obj(stored);
        const QString uuid = storedJson.value("uuid").toString();
        if (!known.isEmpty()) {
            QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO partial_record (table_name, uuid, fields) VALUES ('%1', '%2', '%3')")
                                       .arg(table, uuid, known)}));
        }
        SqlTransaction transaction;
        PartialRecords partial(table, storedJson.keys());
        RecordMerge merge(table, partial);
        QJsonObject record;
        const RecordMerge::Outcome got = merge.merge(obj(row), storedJson, repeat, &record);
        const char *const names[] = {"refused", "unchanged", "changed"};
        QCOMPARE(QString::fromLatin1(names[int(got)]), outcome);
        const QJsonObject want = obj(expected);
        for (auto it = want.constBegin(); it != want.constEnd(); ++it)
            QVERIFY2(record.value(it.key()) == it.value(), qPrintable(it.key()));
        partial.save();
        transaction.commit();
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), rememberedAfter ? 1 : 0);
    }

    // A record newly written from a row is remembered only when the row was not its creation
    // and lacks a value every created record holds; a null is no value.
    void newRecords_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("a change of an order not held yet")
            << R"({"uuid":"o","status":"packaged","created_at":100,"updated_at":155})" << true;
        QTest::newRow("the cloud's table row of an order it holds hollow")
            << R"({"uuid":"o","status":"given","number":null,"shift_uuid":null,"created_at":100,"updated_at":300})"
            << true;
        QTest::newRow("its creating row, however hollow")
            << R"({"uuid":"o","status":"created","created_at":100,"updated_at":100})" << false;
        QTest::newRow("every required value, other fields empty")
            << R"({"uuid":"o","status":"given","number":"17","shift_uuid":"s1","table_uuid":null,"created_at":100,)"
               R"("updated_at":300})"
            << false;
    }

    void newRecords()
    {
        QFETCH(QString, row);
        QFETCH(bool, remembered);
        SqlTransaction transaction;
        PartialRecords partial(QStringLiteral("order"), {"uuid", "status", "number", "shift_uuid", "table_uuid",
                                                         "created_at", "updated_at"});
        RecordMerge(QStringLiteral("order"), partial).created(QStringLiteral("o"), obj(row));
        partial.save();
        transaction.commit();
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), remembered ? 1 : 0);
        if (remembered) {
            // Only the fields given a value are remembered as set.
            const QJsonObject entry = obj(m_db->scalar("SELECT fields FROM partial_record").toString());
            QVERIFY(!entry.contains("number"));
            QVERIFY(entry.contains("status"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRecordMerge)
#include "tst_recordmerge.moc"

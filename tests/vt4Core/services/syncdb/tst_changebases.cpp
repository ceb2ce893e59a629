// What a terminal keeps to settle two changes of one second: the record's values before the
// second's changes and whether the cloud settled it, in point.db with the write that noted them.

#include "../../models/modeltestsupport.h"

#include "services/syncdb/shared/changebases.h"
#include "shared/sqltransaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

const QJsonObject kRecord = obj(R"({"uuid":"o","status":"given","comment":"now","number_guests":6,"updated_at":200})");

} // namespace

class TestChangeBases : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

    void note(qint64 time, const char *change, const char *held, bool byCloud = false)
    {
        ChangeBases::note("order", "o", time, obj(change), obj(held), byCloud);
    }
    QString before(qint64 time)
    {
        return QString::fromUtf8(QJsonDocument(ChangeBases::before("order", "o", time, kRecord)).toJson(QJsonDocument::Compact));
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
    }
    void cleanup() { m_db.reset(); }

    // Of one second the first value noted of a field stays; a later second starts anew; an
    // earlier one is not noted. A null and a quote are values like any other.
    void notesTheRecordBeforeItsLatestSecond()
    {
        const QString kNoted = QStringLiteral(
            "{\"comment\":\"an \\\"old\\\" one\\n\",\"number_guests\":null,\"status\":\"created\",\"updated_at\":200,\"uuid\":\"o\"}");
        note(200, R"({"uuid":"o","status":"given","comment":"now"})", "{\"status\":\"created\",\"comment\":\"an \\\"old\\\" one\\n\"}");
        note(200, R"({"status":"packaged","number_guests":6})", R"({"status":"given","number_guests":null})");
        QCOMPARE(before(200), kNoted);
        note(150, R"({"comment":"older"})", R"({"comment":"oldest"})");
        QCOMPARE(before(200), kNoted);
        // Known only for the second noted.
        QCOMPARE(before(199), QString::fromUtf8(QJsonDocument(kRecord).toJson(QJsonDocument::Compact)));
        note(210, R"({"comment":"later"})", R"({"comment":"now"})");
        QCOMPARE(before(210), QStringLiteral(R"({"comment":"now","number_guests":6,"status":"given","updated_at":200,"uuid":"o"})"));
        QCOMPARE(before(200), QString::fromUtf8(QJsonDocument(kRecord).toJson(QJsonDocument::Compact)));
    }

    // The cloud settles the second of the change it hands, and only that second.
    void theCloudSettlesItsSecond()
    {
        note(200, R"({"status":"packaged"})", R"({"status":"created"})");
        QVERIFY(!ChangeBases::settled("order", "o", 200));
        note(200, R"({"comment":"c"})", R"({"comment":null})", true);
        QVERIFY(ChangeBases::settled("order", "o", 200));
        QCOMPARE(before(200), QStringLiteral(R"({"comment":null,"number_guests":6,"status":"created","updated_at":200,"uuid":"o"})"));
        note(230, R"({"status":"given"})", R"({"status":"packaged"})");
        QVERIFY(!ChangeBases::settled("order", "o", 230));
        ChangeBases::settle("order", "n", 300);
        QVERIFY(ChangeBases::settled("order", "n", 300));
        QVERIFY(!ChangeBases::settled("order", "n", 301));
        QVERIFY(!ChangeBases::settled("receipt", "n", 300));
    }

    // A note goes with the write it belongs to, and old ones go with the journal's pruning.
    void keptWithTheWriteAndPruned()
    {
        {
            SqlTransaction transaction;
            note(200, R"({"status":"packaged"})", R"({"status":"created"})", true);
        }
        QVERIFY(!ChangeBases::settled("order", "o", 200));
        {
            SqlTransaction transaction;
            note(200, R"({"status":"packaged"})", R"({"status":"created"})", true);
            transaction.commit();
        }
        QVERIFY(ChangeBases::settled("order", "o", 200));
        ChangeBases::settle("order", "n", 500);
        QCOMPARE(ChangeBases::prune(m_db->db(), 400), 1);
        QVERIFY(!ChangeBases::settled("order", "o", 200));
        QVERIFY(ChangeBases::settled("order", "n", 500));
    }
};

QTEST_GUILESS_MAIN(TestChangeBases)
#include "tst_changebases.moc"

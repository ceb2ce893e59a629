// What a terminal keeps to settle two changes of one second: the record's values before the
// second's changes and whether the cloud settled it, in point.db with the write that noted them.

#include "../../models/modeltestsupport.h"

#include "services/syncdb/shared/changebases.h"
#include "shared/sqltransaction.h"

#include <QDateTime>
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

    // One place's changes of one record, one after another, each go with the next second while
    // the record's latest second holds only this terminal's own: another place's change the
    // record took ends that, one it did not take leaves it; a change stamped before the latest
    // own one is no change made on top of it.
    void ownChangesOfOneSecondFollowEachOther()
    {
        const auto own = [](qint64 time, qint64 stamped) {
            ChangeBases::note("order", "o", time, obj(R"({"comment":"x"})"), obj(R"({"comment":"w"})"), false,
                              ChangeBases::Maker::own(stamped));
        };
        QCOMPARE(ChangeBases::ownTime("order", "o", 200, 200), qint64(200)); // nothing noted
        own(200, 200);
        QCOMPARE(ChangeBases::ownTime("order", "o", 200, 200), qint64(201));
        QCOMPARE(ChangeBases::ownTime("order", "o", 199, 200), qint64(199));
        QCOMPARE(ChangeBases::ownTime("order", "o", 230, 200), qint64(230)); // later anyway
        QCOMPARE(ChangeBases::ownTime("receipt", "o", 200, 200), qint64(200));
        own(201, 200);
        QCOMPARE(ChangeBases::ownTime("order", "o", 200, 201), qint64(202));
        QCOMPARE(ChangeBases::ownTime("order", "o", 200, 200), qint64(200)); // not the latest second

        note(201, R"({"status":"given"})", R"({"status":"created"})");
        QCOMPARE(ChangeBases::ownTime("order", "o", 201, 201), qint64(201));
        own(201, 201); // a tie now: no longer one place's
        QCOMPARE(ChangeBases::ownTime("order", "o", 201, 201), qint64(201));

        own(300, 300);
        ChangeBases::note("order", "o", 300, obj(R"({"status":"given"})"), obj(R"({"status":"created"})"), false,
                          ChangeBases::Maker::lost());
        QCOMPARE(ChangeBases::ownTime("order", "o", 300, 300), qint64(301));
        ChangeBases::note("order", "o", 300, obj(R"({"status":"given"})"), obj(R"({"status":"created"})"), true);
        QCOMPARE(ChangeBases::ownTime("order", "o", 300, 300), qint64(300));
    }

    // A second with no note is forgotten when notes may have been kept of it: from before they
    // were kept at all, or older than they are kept.
    void aSecondWithoutANoteIsForgottenOnlyWhereOneWasKept()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(m_db->execAll({QStringLiteral("UPDATE change_base_since SET since = %1").arg(now - 100)}));
        QVERIFY(ChangeBases::forgotten("order", "o", now - 200));
        QVERIFY(!ChangeBases::forgotten("order", "o", now - 50));
        QVERIFY(ChangeBases::forgotten("order", "o", now - ChangeBases::kKeptSeconds - 10));
        ChangeBases::settle("order", "o", now - 200);
        QVERIFY(!ChangeBases::forgotten("order", "o", now - 200));
        QVERIFY(ChangeBases::forgotten("order", "o", now - 201));
        QVERIFY(m_db->execAll({QStringLiteral("UPDATE change_base_since SET since = %1").arg(now - 10 * 86400)}));
        QVERIFY(!ChangeBases::forgotten("order", "n", now - 3 * 86400));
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

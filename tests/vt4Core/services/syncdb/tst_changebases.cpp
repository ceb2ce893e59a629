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

    void note(qint64 time, const char *change, const char *held, bool byCloud = false, qint64 seq = 0,
              const ChangeBases::Maker &maker = {})
    {
        ChangeBases::note("order", "o", {time, seq}, obj(change), obj(held), byCloud, maker);
    }
    static ChangeBases::Latest latest(qint64 time, const QString &uuid = QStringLiteral("o"))
    {
        return ChangeBases::latest("order", uuid, time);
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

    // Of one second, a change further in its order takes the earlier values noted as they are;
    // one of an earlier place is not noted.
    void laterPlacesOfOneSecondKeepItsBase()
    {
        note(200, R"({"comment":"a"})", R"({"comment":"base"})");
        note(200, R"({"comment":"b","number_guests":6})", R"({"comment":"a","number_guests":2})", false, 1);
        note(200, R"({"status":"packaged"})", R"({"status":"created"})", false, 0);
        QCOMPARE(before(200), QStringLiteral(R"({"comment":"base","number_guests":2,"status":"given","updated_at":200,"uuid":"o"})"));
        const ChangeBases::Latest at = latest(200);
        QVERIFY(at.noted);
        QCOMPARE(at.seq, qint64(1));
        QStringList fields = at.fields;
        fields.sort();
        QCOMPARE(fields, QStringList({"comment", "number_guests"}));
        QVERIFY(!latest(199).noted);
        QCOMPARE(latest(199).seq, qint64(0));
    }

    // The cloud settles the version it hands, and only that one: a later place of its second
    // from elsewhere is a version it did not settle.
    void theCloudSettlesTheVersionItHands()
    {
        note(200, R"({"status":"packaged"})", R"({"status":"created"})");
        QVERIFY(!latest(200).settled);
        note(200, R"({"comment":"c"})", R"({"comment":null})", true);
        QVERIFY(latest(200).settled);
        QCOMPARE(before(200), QStringLiteral(R"({"comment":null,"number_guests":6,"status":"created","updated_at":200,"uuid":"o"})"));
        note(200, R"({"comment":"d"})", R"({"comment":"c"})", false, 1);
        QVERIFY(!latest(200).settled);
        note(230, R"({"status":"given"})", R"({"status":"packaged"})");
        QVERIFY(!latest(230).settled);
        ChangeBases::settle("order", "n", {300, 2});
        QVERIFY(latest(300, "n").settled);
        QCOMPARE(latest(300, "n").seq, qint64(2));
        QVERIFY(!latest(301, "n").settled);
        QVERIFY(!ChangeBases::latest("receipt", "n", 300).settled);
    }

    // Who made the latest version: this terminal's own change keeps it its own until another
    // place's version follows or wins a tie; a tie it lost leaves it. The waiters' rows taken
    // in the second are kept with their places, the latest ones, until a later second.
    void theLatestVersionKnowsWhoMadeIt()
    {
        const auto own = [this](qint64 seq, const QByteArray &digest = {}) {
            note(200, R"({"comment":"x"})", R"({"comment":"w"})", false, seq, ChangeBases::Maker::own(200, digest));
        };
        own(0, "d0");
        QVERIFY(latest(200).own);
        own(1, "d1");
        QVERIFY(latest(200).own);
        QCOMPARE(latest(200).ownRows, (QHash<QByteArray, qint64>{{"d0", 0}, {"d1", 1}}));
        note(200, R"({"status":"given"})", R"({"status":"created"})", false, 1, ChangeBases::Maker::lost());
        QVERIFY(latest(200).own);
        note(200, R"({"status":"given"})", R"({"status":"created"})", false, 1);
        QVERIFY(!latest(200).own);
        own(2);
        QVERIFY(latest(200).own);
        note(200, R"({"status":"given"})", R"({"status":"created"})", false, 3);
        QVERIFY(!latest(200).own);
        QCOMPARE(latest(200).seq, qint64(3));
        own(1); // older: not noted
        QVERIFY(!latest(200).own);
        QCOMPARE(latest(200).ownRows.size(), 2);

        for (int i = 0; i < ChangeBases::kMostRowsNoted + 3; ++i)
            own(4 + i, QByteArray::number(i));
        const ChangeBases::Latest at = latest(200);
        QVERIFY(at.ownRows.size() <= ChangeBases::kMostRowsNoted);
        QCOMPARE(at.ownRows.value(QByteArray::number(ChangeBases::kMostRowsNoted + 2)), qint64(ChangeBases::kMostRowsNoted + 6));
        note(201, R"({"comment":"y"})", R"({"comment":"x"})");
        QVERIFY(latest(201).ownRows.isEmpty());
        QCOMPARE(latest(201).seq, qint64(0));
    }

    // This terminal's own change is made on the stored version: within its second (or on one
    // stamped ahead of this clock) it keeps that second and follows it, with the fields that
    // second set; in a later second it is the first of it.
    void anOwnChangeFollowsTheStoredVersion()
    {
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO `order` (uuid, comment, number_guests, created_at, updated_at) VALUES ('o', 'a', 2, 100, 200)")}));
        note(200, R"({"comment":"a"})", R"({"comment":"base"})", false, 0);
        const ChangeBases::OwnChange same = ChangeBases::noteBeforeWrite("order", "o", 200, obj(R"({"number_guests":3})"));
        QCOMPARE(same.at, (ChangeBases::Version{200, 1}));
        QCOMPARE(same.fields, QStringList({"comment"}));
        QVERIFY(latest(200).own);
        const ChangeBases::OwnChange behind = ChangeBases::noteBeforeWrite("order", "o", 150, obj(R"({"comment":"b"})"));
        QCOMPARE(behind.at, (ChangeBases::Version{200, 2}));
        QCOMPARE(before(200), QStringLiteral(R"({"comment":"base","number_guests":2,"status":"given","updated_at":200,"uuid":"o"})"));
        const ChangeBases::OwnChange later = ChangeBases::noteBeforeWrite("order", "o", 260, obj(R"({"comment":"c"})"));
        QCOMPARE(later.at, (ChangeBases::Version{260, 0}));
        QVERIFY(later.fields.isEmpty());
        const ChangeBases::OwnChange fresh = ChangeBases::noteBeforeWrite("order", "new", 300, obj(R"({"comment":"c"})"));
        QCOMPARE(fresh.at, (ChangeBases::Version{300, 0}));
        QVERIFY(latest(300, "new").own);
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
        ChangeBases::settle("order", "o", {now - 200, 0});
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
        QVERIFY(!latest(200).noted);
        {
            SqlTransaction transaction;
            note(200, R"({"status":"packaged"})", R"({"status":"created"})", true);
            transaction.commit();
        }
        QVERIFY(latest(200).settled);
        ChangeBases::settle("order", "n", {500, 0});
        QCOMPARE(ChangeBases::prune(m_db->db(), 400), 1);
        QVERIFY(!latest(200).noted);
        QVERIFY(latest(500, "n").settled);
    }
};

QTEST_GUILESS_MAIN(TestChangeBases)
#include "tst_changebases.moc"

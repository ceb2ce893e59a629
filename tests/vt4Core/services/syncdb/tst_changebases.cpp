// What a terminal keeps of each record's changes, in point.db with the write that noted them,
// and the changes it makes itself on the record as it stands.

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

RecordRule::Version version(const QString &by, const RecordRule::Holdings &holds)
{
    return {by, holds};
}

// A history of one second, its change A's.
RecordHistory someHistory(qint64 time)
{
    RecordHistory history;
    QJsonObject record = obj(R"({"uuid":"o","comment":"base","number_guests":2})");
    history.lay("order", record, {time, version("a", {{"a", 1}}), obj(R"({"comment":"A"})"), false});
    return history;
}

} // namespace

class TestChangeBases : public QObject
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

    // What is kept reads back whole; a record without a note, or with one older than the stored
    // version (written since by a path that notes nothing), is a version of its own.
    void aNoteReadsBackAsKept()
    {
        QCOMPARE(ChangeBases::history("order", "o", 200).toText(), RecordHistory::ofStored(200).toText());
        QVERIFY(!ChangeBases::noted("order", "o"));
        const RecordHistory kept = someHistory(200);
        ChangeBases::keep("order", "o", kept);
        QVERIFY(ChangeBases::noted("order", "o"));
        QCOMPARE(ChangeBases::history("order", "o", 200).toText(), kept.toText());
        QCOMPARE(ChangeBases::history("order", "o", 201).toText(), RecordHistory::ofStored(201).toText());
    }

    // A note an earlier version wrote (the latest second alone) reads as that one second kept,
    // the version that stood first, those that lost after it, and older changes field by field.
    void anEarlierVersionsNoteReadsAsOneSecond()
    {
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO change_base (table_name, uuid, time, before, versions) VALUES ('order', 'o', 200,"
            " '{\"comment\":[\"base\"]}',"
            " '{\"winner\":{\"by\":\"a\",\"a\":1},\"known\":{\"a\":1,\"b\":1},"
            "\"losers\":[{\"v\":{\"by\":\"b\",\"b\":1},\"f\":{\"comment\":\"B\"}}],\"set\":{\"status\":150},\"since\":100}')")}));
        const RecordHistory history = ChangeBases::history("order", "o", 200);
        QCOMPARE(history.seconds.size(), 1);
        const RecordHistory::Second &second = history.seconds.first();
        QCOMPARE(second.time, qint64(200));
        QCOMPARE(second.base, obj(R"({"comment":"base"})"));
        QCOMPARE(second.known, (RecordRule::Holdings{{"a", 1}, {"b", 1}}));
        QCOMPARE(second.standing.size(), 2);
        QCOMPARE(second.standing.at(0).version, version("a", {{"a", 1}}));
        QCOMPARE(second.standing.at(1).fields, obj(R"({"comment":"B"})"));
        QCOMPARE(history.floor, qint64(199));
        QCOMPARE(history.lastSet("status"), qint64(150));
        QCOMPARE(history.since, qint64(100));
    }

    // This terminal's own change is made on the record as it stands: within its second (or on
    // one stamped ahead of this clock) it keeps that second, holds every change of it seen and
    // one more of its own place, and carries the fields the second set; in a later second it
    // starts one. The place is this database's, the same at every ask.
    void anOwnChangeIsMadeOnTheStoredVersion()
    {
        const QString here = ChangeBases::place();
        QVERIFY(!here.isEmpty());
        QCOMPARE(ChangeBases::place(), here);
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO `order` (uuid, comment, number_guests, created_at, updated_at) VALUES ('o', 'A', 2, 100, 200)")}));
        ChangeBases::keep("order", "o", someHistory(200));
        const ChangeBases::OwnChange same = ChangeBases::noteBeforeWrite("order", "o", 200, obj(R"({"number_guests":3})"));
        QCOMPARE(same.time, qint64(200));
        QCOMPARE(same.version, version(here, {{"a", 1}, {here, 1}}));
        QCOMPARE(same.fields, QStringList({"comment"}));
        const ChangeBases::OwnChange behind = ChangeBases::noteBeforeWrite("order", "o", 150, obj(R"({"comment":"c"})"));
        QCOMPARE(behind.time, qint64(200));
        QCOMPARE(behind.version, version(here, {{"a", 1}, {here, 2}}));
        const RecordHistory noted = ChangeBases::history("order", "o", 200);
        const RecordHistory::Second *second = noted.secondOf(200);
        QVERIFY(second);
        QCOMPARE(second->standing.size(), 1);
        QCOMPARE(second->standing.first().version, behind.version);
        QCOMPARE(second->base, obj(R"({"comment":"base","number_guests":2})"));
        const ChangeBases::OwnChange later = ChangeBases::noteBeforeWrite("order", "o", 260, obj(R"({"comment":"d"})"));
        QCOMPARE(later.time, qint64(260));
        QCOMPARE(later.version, version(here, {{here, 1}}));
        QVERIFY(later.fields.isEmpty());
        const ChangeBases::OwnChange fresh = ChangeBases::noteBeforeWrite("order", "new", 300, obj(R"({"comment":"c"})"));
        QCOMPARE(fresh.version, version(here, {{here, 1}}));
        QVERIFY(ChangeBases::noted("order", "new"));

        TempDatabase other;
        QVERIFY(ModelTest::createSchema(other));
        QVERIFY(ChangeBases::place() != here);
        m_db->use();
        QCOMPARE(ChangeBases::place(), here);
    }

    // A note goes with the write it belongs to (held in a batch, read as held), and old ones go
    // with the journal's pruning.
    void keptWithTheWriteAndPruned()
    {
        {
            SqlTransaction transaction;
            ChangeBases::Batch batch;
            ChangeBases::keep("order", "o", someHistory(200));
            QVERIFY(ChangeBases::noted("order", "o"));
        }
        QVERIFY(!ChangeBases::noted("order", "o"));
        {
            SqlTransaction transaction;
            ChangeBases::Batch batch;
            ChangeBases::keep("order", "o", someHistory(200));
            QCOMPARE(ChangeBases::history("order", "o", 200).toText(), someHistory(200).toText());
            batch.flush();
            transaction.commit();
        }
        QVERIFY(ChangeBases::noted("order", "o"));
        ChangeBases::keep("order", "n", someHistory(500));
        QCOMPARE(ChangeBases::prune(m_db->db(), 400), 1);
        QVERIFY(!ChangeBases::noted("order", "o"));
        QVERIFY(ChangeBases::noted("order", "n"));
    }
};

QTEST_GUILESS_MAIN(TestChangeBases)
#include "tst_changebases.moc"

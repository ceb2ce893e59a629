// What a terminal keeps to settle the changes of a record's latest second: the record's values
// before them, the versions seen and which one the record holds, in point.db with the write that
// noted them.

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

RecordRule::Version version(const char *by, const RecordRule::Holdings &holds)
{
    return {QString::fromLatin1(by), holds};
}

} // namespace

class TestChangeBases : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

    // A change of a stored record that held `held` (last changed at 100) opens second `time`.
    static void start(qint64 time, const char *change, const char *held, const RecordRule::Version &v,
                      const ChangeBases::Maker &maker = {})
    {
        QJsonObject stored = obj(held);
        stored.insert("updated_at", 100);
        ChangeBases::start("order", "o", time, obj(change), stored, v, maker);
    }
    static ChangeBases::Kept kept(qint64 time, const QString &uuid = QStringLiteral("o"))
    {
        return ChangeBases::kept("order", uuid, time, kRecord);
    }
    // The record as it stood before the changes of `time`.
    QString before(qint64 time)
    {
        QJsonObject base = kRecord;
        const ChangeBases::Kept at = kept(time);
        for (auto it = at.second.base.constBegin(); it != at.second.base.constEnd(); ++it)
            base.insert(it.key(), *it);
        return QString::fromUtf8(QJsonDocument(base).toJson(QJsonDocument::Compact));
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
    }
    void cleanup() { m_db.reset(); }

    // A second starts with the version that opens it, the values before it noted (a null and a
    // quote are values like any other); a later second starts anew, an earlier one is not kept.
    void aSecondStartsWithItsFirstVersion()
    {
        start(200, R"({"uuid":"o","status":"given","comment":"now"})", "{\"status\":\"created\",\"comment\":\"an \\\"old\\\" one\\n\"}",
              version("a", {{"a", 1}}));
        QCOMPARE(before(200), QStringLiteral("{\"comment\":\"an \\\"old\\\" one\\n\",\"number_guests\":6,\"status\":\"created\","
                                             "\"updated_at\":200,\"uuid\":\"o\"}"));
        ChangeBases::Kept at = kept(200);
        QVERIFY(at.noted);
        QCOMPARE(at.second.winner, version("a", {{"a", 1}}));
        QCOMPARE(at.second.known, (RecordRule::Holdings{{"a", 1}}));
        QVERIFY(!at.own);
        start(150, R"({"comment":"older"})", R"({"comment":"oldest"})", version("b", {{"b", 1}}));
        QCOMPARE(kept(200).second.winner, version("a", {{"a", 1}}));
        QVERIFY(!kept(150).noted);
        start(210, R"({"comment":"later"})", R"({"comment":"now"})", version("b", {{"b", 1}}),
              ChangeBases::Maker::own("d1"));
        QVERIFY(!kept(200).noted);
        at = kept(210);
        QCOMPARE(at.second.base, obj(R"({"comment":"now"})"));
        QVERIFY(at.own);
        QCOMPARE(at.own->fields, obj(R"({"comment":"later"})"));
        QCOMPARE(at.rows, QSet<QByteArray>{"d1"});
        // When each field was set goes on from second to second, and since when it is known.
        QCOMPARE(at.set, (QHash<QString, qint64>{{"status", 200}, {"comment", 200}}));
        QCOMPARE(at.since, qint64(100));
        QVERIFY(at.setBefore("status", 201));
        QVERIFY(!at.setBefore("comment", 209));
        QVERIFY(at.setBefore("number_guests", 101));
        QVERIFY(!at.setBefore("number_guests", 100));
    }

    // Without an entry the stored record is a version of its own; what keep() keeps reads back
    // whole, the versions that lost with their fields.
    void keptReadsBackWhatWasKept()
    {
        const ChangeBases::Kept none = kept(200);
        QVERIFY(!none.noted);
        QVERIFY(none.second.winner.isValid());
        QVERIFY(RecordRule::holdsAll(none.second.known, none.second.winner.holds));
        QCOMPARE(kept(200).second.winner, none.second.winner);

        ChangeBases::Kept some;
        some.second.base = obj(R"({"comment":"base","number_guests":null})");
        some.second.known = {{"a", 2}, {"b", 1}};
        some.second.winner = version("b", {{"b", 1}});
        some.second.losers.append({version("a", {{"a", 2}}), obj(R"({"comment":"Aa","number_guests":3})")});
        some.own = RecordRule::Candidate{version("a", {{"a", 2}}), obj(R"({"comment":"Aa","number_guests":3})")};
        some.rows = {"d1", "d2"};
        ChangeBases::keep("order", "o", 200, some);
        const ChangeBases::Kept back = kept(200);
        QVERIFY(back.noted);
        QCOMPARE(back.second.base, some.second.base);
        QCOMPARE(back.second.known, some.second.known);
        QCOMPARE(back.second.winner, some.second.winner);
        QCOMPARE(back.second.losers.size(), 1);
        QCOMPARE(back.second.losers.at(0).version, version("a", {{"a", 2}}));
        QCOMPARE(back.second.losers.at(0).fields, some.second.losers.at(0).fields);
        QVERIFY(back.own);
        QCOMPARE(back.own->version, some.own->version);
        QCOMPARE(back.rows, some.rows);
    }

    // This terminal's own change is made on the stored version: within its second (or on one
    // stamped ahead of this clock) it keeps that second, holds every change of it seen and one
    // more of its own place, and carries the fields the second set; in a later second it opens
    // that second. The place is this database's, the same at every ask.
    void anOwnChangeIsMadeOnTheStoredVersion()
    {
        const QString here = ChangeBases::place();
        QVERIFY(!here.isEmpty());
        QCOMPARE(ChangeBases::place(), here);
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO `order` (uuid, comment, number_guests, created_at, updated_at) VALUES ('o', 'a', 2, 100, 200)")}));
        start(200, R"({"comment":"a"})", R"({"comment":"base"})", version("b", {{"b", 1}}));
        const ChangeBases::OwnChange same = ChangeBases::noteBeforeWrite("order", "o", 200, obj(R"({"number_guests":3})"));
        QCOMPARE(same.time, qint64(200));
        QCOMPARE(same.version, (RecordRule::Version{here, {{"b", 1}, {here, 1}}}));
        QCOMPARE(same.fields, QStringList({"comment"}));
        const ChangeBases::OwnChange behind = ChangeBases::noteBeforeWrite("order", "o", 150, obj(R"({"comment":"c"})"));
        QCOMPARE(behind.time, qint64(200));
        QCOMPARE(behind.version, (RecordRule::Version{here, {{"b", 1}, {here, 2}}}));
        QCOMPARE(before(200), QStringLiteral(R"({"comment":"base","number_guests":2,"status":"given","updated_at":200,"uuid":"o"})"));
        const ChangeBases::Kept at = kept(200);
        QCOMPARE(at.second.winner, behind.version);
        QVERIFY(at.second.losers.isEmpty());
        QVERIFY(at.own);
        QCOMPARE(at.own->fields, obj(R"({"comment":"c","number_guests":2})"));
        const ChangeBases::OwnChange later = ChangeBases::noteBeforeWrite("order", "o", 260, obj(R"({"comment":"d"})"));
        QCOMPARE(later.time, qint64(260));
        QCOMPARE(later.version, (RecordRule::Version{here, {{here, 1}}}));
        QVERIFY(later.fields.isEmpty());
        const ChangeBases::OwnChange fresh = ChangeBases::noteBeforeWrite("order", "new", 300, obj(R"({"comment":"c"})"));
        QCOMPARE(fresh.version, (RecordRule::Version{here, {{here, 1}}}));
        QVERIFY(kept(300, "new").own);

        TempDatabase other;
        QVERIFY(ModelTest::createSchema(other));
        QVERIFY(ChangeBases::place() != here);
        m_db->use();
        QCOMPARE(ChangeBases::place(), here);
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
        start(now - 200, R"({"comment":"x"})", R"({"comment":"w"})", version("a", {{"a", 1}}));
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
            start(200, R"({"status":"packaged"})", R"({"status":"created"})", version("a", {{"a", 1}}));
        }
        QVERIFY(!kept(200).noted);
        {
            SqlTransaction transaction;
            ChangeBases::Batch batch;
            start(200, R"({"status":"packaged"})", R"({"status":"created"})", version("a", {{"a", 1}}));
            batch.flush();
            transaction.commit();
        }
        QVERIFY(kept(200).noted);
        ChangeBases::start("order", "n", 500, obj(R"({"status":"given"})"), obj("{}"), version("a", {{"a", 1}}));
        QCOMPARE(ChangeBases::prune(m_db->db(), 400), 1);
        QVERIFY(!kept(200).noted);
        QVERIFY(kept(500, "n").noted);
    }
};

QTEST_GUILESS_MAIN(TestChangeBases)
#include "tst_changebases.moc"

/*
 * Runs the two menu flows, the favourite switch and the stop-list switch, and checks that the
 * table, the loaded menu model, the journal and the signals agree afterwards. init() fixes the
 * clock, seeds three positions, loads the model and then sets up spies for row changes and table
 * announcements; the tests read these counters as totals since init(). The stop list handles its
 * positions one after another, so the tests also cover a repeated id, an unknown id and a failure
 * halfway through the list.
 */
#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"
#include "models/menumodel.h"
#include "models/syncmodel.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr qint64 kNow = 1700000000;

// Success gives an empty list. So does a stop list that is empty or not an array, which the flow
// treats as nothing to do.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// Position 1 is free, 2 stopped by user 7, 3 a favourite of user 7; all active and live.
const QStringList kFixture{
    QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at,"
                   " updated_at, is_favorite, favorite_by, favorite_at, is_stopped, stopped_by, stopped_at, stopped_comment)"
                   " VALUES (1, 'm1', 'Пиво', 100, 0, 1, 0, 1, 10, 10, 0, NULL, NULL, 0, NULL, NULL, NULL),"
                   " (2, 'm2', 'Квас', 80, 0, 1, 0, 2, 10, 10, 0, NULL, NULL, 1, 7, 500, 'кончился'),"
                   " (3, 'm3', 'Сидр', 90, 0, 1, 0, 3, 10, 10, 1, 7, 500, 0, NULL, NULL, NULL)"),
};

} // namespace

class TestMenuFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void favouriteTurnsOnThenOff();
    void stopListInvertsEachPosition();
    void sameIdTwiceTurnsBack();
    void refusedCallsChangeNothing_data();
    void refusedCallsChangeNothing();
    void failingPositionKeepsThoseBefore();
    void readOnlyJournalStillFlags();

private:
    // "fav=.. by=.. at=.. | stop=.. by=.. at=.. comment=.. | updated" of one stored position.
    QString row(int id) const;
    // The whole seeded table in readable form, for comparing before and after a refused call.
    QStringList rows() const { return {row(1), row(2), row(3)}; }

    OrderFlowFixture *f = nullptr;
    // Both spies watch objects inside the fixture, so they are made after it and deleted before
    // it.
    QSignalSpy *rowChanges = nullptr;
    QSignalSpy *tables = nullptr;
};

void TestMenuFlows::init()
{
    FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    f = new OrderFlowFixture;
    QVERIFY(f->ok());
    QVERIFY(f->exec(kFixture));
    // The rows went in by SQL, which the model does not see, so it is loaded here. This comes
    // before the spies are made, so that the load does not count as a change in the tests.
    QVERIFY(waitForFuture(f->env.menuModel.update()));
    QCOMPARE(f->env.menuModel.rowCount(), 3);
    rowChanges = new QSignalSpy(&f->env.menuModel, &QAbstractItemModel::dataChanged);
    tables = new QSignalSpy(&f->env, &AppEnv::tablesChanged);
}

void TestMenuFlows::cleanup()
{
    delete rowChanges;
    delete tables;
    delete f;
    f = nullptr;
    // Takes the fixed clock away, including the later one set by favouriteTurnsOnThenOff().
    FlowClock::set({});
}

// Joins the columns in SQL, with IFNULL because a single NULL would turn the whole text into NULL;
// an empty "by=" therefore means NULL. The fixed second reads as NOW, while a later one, such as
// 1700000060, stays a number.
QString TestMenuFlows::row(int id) const
{
    return f->value(QStringLiteral("SELECT 'fav=' || IFNULL(is_favorite, '') || ' by=' || IFNULL(favorite_by, '')"
                                   " || ' at=' || IFNULL(favorite_at, '') || ' | stop=' || IFNULL(is_stopped, '')"
                                   " || ' by=' || IFNULL(stopped_by, '') || ' at=' || IFNULL(stopped_at, '')"
                                   " || ' comment=' || IFNULL(stopped_comment, '') || ' | ' || updated_at"
                                   " FROM menu WHERE id = %1")
                        .arg(id))
        .toString()
        .replace(QString::number(kNow), QStringLiteral("NOW"));
}

void TestMenuFlows::favouriteTurnsOnThenOff()
{
    QCOMPARE(texts(f->run("change_favorite_menu_flow", {{"menu_id", 1}})), QStringList());
    QCOMPARE(row(1), QStringLiteral("fav=1 by=42 at=NOW | stop=0 by= at= comment= | NOW"));
    QCOMPARE(f->env.menuModel.byId(1).is_favorite, true);
    QCOMPARE(f->env.menuModel.byId(1).favorite_by, 42);
    QCOMPARE(rowChanges->size(), 1);
    QCOMPARE(tables->size(), 1);
    QCOMPARE(tables->at(0).at(0).value<TableSet>(), TableSet{"menu"});

    // A minute later, so that the second call's updated_at of 1700000060 can be told from the
    // first. Switching off clears favorite_by and favorite_at, so the row no longer says who had
    // set the favourite or when.
    FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow + 60); });
    QCOMPARE(texts(f->run("change_favorite_menu_flow", {{"menu_id", 1}})), QStringList());
    QCOMPARE(row(1), QStringLiteral("fav=0 by= at= | stop=0 by= at= comment= | %1").arg(kNow + 60));
    QCOMPARE(f->env.menuModel.byId(1).is_favorite, false);
    QCOMPARE(rowChanges->size(), 2);
    QCOMPARE(tables->size(), 2);

    const QList<QJsonObject> journal = f->journal("menu");
    QCOMPARE(journal.size(), 2);
    for (const QJsonObject &body : journal) {
        QStringList keys = body.keys();
        keys.sort();
        // The keys are the same for switching on and off: the emptied favorite_by and favorite_at
        // are journalled as well, and the stop-list fields, which this flow leaves alone, are not.
        QCOMPARE(keys, (QStringList{"created_at", "favorite_at", "favorite_by", "is_favorite", "updated_at",
                                    "updated_changes", "uuid"}));
        QCOMPARE(body.value("uuid").toString(), QStringLiteral("m1"));
    }
    QCOMPARE(f->env.syncModel->rowCount(), 2);
}

void TestMenuFlows::stopListInvertsEachPosition()
{
    // The ids are given as 2, 1 to show that they are taken in the order sent, which the journal
    // below repeats as m2, m1. Position 2 is stopped and gets released, position 1 is free and
    // gets stopped, both in one call.
    QCOMPARE(texts(f->run("change_stop_list_menu_flow", {{"menu_ids", QJsonArray{2, 1}}, {"comment", "нет бочек"}})),
             QStringList());

    // The comment goes with a stop. Position 2 is released, so it loses its stored comment and
    // does not take the new one.
    QCOMPARE(row(2), QStringLiteral("fav=0 by= at= | stop=0 by= at= comment= | NOW"));
    QCOMPARE(row(1), QStringLiteral("fav=0 by= at= | stop=1 by=42 at=NOW comment=нет бочек | NOW"));
    // Position 3 is not in the list and keeps its updated_at of 10.
    QCOMPARE(row(3), QStringLiteral("fav=1 by=7 at=500 | stop=0 by= at= comment= | 10"));
    QCOMPARE(f->env.menuModel.byId(1).is_stopped, true);
    QCOMPARE(f->env.menuModel.byId(2).is_stopped, false);
    // One row change per position, one announcement for the whole call.
    QCOMPARE(rowChanges->size(), 2);
    QCOMPARE(tables->size(), 1);

    const QList<QJsonObject> journal = f->journal("menu");
    QCOMPARE(journal.size(), 2);
    QCOMPARE(journal[0].value("uuid").toString(), QStringLiteral("m2"));
    QCOMPARE(journal[1].value("uuid").toString(), QStringLiteral("m1"));
    QStringList keys = journal[1].keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"created_at", "is_stopped", "stopped_at", "stopped_by", "stopped_comment", "updated_at",
                                "updated_changes", "uuid"}));
}

void TestMenuFlows::sameIdTwiceTurnsBack()
{
    // The first pass stops position 1 and the second releases it, so a repeated id is carried out
    // twice and not merged into one.
    QCOMPARE(texts(f->run("change_stop_list_menu_flow", {{"menu_ids", QJsonArray{1, 1}}, {"comment", "x"}})),
             QStringList());
    // The second pass is made on the first one of the same second: it keeps the second and
    // holds the first, so that every view ends on it.
    QCOMPARE(row(1), QStringLiteral("fav=0 by= at= | stop=0 by= at= comment= | NOW"));
    QCOMPARE(f->journal("menu").size(), 2);
    const QJsonObject first = f->journal("menu").value(0).value("updated_changes").toObject();
    const QJsonObject second = f->journal("menu").value(1).value("updated_changes").toObject();
    // "by" holds the name of another key in the same object, and the number under that key goes
    // from 1 to 2 between the passes. Taking the name from the first body and using it on the
    // second also requires both passes to count under the same name.
    const QString place = first.value("by").toString();
    QCOMPARE(first.value(place).toInt(), 1);
    QCOMPARE(second.value(place).toInt(), 2);
    QCOMPARE(f->env.menuModel.byId(1).is_stopped, false);
    // The model has no stop-list role: only the first pass moves a role (updated_at).
    QCOMPARE(rowChanges->size(), 1);
    QCOMPARE(tables->size(), 1);
}

void TestMenuFlows::refusedCallsChangeNothing_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("answer");

    const QStringList unknown{"Позиция меню не найдена", ""};
    // An id that has no row and an id left out, in the next row, give the same refusal.
    QTest::newRow("favourite of an unknown id") << "change_favorite_menu_flow" << QJsonObject{{"menu_id", 99}} << unknown;
    QTest::newRow("favourite without an id") << "change_favorite_menu_flow" << QJsonObject{} << unknown;
    // Position 1 stands before the unknown 99, yet it must stay as it was. Since finished
    // positions are not taken back, the ids have to be looked up before the first write.
    QTest::newRow("unknown id in the middle of a stop list")
        << "change_stop_list_menu_flow" << QJsonObject{{"menu_ids", QJsonArray{1, 99, 2}}} << unknown;
    // Position 1 exists, but the text "1" is not converted to a number and counts as unknown.
    QTest::newRow("id sent as text") << "change_stop_list_menu_flow" << QJsonObject{{"menu_ids", QJsonArray{"1"}}}
                                     << unknown;
    // Nothing to switch is a success: an empty answer, no journal row, no announcement and no log
    // line.
    QTest::newRow("empty stop list") << "change_stop_list_menu_flow" << QJsonObject{{"menu_ids", QJsonArray{}}}
                                     << QStringList();
    QTest::newRow("stop list not an array") << "change_stop_list_menu_flow" << QJsonObject{{"menu_ids", 1}}
                                            << QStringList();
}

void TestMenuFlows::refusedCallsChangeNothing()
{
    QFETCH(QString, flow);
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, answer);
    const QStringList before = rows();
    LogCapture log;

    QCOMPARE(texts(f->run(flow, args)), answer);

    QCOMPARE(rows(), before);
    QCOMPARE(f->count("SELECT COUNT(*) FROM menu"), 3);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(rowChanges->size(), 0);
    QCOMPARE(tables->size(), 0);
    // A refusal writes one log line; the calls that had nothing to do write none.
    QCOMPARE(log.taken().size(), answer.isEmpty() ? 0 : 1);
}

void TestMenuFlows::failingPositionKeepsThoseBefore()
{
    // The second position's journal row, its last write, is refused.
    QVERIFY(f->exec({"CREATE TRIGGER refuse BEFORE INSERT ON sync WHEN NEW.entity_uuid = 'm2'"
                     " BEGIN SELECT RAISE(ABORT, 'journal refused'); END"}));
    const QString secondBefore = row(2);
    const QString thirdBefore = row(3);
    LogCapture log;

    // Position 1 is finished before the trigger refuses position 2, whose own writes are undone,
    // and position 3 is not changed. The list is not one transaction, so a caller that gets a
    // failure here has to expect that part of it was carried out.
    const FlowResult result = f->run("change_stop_list_menu_flow", {{"menu_ids", QJsonArray{1, 2, 3}}, {"comment", "c"}});

    QCOMPARE(result.size(), 2);
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    QCOMPARE(row(1), QStringLiteral("fav=0 by= at= | stop=1 by=42 at=NOW comment=c | NOW"));
    QCOMPARE(row(2), secondBefore);
    QCOMPARE(row(3), thirdBefore);
    QCOMPARE(f->strings("SELECT entity_uuid FROM sync"), QStringList{"m1"});
    QCOMPARE(f->env.syncModel->rowCount(), 1);
    QCOMPARE(f->env.menuModel.byId(1).is_stopped, true);
    // Position 2 was stopped in the fixture, so true means unchanged; a model updated ahead of the
    // refused write would say false.
    QCOMPARE(f->env.menuModel.byId(2).is_stopped, true);
    QCOMPARE(rowChanges->size(), 1);
    // The call failed, but position 1 did change, so the menu table is still announced once.
    QCOMPARE(tables->size(), 1);
    // The refused statement may bring log lines of its own, so the flow's line is picked out by
    // its prefix before counting.
    QStringList flowLines;
    for (const LogCapture::Line &line : log.taken()) {
        if (line.text.startsWith("[FLOW]"))
            flowLines << line.text;
    }
    QCOMPARE(flowLines.size(), 1);
    QVERIFY(flowLines[0].startsWith("[FLOW][CHANGESTOPLISTMENU] status=error msg="));

    // A favourite whose only position fails leaves the model and the table as they were.
    QVERIFY(f->exec({"DROP TRIGGER refuse", "CREATE TRIGGER refuse BEFORE INSERT ON sync"
                                            " BEGIN SELECT RAISE(ABORT, 'journal refused'); END"}));
    // The new trigger has no WHEN and refuses journal rows for any position, so the favourite's
    // last write fails this time.
    const QString firstBefore = row(1);
    QVERIFY(f->run("change_favorite_menu_flow", {{"menu_id", 1}}).isFailure());
    QCOMPARE(row(1), firstBefore);
    QCOMPARE(f->env.menuModel.byId(1).is_favorite, false);
    // Both counters still stand at 1, where the stop-list call left them; the failed favourite
    // added nothing.
    QCOMPARE(rowChanges->size(), 1);
    QCOMPARE(tables->size(), 1);
}

void TestMenuFlows::readOnlyJournalStillFlags()
{
    // A read-only journal takes no rows, but the switch itself must still be stored and announced:
    // the menu row changes while sync stays empty.
    f->env.syncModel->setReadOnly(true);
    QCOMPARE(texts(f->run("change_favorite_menu_flow", {{"menu_id", 1}})), QStringList());
    QCOMPARE(row(1), QStringLiteral("fav=1 by=42 at=NOW | stop=0 by= at= comment= | NOW"));
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(tables->size(), 1);
}

QTEST_MAIN(TestMenuFlows)
#include "tst_menuflows.moc"

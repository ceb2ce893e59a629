// Receipt-line flows on a real point database: kitchen status, comments and adding lines
// (receipts, modifiers, discounts, kegs), with their refusals and rollbacks.

#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"
#include "models/recipechangemodel.h"
#include "models/recipechangetomodel.h"
#include "models/syncmodel.h"
#include "entities/receiptitemstatusat.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "services/env/configs/terminalconfig.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Turns an answer into plain strings in their order, so one QCOMPARE checks the number, order and
// exact wording of the entries. Refusals mostly come as a title and a detail, and the detail may
// be an empty string that still counts as an entry.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// Later than the stamps of the seeded orders, receipts and lines (100, 150) and earlier than the
// seeded keg dates (9000). So a line stamped 5000 was written by a flow during the test, and a
// seeded keg counts as in date only while the clock is held here.
constexpr qint64 kNow = 5000;

// Order o1 (current, shift g1) with receipt r1 of legal entity le1 / taxation osn, and a
// second order o2 with receipt r2. Menu 10 is plain goods (grouped), 11 bulk, 12 marked goods
// (code 31), 20 draught beer of legal entity le1.
const QStringList kPoint = {
    QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at)"
                   " VALUES ('o1', 'g1', '1', 'new', 0, 100, 100), ('o2', 'g1', '2', 'new', 0, 100, 100)"),
    QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation, type,"
                   " discount_amount, discount_base_percent, discount_base_sum, created_at, updated_at) VALUES"
                   " ('r1', 'g1', 'o1', 'le1', 'osn', 'full', 0, 0, 0, 100, 100),"
                   " ('r2', 'g1', 'o2', 'le1', 'osn', 'full', 0, 0, 0, 100, 100)"),
    QStringLiteral("INSERT INTO kkt_payment_object (id, system_code, system_name) VALUES (1, '1', 'goods'), (2, '31', 'marked')"),
    QStringLiteral("INSERT INTO nomenclature (id, uuid, name, sale_specification, created_at, updated_at) VALUES"
                   " (1, 'n1', 'Суп', 'simple', 1, 1), (2, 'n2', 'Пиво', 'keg_alcohol', 1, 1)"),
    QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, is_stopped, sort_position,"
                   " nomenclature_id, kkt_payment_object_id, legal_entity_uuid, taxation, created_at, updated_at) VALUES"
                   " (10, 'm10', 'Суп', 300, 0, 1, 0, 0, 1, 1, 1, 'le1', 'osn', 1, 1),"
                   " (11, 'm11', 'Орехи', 300, 1, 1, 0, 0, 1, 1, 1, 'le1', 'osn', 1, 1),"
                   " (12, 'm12', 'Вода', 300, 0, 1, 0, 0, 1, 1, 2, 'le1', 'osn', 1, 1),"
                   " (13, 'm13', 'Чай', 100, 0, 1, 0, 0, 1, 1, 1, 'le2', 'usn', 1, 1),"
                   " (14, 'm14', 'Торт', 100, 0, 1, 0, 1, 1, 1, 1, 'le1', 'osn', 1, 1),"
                   " (20, 'm20', 'Пиво', 200, 0, 1, 0, 0, 1, 2, 1, 'le1', 'osn', 1, 1)"),
};

// One seeded line: quantity 1, menu price, price and total 300, creator 7, stamps 100. The price
// is 300 whatever the menu id, so a line of menu 13 costs 300 although its menu row says 100.
// Tests that need other amounts update the row afterwards.
QString lineRow(const QString &uuid, const QString &receipt, int menuId, const QString &status, bool deleted = false)
{
    // The arg calls fill the lowest markers still open, so their order must follow the numbering:
    // the uuid and receipt, then the menu id, then the status and deletion time. The last marker
    // stands outside quotes so that NULL reaches SQLite as a real null and not as text.
    return QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, recipe_id, quantity, menu_price, price,"
                          " total, status, created_by, created_at, updated_at, deleted_at)"
                          " VALUES ('%1', '%2', %3, 0, 1, 300, 300, 300, '%4', 7, 100, 100, %5)")
        .arg(uuid, receipt)
        .arg(menuId)
        .arg(status, deleted ? QStringLiteral("150") : QStringLiteral("NULL"));
}

} // namespace

// Each test seeds rows by SQL, runs a flow by its name through the fixture, then checks three
// things apart from each other: the answer, the stored rows, and the journal of changes kept in
// the sync table. Data rows do not share a database, since init and cleanup run around each of
// them.
class TestReceiptItemFlows : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFlowFixture> f;

    // The environment holds the order as stored, as selecting it would.
    void holdOrder(const QString &uuid)
    {
        // The order is read once, at this moment, so SQL that changes the order has to run before
        // this call; the client set in createFindsOrMakesTheReceipt is an example. A failed
        // QVERIFY here leaves only this helper: the failure is recorded, but the calling test goes
        // on.
        const QFuture<Order> stored = f->logic.order(uuid).order();
        QVERIFY(waitForFuture(stored));
        f->env.currentOrder.set(stored.result());
    }
    void grouping(bool on)
    {
        // Reads the whole configuration, changes one flag and writes it back, so the other
        // settings stay as the fixture left them.
        TermianlConfig config = f->env.terminalConfig.get();
        config.is_group_receipt_item = on;
        f->env.terminalConfig.set(config);
    }
    QString status(const QString &uuid) const
    {
        // Does not filter on deleted_at, so it also reads soft-deleted lines; statusGroups needs
        // this to see that its deleted line did not move.
        return f->value(QStringLiteral("SELECT status FROM receipt_item WHERE uuid = '%1'").arg(uuid)).toString();
    }

private Q_SLOTS:
    void init()
    {
        // QtTest calls this before each test and before each data row, so nothing written by one
        // case reaches the next. The clock is fixed last, after the fixture is built and the point
        // is seeded.
        f = std::make_unique<OrderFlowFixture>();
        QVERIFY(f->ok());
        QVERIFY(f->exec(kPoint));
        f->holdShift(QStringLiteral("g1"));
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    }
    void cleanup()
    {
        // Takes the test's lambda out of the static clock, which outlives the fixture. Without it
        // the next init would build its fixture under the time this test left. QtTest calls
        // cleanup after a failed test as well.
        FlowClock::set({});
        f.reset();
    }

    // ---- receipt_item_status -------------------------------------------------------------

    // Two steps on one line: the kitchen-times record is born at "preparing" and completed at
    // "ready"; a third call changes nothing.
    void statusWalksOneLine()
    {
        grouping(false);
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "pending")}));
        // The same arguments serve all three calls. They name no target status: the flow takes the
        // next step from what is stored, pending to preparing, then to ready, where it stops.
        const QJsonObject a{{"uuid", "i1"}, {"receipt_uuid", "r1"}, {"menu_id", 10}};

        // An empty answer means the step was accepted. The third call, which changes nothing,
        // answers the same way, so the answer alone cannot tell a move from a no-op and the stored
        // status is read each time.
        QCOMPARE(f->run("receipt_item_status", a).size(), 0);
        QCOMPARE(status("i1"), QStringLiteral("preparing"));
        const QString record = f->value("SELECT uuid FROM receipt_item_status_at WHERE receipt_item_uuid = 'i1'").toString();
        // One record per line, under the same uuid on every terminal.
        QCOMPARE(record, ReceiptItemStatusAt::uuidFor(QStringLiteral("i1")));
        // The uuid has to depend on the line: a constant would pass the check above and then make
        // the records of two lines collide.
        QVERIFY(record != ReceiptItemStatusAt::uuidFor(QStringLiteral("i2")));
        QCOMPARE(f->value("SELECT created_by FROM receipt_item_status_at").toInt(), 7); // the line's creator
        QCOMPARE(f->value("SELECT preparing_at FROM receipt_item_status_at").toLongLong(), kNow);

        // Moves the clock by 60 seconds between the steps. With one time for both, a ready step
        // that overwrote preparing_at, or left updated_at alone, would go unnoticed.
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow + 60); });
        QCOMPARE(f->run("receipt_item_status", a).size(), 0);
        QCOMPARE(status("i1"), QStringLiteral("ready"));
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_status_at"), 1);
        QCOMPARE(f->value("SELECT uuid FROM receipt_item_status_at").toString(), record);
        QCOMPARE(f->value("SELECT ready_at FROM receipt_item_status_at").toLongLong(), kNow + 60);
        QCOMPARE(f->value("SELECT preparing_at FROM receipt_item_status_at").toLongLong(), kNow);
        // The ready step is a change of its own time: no other terminal takes it for the creation.
        QCOMPARE(f->value("SELECT updated_at FROM receipt_item_status_at").toLongLong(), kNow + 60);
        // Both steps journalled both records.
        QCOMPARE(f->journal("receipt_item_status_at").size(), 2);
        // The last journal row belongs to the second step and must carry its time, 5060, both as
        // the ready time and as the time of the change.
        QCOMPARE(f->journal("receipt_item_status_at").last().value("ready_at").toInteger(), kNow + 60);
        QCOMPARE(f->journal("receipt_item_status_at").last().value("updated_at").toInteger(), kNow + 60);
        QCOMPARE(f->journal("receipt_item").size(), 2);

        QCOMPARE(f->run("receipt_item_status", a).size(), 0);
        QCOMPARE(status("i1"), QStringLiteral("ready"));
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_status_at"), 1);
    }

    // A line this terminal holds as "preparing" without its kitchen-times record (another
    // terminal started it): the ready step writes the line's record with what it knows, the
    // ready time, and no start. The starting terminal's row of that record, older, fills the
    // start in and keeps the ready time; a row of a record that was whole is refused as before.
    void readyStepWithoutTheRecordWritesWhatItKnows()
    {
        grouping(false);
        // The status is set by SQL and not by a flow, so no kitchen-times record exists when the
        // ready step runs.
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "preparing")}));
        const QJsonObject a{{"uuid", "i1"}, {"receipt_uuid", "r1"}, {"menu_id", 10}};
        QCOMPARE(f->run("receipt_item_status", a).size(), 0);
        QCOMPARE(status("i1"), QStringLiteral("ready"));
        const QString record = ReceiptItemStatusAt::uuidFor(QStringLiteral("i1"));
        // Packs the record into one string: line, start, ready time, creator, created_at,
        // updated_at. In SQLite, joining with NULL gives NULL, so the start, which may be missing,
        // is shown as "-". The other fields have no such guard, and a null in one of them empties
        // the string and fails the comparison.
        const auto held = [this, &record] {
            return f->value(QStringLiteral("SELECT receipt_item_uuid || '|' || ifnull(preparing_at, '-') || '|' || ready_at"
                                           " || '|' || created_by || '|' || created_at || '|' || updated_at"
                                           " FROM receipt_item_status_at WHERE uuid = '%1'")
                                .arg(record))
                .toString();
        };
        // Created no later than the line's last change (100): not taken for the record's creation.
        // The start is unknown, not 1970, and nothing is kept to wait for it: a start is set once.
        QCOMPARE(held(), QStringLiteral("i1|-|%1|7|100|%1").arg(kNow));
        QCOMPARE(f->count("SELECT COUNT(*) FROM partial_record"), 0);
        // The unknown start is left out of the journal row altogether. A receiver therefore gets
        // no value for it, not even a zero, that could take the place of a start it already holds.
        const QJsonObject sent = f->journal("receipt_item_status_at").last();
        QVERIFY(!sent.contains("preparing_at"));
        QCOMPARE(sent.value("ready_at").toInteger(), kNow);

        EntitiesUpdater updater(&f->env, &f->logic);
        // Feeds one row in as a synchronisation message, keyed by its table name. True means the
        // update finished and delivered a result, not that the row was accepted: the refused row
        // at the end of this test returns true as well. What happened to the row is seen only
        // through held().
        const auto apply = [&updater](const QJsonObject &row) {
            QFuture<QJsonObject> applied = updater.update({{"receipt_item_status_at", QJsonArray{row}}});
            return waitForFuture(applied) && applied.resultCount() == 1;
        };
        // This row is older than the stored one, 4700 against 5000, yet its start is taken because
        // the stored record has none. The rest of the record stays: created_at remains 100,
        // updated_at and ready_at remain 5000, which gives "i1|4700|5000|7|100|5000".
        QVERIFY(apply({{"uuid", record}, {"receipt_item_uuid", "i1"}, {"created_by", 7}, {"preparing_at", kNow - 300},
                       {"created_at", kNow - 300}, {"updated_at", kNow - 300}}));
        QCOMPARE(held(), QStringLiteral("i1|%1|%2|7|100|%2").arg(kNow - 300).arg(kNow));
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_status_at"), 1);
        QCOMPARE(f->count("SELECT COUNT(*) FROM partial_record"), 0);
        // Now the record has both times, so age decides. The row's updated_at of 4900 is below
        // 5000, and its ready time of 4900 must not replace the stored one.
        QVERIFY(apply({{"uuid", record}, {"ready_at", kNow - 100}, {"created_at", kNow - 300}, {"updated_at", kNow - 100}}));
        QCOMPARE(held(), QStringLiteral("i1|%1|%2|7|100|%2").arg(kNow - 300).arg(kNow));
    }

    // A line's start made elsewhere under an id of its own (an earlier version) and its ready
    // step here under the line's id meet on this terminal, in either order: one record stays,
    // the one made elsewhere, with both times; the line's own is removed; both changes go out.
    void recordsOfOneLineFoldIntoOne_data()
    {
        // Both orders of arrival have to end in the same stored rows; only the number of journal
        // rows written before the fold differs.
        QTest::addColumn<bool>("readyHereFirst");
        QTest::newRow("ready here, then the start made elsewhere") << true;
        QTest::newRow("start made elsewhere, then the ready record") << false;
    }
    void recordsOfOneLineFoldIntoOne()
    {
        QFETCH(bool, readyHereFirst);
        grouping(false);
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "preparing")}));
        // The uuid derived from the line, which the local ready step uses. The start row below
        // carries another uuid for the same line, so matching on uuid alone would leave two
        // records.
        const QString own = ReceiptItemStatusAt::uuidFor(QStringLiteral("i1"));
        const QJsonObject start{{"uuid", "st-earlier"}, {"receipt_item_uuid", "i1"}, {"created_by", 7},
                                {"preparing_at", kNow - 300}, {"created_at", kNow - 300}, {"updated_at", kNow - 300}};
        // Has the fields the local ready step would write, as the previous test shows: created_at
        // 100 from the line's last change, updated_at at the time of the step, and no start.
        const QJsonObject ready{{"uuid", own}, {"receipt_item_uuid", "i1"}, {"created_by", 7}, {"ready_at", kNow},
                                {"created_at", 100}, {"updated_at", kNow}};
        EntitiesUpdater updater(&f->env, &f->logic);
        const auto apply = [&updater](const QJsonObject &row) {
            QFuture<QJsonObject> applied = updater.update({{"receipt_item_status_at", QJsonArray{row}}});
            return waitForFuture(applied) && applied.resultCount() == 1;
        };
        // In the first case the ready record comes from the flow on this terminal, which also
        // journals it. In the second case both records arrive through the updater.
        if (readyHereFirst) {
            QCOMPARE(f->run("receipt_item_status", {{"uuid", "i1"}, {"receipt_uuid", "r1"}, {"menu_id", 10}}).size(), 0);
            QVERIFY(apply(start));
        } else {
            QVERIFY(apply(start));
            QVERIFY(apply(ready));
        }
        // Journal rows that precede the fold: one from the local flow, none when both records came
        // in by synchronisation, since a row received is not journalled for being received. The
        // fold then adds two, so the totals are 3 and 2.
        const qsizetype before = readyHereFirst ? 1 : 0;
        // Joins all live records into one string. A second complete live record would add another
        // entry after a comma, so equality shows both the merged times, 4700 and 5000, and that a
        // single record is left.
        QCOMPARE(f->value("SELECT group_concat(uuid || '|' || preparing_at || '|' || ready_at) FROM receipt_item_status_at"
                          " WHERE deleted_at IS NULL")
                     .toString(),
                 QStringLiteral("st-earlier|%1|%2").arg(kNow - 300).arg(kNow));
        // The line's own record is soft-deleted: its row stays in the table with a deletion time
        // instead of disappearing.
        QCOMPARE(f->count(QStringLiteral("SELECT COUNT(*) FROM receipt_item_status_at WHERE uuid = '%1'"
                                         " AND deleted_at IS NOT NULL")
                              .arg(own)),
                 1);
        const QList<QJsonObject> sent = f->journal("receipt_item_status_at");
        QCOMPARE(sent.size(), before + 2);
        // The fold journals the removal first and the surviving record second. The indexes start
        // after the rows counted in before, so an earlier ready row is not taken for the removal.
        QCOMPARE(sent.at(before).value("uuid").toString(), own);
        QVERIFY(sent.at(before).value("deleted_at").toInteger() > 0);
        QCOMPARE(sent.at(before + 1).value("uuid").toString(), QStringLiteral("st-earlier"));
        QCOMPARE(sent.at(before + 1).value("ready_at").toInteger(), kNow);
    }

    // With grouping on, like lines in the same status move together unless something sets the
    // named line apart.
    void statusGroups_data()
    {
        // The first column is the menu position of the seeded lines, the second is what the call
        // names, and the third is how many lines leave "pending". Zero as the argument plays the
        // missing menu_id: nothing moves, not even the named line, and the flow still answers
        // without an error.
        QTest::addColumn<int>("menuId");
        QTest::addColumn<int>("argMenuId");
        QTest::addColumn<int>("moved");
        QTest::newRow("plain goods") << 10 << 10 << 3;
        QTest::newRow("bulk") << 11 << 11 << 1;
        QTest::newRow("marked goods") << 12 << 12 << 1;
        QTest::newRow("menu_id missing") << 10 << 0 << 0;
    }
    void statusGroups()
    {
        QFETCH(int, menuId);
        QFETCH(int, argMenuId);
        QFETCH(int, moved);
        grouping(true);
        // Three live pending lines can form a group. The line "d" is already a step further and
        // "e" is deleted, so both must stay behind. The call names "b", the middle one, so a flow
        // that simply moved the first line it found would be caught.
        QVERIFY(f->exec({lineRow("a", "r1", menuId, "pending"), lineRow("b", "r1", menuId, "pending"),
                         lineRow("c", "r1", menuId, "pending"), lineRow("d", "r1", menuId, "preparing"),
                         lineRow("e", "r1", menuId, "pending", true)}));
        QCOMPARE(f->run("receipt_item_status", {{"uuid", "b"}, {"receipt_uuid", "r1"}, {"menu_id", argMenuId}}).size(), 0);
        // The added 1 is "d", which was preparing from the start. For plain goods the count is 1 +
        // 3 = 4; for bulk or marked goods it is 1 + 1 = 2.
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE status = 'preparing'"), 1 + moved);
        // Each moved line gets a kitchen-times record of its own, even when the group moved in one
        // call. The line "d" gets none, because it took no step here.
        QCOMPARE(f->count("SELECT COUNT(DISTINCT uuid) FROM receipt_item_status_at"), moved);
        QCOMPARE(status("d"), QStringLiteral("preparing"));
        QCOMPARE(status("e"), QStringLiteral("pending"));
        // Where one line moves it has to be the named one. With three the count already covers it,
        // and with none there is nothing to check.
        if (moved == 1)
            QCOMPARE(status("b"), QStringLiteral("preparing"));
    }

    // Only a live line of the named receipt moves; the answer is the bare message.
    void statusRefusesForeignLines_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("receipt");
        // Each row breaks one condition: the line does not exist, it belongs to another receipt,
        // it is deleted, or the call names no receipt although the line is live.
        QTest::newRow("unknown line") << "nope" << "r1";
        QTest::newRow("other receipt") << "x2" << "r1";
        QTest::newRow("deleted line") << "gone" << "r1";
        QTest::newRow("no receipt") << "i1" << "";
    }
    void statusRefusesForeignLines()
    {
        QFETCH(QString, uuid);
        QFETCH(QString, receipt);
        // The line "x2" is live and pending, so its refusal can only come from the receipt: it
        // belongs to r2 while the call names r1.
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "pending"), lineRow("x2", "r2", 10, "pending"),
                         lineRow("gone", "r1", 10, "pending", true)}));
        // Has to exist before the flow runs, since the log line checked below is written during
        // that run.
        LogCapture log;
        const FlowResult result = f->run("receipt_item_status", {{"uuid", uuid}, {"receipt_uuid", receipt}, {"menu_id", 10}});
        QCOMPARE(texts(result), QStringList{QStringLiteral("Позиция не найдена")});
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE status <> 'pending'"), 0);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
        // Starts at -1, so a run that logs no such line fails the comparison instead of passing by
        // chance.
        int level = -1;
        for (const auto &line : log.taken()) {
            if (line.text.startsWith(QStringLiteral("[FLOW][RECEIPTITEMSTATUS] status=error")))
                level = line.level;
        }
        QCOMPARE(level, 3);
    }

    // A failing last write undoes the whole step: the line keeps its status.
    void statusRollsBack()
    {
        grouping(false);
        // The trigger lets every write up to the first journal row succeed and then aborts. In
        // SQLite, ABORT takes back only the failing statement and keeps the earlier ones of an
        // open transaction, so the unchanged status and the absent record show that the flow
        // rolled back the whole transaction.
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "pending"),
                         QStringLiteral("CREATE TRIGGER fail_sync BEFORE INSERT ON sync"
                                        " BEGIN SELECT RAISE(ABORT, 'journal full'); END")}));
        const FlowResult result = f->run("receipt_item_status", {{"uuid", "i1"}, {"receipt_uuid", "r1"}});
        // One entry tells the failure from an accepted step, which answers with none. The text is
        // left unchecked because it comes from a database error.
        QCOMPARE(result.size(), 1);
        QCOMPARE(status("i1"), QStringLiteral("pending"));
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_status_at"), 0);
    }

    // ---- change_receipt_item_comment ----------------------------------------------------

    void commentWritesLinesOfTheOrder()
    {
        // The call carries no order, so the flow takes it from the environment and the order must
        // be held first.
        holdOrder("o1");
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "pending"), lineRow("gone", "r1", 10, "ready", true),
                         lineRow("i3", "r1", 10, "pending")}));
        // Four names lead to two writes: "i1" is repeated but written once, and "nope" is skipped
        // without a refusal. The deleted line does get the comment, unlike in the status flow,
        // which refuses deleted lines. The line "i3" is not named and stays without one.
        const FlowResult result = f->run("change_receipt_item_comment",
                                         {{"comment", "без лука"}, {"uuids_array", QJsonArray{"i1", "gone", "i1", "nope"}}});
        QCOMPARE(result.size(), 0);
        QCOMPARE(f->strings("SELECT uuid FROM receipt_item WHERE comment = 'без лука' ORDER BY uuid"),
                 (QStringList{"gone", "i1"}));
        const QList<QJsonObject> rows = f->journal("receipt_item");
        QCOMPARE(rows.size(), 2);
        // The journal rows leave out the status, so a comment sent to other terminals says nothing
        // about a kitchen step that may have been taken there meanwhile.
        for (const QJsonObject &row : rows) {
            QCOMPARE(row.value("updated_at").toInteger(), kNow);
            QVERIFY(!row.contains("status"));
        }
    }

    void commentRefusals_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QJsonArray>("uuids");
        QTest::addColumn<QStringList>("answer");
        // The exclamation mark matters. The same title is used without it by the quantity and
        // free-price flows below, and the comparison is exact.
        const QString refused = QStringLiteral("Невозможно изменить заказ!");
        QTest::newRow("no current order") << "" << QJsonArray{"i1"} << QStringList{refused, "Заказ не найден"};
        // One line of another order refuses the whole list: "i1" is valid, yet it must not get the
        // comment either.
        QTest::newRow("line of another order") << "o1" << QJsonArray{"i1", "x2"} << QStringList{refused, "Позиция не найдена"};
        // The line "i1" belongs to o1 and not to o3, but the answer speaks of payment, so the paid
        // check comes before the check of the lines.
        QTest::newRow("paid order") << "o3" << QJsonArray{"i1"} << QStringList{refused, "Заказ оплачен"};
        QTest::newRow("empty list") << "o1" << QJsonArray{} << QStringList{"Не найдены позиции", ""};
    }
    void commentRefusals()
    {
        QFETCH(QString, order);
        QFETCH(QJsonArray, uuids);
        QFETCH(QStringList, answer);
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "pending"), lineRow("x2", "r2", 10, "pending"),
                         QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, is_paid, updated_at) VALUES ('o3', 'g1', 1, 1)")}));
        // An empty name leaves the environment without a current order, which is the first case.
        if (!order.isEmpty())
            holdOrder(order);
        QCOMPARE(texts(f->run("change_receipt_item_comment", {{"comment", "x"}, {"uuids_array", uuids}})), answer);
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE comment IS NOT NULL"), 0);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }

    // ---- up_receipt_item_qty -------------------------------------------------------------

    void upQty_data()
    {
        // The quantity is the number of lines wanted in the end, not the number to add. Two lines
        // are named and 5 are asked for, so 3 copies are made.
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<int>("lines"); // live lines of menu 10 in r1 afterwards
        const QString refused = QStringLiteral("Невозможно изменить заказ");
        QTest::newRow("2 to 5") << QJsonObject{{"qty", 5}, {"uuids_array", QJsonArray{"i1", "i2"}}} << QStringList() << 5;
        // The fraction is cut off, not rounded: 3.7 becomes 3, which adds one line to the two
        // named. Rounding would give 4.
        QTest::newRow("3.7 counts as 3") << QJsonObject{{"qty", 3.7}, {"uuids_array", QJsonArray{"i1", "i2"}}} << QStringList() << 3;
        // Asking for fewer lines than are named removes nothing and is no error.
        QTest::newRow("not above the count") << QJsonObject{{"qty", 1}, {"uuids_array", QJsonArray{"i1", "i2"}}} << QStringList() << 2;
        // Against two named lines, 1002 would mean 1000 copies in one call, which is refused.
        QTest::newRow("too many at once") << QJsonObject{{"qty", 1002}, {"uuids_array", QJsonArray{"i1", "i2"}}}
                                          << QStringList{refused, "Некорректное количество"} << 2;
        QTest::newRow("deleted model") << QJsonObject{{"qty", 5}, {"uuids_array", QJsonArray{"gone"}}}
                                       << QStringList{refused, "Позиция не найдена"} << 2;
        QTest::newRow("another order's model") << QJsonObject{{"qty", 5}, {"uuids_array", QJsonArray{"x2"}}}
                                               << QStringList{refused, "Позиция не найдена"} << 2;
        // The line "n1" is of menu 11, sold in bulk, where the amount lives in the line's quantity
        // and cannot be raised by adding lines.
        QTest::newRow("bulk") << QJsonObject{{"qty", 5}, {"uuids_array", QJsonArray{"n1"}}}
                              << QStringList{refused, "Ошибка логики приложения"} << 2;
        QTest::newRow("empty") << QJsonObject{{"qty", 5}} << QStringList{"Нет позиций для увеличения", ""} << 2;
    }
    void upQty()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, answer);
        QFETCH(int, lines);
        // The models are "ready", so the copies, which must begin at "pending", can be told from
        // them by status. The other three lines are the targets of the refusals.
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "ready"), lineRow("i2", "r1", 10, "ready"),
                         lineRow("gone", "r1", 10, "pending", true), lineRow("x2", "r2", 10, "pending"),
                         lineRow("n1", "r1", 11, "pending")}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("up_receipt_item_qty", args)), answer);
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE receipt_uuid = 'r1' AND menu_id = 10 AND deleted_at IS NULL"),
                 lines);
        // Finds the copies by what sets them apart from the seeded lines: the status, and the
        // creation time 5000 instead of 100. The total is 300 for one unit. Two models are
        // subtracted from the expected count, so after a refusal this must be 0.
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE status = 'pending' AND created_at = 5000 AND total = 300"),
                 lines - 2);
        // One journal row for each new line. The models themselves are not changed and so are not
        // journalled.
        QCOMPARE(f->journal("receipt_item").size(), lines - 2);
    }

    // ---- change_free_price_item ----------------------------------------------------------

    void freePrice_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("i1"); // menu_price/price/total of i1 afterwards
        const QString refused = QStringLiteral("Невозможно изменить заказ");
        const QString price = QStringLiteral("Невозможно применить цену");
        const QString below = QStringLiteral("Свободная цена должна быть выше минимальной");
        // The minimum itself is allowed. The value 200 becomes the menu price, the recipe price of
        // 50 is added to give 250, and 250 × 1.5 units gives a total of 375.
        QTest::newRow("at the minimum") << QJsonObject{{"uuid", "i1"}, {"value", 200}, {"uuids_array", QJsonArray{"i1"}}}
                                        << QStringList() << "200/250/375";
        QTest::newRow("below the minimum") << QJsonObject{{"uuid", "i1"}, {"value", 199}, {"uuids_array", QJsonArray{"i1"}}}
                                           << QStringList{price, below} << "300/300/300";
        // The minimum is checked for each listed line by its own menu position. The value 150
        // suits "t1", whose position has none set here, but is below the 200 of "i1", so neither
        // line changes.
        QTest::newRow("below another line's own minimum")
            << QJsonObject{{"uuid", "t1"}, {"value", 150}, {"uuids_array", QJsonArray{"t1", "i1"}}} << QStringList{price, below}
            << "300/300/300";
        QTest::newRow("zero free price") << QJsonObject{{"uuid", "t1"}, {"value", 0}, {"uuids_array", QJsonArray{"t1"}}}
                                         << QStringList{price, "Свободная цена не может быть нулевой"} << "300/300/300";
        // The named line and the list are checked separately: a valid list does not make up for an
        // unknown uuid.
        QTest::newRow("unknown named line") << QJsonObject{{"uuid", "nope"}, {"value", 500}, {"uuids_array", QJsonArray{"i1"}}}
                                            << QStringList{refused, "Позиция не найдена"} << "300/300/300";
        QTest::newRow("another order's line") << QJsonObject{{"uuid", "i1"}, {"value", 500}, {"uuids_array", QJsonArray{"i1", "x2"}}}
                                              << QStringList{refused, "Позиция не найдена"} << "300/300/300";
    }
    void freePrice()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, answer);
        QFETCH(QString, i1);
        // The order of the statements matters, since the updates need the rows inserted before
        // them. The seeded prices stay at 300 although a recipe price of 50 is set, so an
        // untouched line reads "300/300/300" and any recalculation would show.
        QVERIFY(f->exec({lineRow("i1", "r1", 10, "pending"), lineRow("x2", "r2", 10, "pending"),
                         lineRow("t1", "r1", 13, "pending"),
                         QStringLiteral("UPDATE receipt_item SET quantity = 1.5, recipe_price = 50 WHERE uuid = 'i1'"),
                         QStringLiteral("UPDATE menu SET min_price = 200 WHERE id = 10"),
                         QStringLiteral("UPDATE menu SET is_free_price = 1 WHERE id = 13")}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("change_free_price_item", args)), answer);
        QCOMPARE(f->value("SELECT menu_price || '/' || price || '/' || total FROM receipt_item WHERE uuid = 'i1'").toString(), i1);
        if (!answer.isEmpty())
            QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }

    // ---- create_receipt_item ------------------------------------------------------------

    // Into the order's receipt for the position's legal entity and taxation; another entity
    // gets a receipt of its own, which takes the client's discount.
    void createFindsOrMakesTheReceipt()
    {
        // The percent is held in hundredths: 1000 is 10%, as the amounts at the end of this test
        // show.
        QVERIFY(f->exec({QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type)"
                                        " VALUES (3, 'client_simple', 'Гость', 1000, 0, 'non_entity', 'in', 'percent')"),
                         QStringLiteral("INSERT INTO client (uuid, is_active, is_male, discount_id) VALUES ('c1', 1, 1, 3)"),
                         QStringLiteral("UPDATE `order` SET client_uuid = 'c1' WHERE uuid = 'o1'")}));
        holdOrder("o1");
        // Position 10 belongs to le1 and osn, as r1 does, so the line joins that receipt. Two
        // units at 300 give 600 with no discount: r1 already existed with a zero percent, and the
        // order's client does not change that. A successful add answers with the single entry
        // "false", not with an empty answer.
        QCOMPARE(texts(f->run("create_receipt_item", {{"id", 10}, {"qty", 2}, {"receipt_item_uuid", "L1"}})),
                 QStringList{"false"});
        QCOMPARE(f->value("SELECT receipt_uuid FROM receipt_item WHERE uuid = 'L1'").toString(), QStringLiteral("r1"));
        QCOMPARE(f->value("SELECT total FROM receipt_item WHERE uuid = 'L1'").toInt(), 600);
        QCOMPARE(status("L1"), QStringLiteral("pending"));

        // Position 13 belongs to le2 and usn, for which the order has no receipt, so a new one is
        // made. It starts with the client's 10%, and the price of 100 splits into a discount of 10
        // and a total of 90.
        QCOMPARE(texts(f->run("create_receipt_item", {{"id", 13}, {"qty", 1}, {"receipt_item_uuid", "L2"}})),
                 QStringList{"false"});
        const QString receipt = f->value("SELECT receipt_uuid FROM receipt_item WHERE uuid = 'L2'").toString();
        QVERIFY(receipt != QLatin1String("r1"));
        QCOMPARE(f->value(QStringLiteral("SELECT discount_base_percent FROM receipt WHERE uuid = '%1'").arg(receipt)).toInt(), 1000);
        QCOMPARE(f->value("SELECT discount_receipt FROM receipt_item WHERE uuid = 'L2'").toInt(), 10);
        QCOMPARE(f->value("SELECT total FROM receipt_item WHERE uuid = 'L2'").toInt(), 90);
        // The line and its share of the receipt discount go out as one journal row, not as an
        // insert followed by a correction.
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync WHERE entity_uuid = 'L2'"), 1);
    }

    // A soft-deleted fitting receipt comes back instead of a second one.
    void createRevivesADeletedReceipt()
    {
        QVERIFY(f->exec({QStringLiteral("UPDATE receipt SET deleted_at = 150 WHERE uuid = 'r1'")}));
        holdOrder("o1");
        // No line uuid is passed here, so the flow has to make one itself; the argument is
        // optional.
        QCOMPARE(texts(f->run("create_receipt_item", {{"id", 10}, {"qty", 1}})), QStringList{"false"});
        // Counts deleted receipts too, so a new receipt beside the old one would give 2.
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt WHERE order_uuid = 'o1'"), 1);
        QVERIFY(f->value("SELECT deleted_at FROM receipt WHERE uuid = 'r1'").isNull());
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE receipt_uuid = 'r1'"), 1);
    }

    // Modifiers: a "change" group's price is per unit of the line; a removed ingredient is free.
    void createPricesModifiers()
    {
        QVERIFY(f->exec({QStringLiteral("INSERT INTO recipe_change (id, uuid, type) VALUES (5, 'rc5', 'change')"),
                         QStringLiteral("INSERT INTO recipe_change_to (id, recipe_change_id, price) VALUES (50, 5, 50)")}));
        // Modifier prices are looked up in models held in memory, which do not see the rows
        // inserted above until they are updated.
        QVERIFY(waitForFuture(f->env.recipeChangeModel.update()));
        QVERIFY(waitForFuture(f->env.recipeChangeToModel.update()));
        // Checks the loading on its own, so that a model left empty fails here and not later as a
        // wrong price.
        QCOMPARE(f->env.recipeChangeToModel.byId(50).recipe_change_id, 5);
        holdOrder("o1");
        const QJsonObject mods{{"modItems", QJsonArray{QJsonObject{{"qty", 1}, {"price", 50}, {"recipeChangeToId", 50}},
                                                        QJsonObject{{"isRemoved", true}}}}};
        QCOMPARE(texts(f->run("create_receipt_item",
                              {{"id", 10}, {"qty", 2}, {"is_mod", true}, {"mod_items", mods}, {"receipt_item_uuid", "L"}})),
                 QStringList{"false"});
        // The order by is_removed puts the priced modifier first. Its base of 50 for one unit of
        // the line becomes 100 for two units; the removed ingredient is stored as a row too, with
        // zeros.
        QCOMPARE(f->strings("SELECT base_price || '/' || price || '/' || total FROM receipt_item_recipe_change"
                            " WHERE receipt_item_uuid = 'L' ORDER BY is_removed"),
                 (QStringList{"50/100/100", "0/0/0"}));
        // The modifier enters the unit price: 300 + 50 = 350, and two units give 700.
        QCOMPARE(f->value("SELECT price FROM receipt_item WHERE uuid = 'L'").toInt(), 350);
        QCOMPARE(f->value("SELECT total FROM receipt_item WHERE uuid = 'L'").toInt(), 700);
    }

    // Every refusal leaves the database and the journal as they were.
    void createRefusals_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("answer");
        const QString refused = QStringLiteral("Невозможно изменить заказ!");
        QTest::newRow("zero qty") << QJsonObject{{"id", 10}, {"qty", 0}} << QStringList{refused, "Некорректное количество"};
        QTest::newRow("negative qty") << QJsonObject{{"id", 10}, {"qty", -1}} << QStringList{refused, "Некорректное количество"};
        // The line "x2" belongs to another order's receipt, so the uuid is checked against all
        // lines and not only those of the current order.
        QTest::newRow("existing uuid") << QJsonObject{{"id", 10}, {"qty", 1}, {"receipt_item_uuid", "x2"}}
                                       << QStringList{refused, "Позиция уже существует"};
        QTest::newRow("unknown position") << QJsonObject{{"id", 99}, {"qty", 1}} << QStringList{"Позиция меню не найдена", ""};
        QTest::newRow("stop list") << QJsonObject{{"id", 14}, {"qty", 1}} << QStringList{"Позиция меню в стоп-листе", ""};
        // Position 20 is sold from a keg, so the keg is required. The three rows after this one
        // pass a keg and fail on its existence, its remaining volume and its dates.
        QTest::newRow("keg not named") << QJsonObject{{"id", 20}, {"qty", 0.5}} << QStringList{"Не указана кега", ""};
        QTest::newRow("keg unknown") << QJsonObject{{"id", 20}, {"qty", 0.5}, {"keg_uuid", "nope"}}
                                     << QStringList{"Кег привязанная к крану не найдена", ""};
        // The keg k1 holds 30 with 25 used, so 5 are left and 5.5 is too much.
        QTest::newRow("keg too small") << QJsonObject{{"id", 20}, {"qty", 5.5}, {"keg_uuid", "k1"}}
                                       << QStringList{"Объем больше, чем осталось в кеге", ""};
        // The keg k0 is full, so volume is not the reason. Its expired_at is 0, and a date that
        // was never set counts as passed.
        QTest::newRow("keg without dates") << QJsonObject{{"id", 20}, {"qty", 0.5}, {"keg_uuid", "k0"}}
                                           << QStringList{"Истек срок годности", ""};
        // A sale that is valid in itself and fails only on the trigger below. The empty answer
        // marks that any failure text will do.
        QTest::newRow("journal fails") << QJsonObject{{"id", 20}, {"qty", 0.5}, {"keg_uuid", "k1"}}
                                       << QStringList(); // any failure
    }
    void createRefusals()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, answer);
        // The trigger fires only for the journal row of a keg action, so the line, the keg's
        // volume and the action itself are written before it aborts. The counts below then prove
        // that all of these were undone, not merely never attempted.
        QVERIFY(f->exec({lineRow("x2", "r2", 10, "pending"),
                         QStringLiteral("INSERT INTO keg (uuid, quantity, used_quantity, expired_at, rotted_at, created_at, updated_at)"
                                        " VALUES ('k1', 30, 25, 9000, 9000, 1, 1), ('k0', 30, 0, 0, 9000, 1, 1)"),
                         // The last write of a keg sale is its action's journal row.
                         QStringLiteral("CREATE TRIGGER fail_action BEFORE INSERT ON sync WHEN NEW.name = 'keg_action'"
                                        " BEGIN SELECT RAISE(ABORT, 'action'); END")}));
        holdOrder("o1");
        const FlowResult result = f->run("create_receipt_item", args);
        if (answer.isEmpty()) {
            QVERIFY(result.isFailure()); // the journal write failed: the whole change went
        } else {
            QCOMPARE(texts(result), answer);
        }
        // What remains is what was seeded: the line "x2", the two receipts, no keg action, and 25
        // used of k1.
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item"), 1);
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt"), 2);
        QCOMPARE(f->count("SELECT COUNT(*) FROM keg_action"), 0);
        QCOMPARE(f->value("SELECT used_quantity FROM keg WHERE uuid = 'k1'").toDouble(), 25.0);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
        // The order in memory must not run ahead of the database: after a refusal it still has the
        // time it was stored with.
        QCOMPARE(f->env.currentOrder.get().updated_at, 100);
    }

    // Concurrent adds queue at the write lock: none fails, and each spreads the receipt
    // discount over what the ones before it wrote, as a serial run would.
    void concurrentCreatesMatchASerialRun()
    {
        // A discount of 10% on the receipt makes every add depend on the others, since the
        // receipt's discount amount is a sum over its lines.
        QVERIFY(f->exec({QStringLiteral("UPDATE receipt SET discount_base_percent = 1000 WHERE uuid = 'r1'")}));
        holdOrder("o1");
        QList<OrderFlowFixture::Started> started;
        // All twenty are started before the first is waited for, so they can overlap. Finishing
        // each run inside this loop would turn the test into a serial one.
        for (int i = 0; i < 20; ++i)
            started << f->start("create_receipt_item", {{"id", 10}, {"qty", 1}});
        for (const auto &run : started)
            QCOMPARE(texts(f->finish(run)), QStringList{"false"});
        QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE receipt_uuid = 'r1'"), 20);
        // Each line of 300 gives up 30 and keeps 270, so twenty give 5400 in totals and 600 in
        // discounts. An add that worked from an outdated receipt would leave discount_amount below
        // the sum of the lines' shares.
        QCOMPARE(f->count("SELECT SUM(total) FROM receipt_item"), 20 * 270);
        QCOMPARE(f->count("SELECT SUM(discount_receipt) FROM receipt_item"), 20 * 30);
        QCOMPARE(f->count("SELECT discount_amount FROM receipt WHERE uuid = 'r1'"), 20 * 30);
    }

    // A keg sale books the volume and one sale action; the exact remainder is allowed.
    void createSellsFromTheKeg()
    {
        // Five units are left, 30 less 25, and the sale below takes exactly that, so the volume
        // check must allow equality. Both dates lie after the fixed clock.
        QVERIFY(f->exec({QStringLiteral("INSERT INTO keg (uuid, quantity, used_quantity, markcode, rr_status, expired_at,"
                                        " rotted_at, created_at, updated_at) VALUES ('k1', 30, 25, 'KEG', 'ok', 9000, 9000, 1, 1)")}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("create_receipt_item", {{"id", 20}, {"qty", 5}, {"keg_uuid", "k1"}, {"receipt_item_uuid", "B"}})),
                 QStringList{"false"});
        QCOMPARE(f->value("SELECT used_quantity FROM keg").toDouble(), 30.0);
        QCOMPARE(f->strings("SELECT type || '/' || quantity || '/' || receipt_item_uuid FROM keg_action"),
                 QStringList{"sale/5/B"});
        // The line takes over the mark code and the rr_status of the keg it was poured from.
        QCOMPARE(f->value("SELECT markcode || '/' || rr_status || '/' || lmchz_status FROM receipt_item WHERE uuid = 'B'").toString(),
                 QStringLiteral("KEG/ok/pending"));
        // One sale journals the keg once, for its new volume, and the action once.
        QCOMPARE(f->journal("keg").size(), 1);
        QCOMPARE(f->journal("keg_action").size(), 1);
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The class is declared in this source
// file, so its moc code has to be included after it.
QTEST_GUILESS_MAIN(TestReceiptItemFlows)
#include "tst_receiptitemflows.moc"

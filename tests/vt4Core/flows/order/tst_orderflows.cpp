/*
 * Runs the order flows by name against a temporary point database and checks what each leaves
 * behind: its answer, the stored rows, the journal rows in sync, the tablesChanged signal and the
 * current order. Qt Test calls init and cleanup around each test function and each data row, so a
 * new OrderFlowFixture serves each row and no data passes between them. A test seeds its rows with
 * plain SQL, sets the shift or current order where needed, attaches its signal spies and then runs
 * the flow, so the spies count only what the flow itself causes. Refusal tests also check the
 * tables for traces, since a refused or failed flow must leave neither data nor journal rows.
 */
#include "orderflowfixture.h"

#include "flows/changedeliveryorderstatusflow.h"
#include "models/syncmodel.h"
#include "services/env/configs/pointconfig.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Pairs are inserted in turn, so a repeated key keeps its last value. Values stay JSON values,
// which lets a test pass a number or a boolean where a flow expects text.
QJsonObject args(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject object;
    for (const auto &pair : pairs)
        object.insert(pair.first, pair.second);
    return object;
}

// Turns each answered value into text so a whole answer can be compared in one step. An empty list
// therefore means the flow answered no values at all, while a list holding one empty string means
// it answered one value with empty text.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// An order of shift g1, live unless `deleted`.
QString orderRow(const QString &uuid, const QString &number, qint64 createdAt, const QString &shift = QStringLiteral("g1"),
                 bool deleted = false)
{
    // Quotes in the uuid are doubled, so o'q is written as 'o''q' and stored unchanged; shift and
    // number go in as they are and must hold no quotes. A null number becomes SQL NULL, but an
    // empty one would become an empty text. Both created_at and updated_at take createdAt, and a
    // deleted row gets the next second: 110 gives deleted_at 111. Status is fixed to 'new' and
    // is_paid to 0, so tests needing other values add an UPDATE.
    return QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at,"
                          " deleted_at) VALUES ('%1', '%2', %3, 'new', 0, %4, %4, %5)")
        .arg(QString(uuid).replace(QLatin1Char('\''), QLatin1String("''")), shift,
             number.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + number + QLatin1Char('\''))
        .arg(createdAt)
        .arg(deleted ? QString::number(createdAt + 1) : QStringLiteral("NULL"));
}

// One stored order for the numbering table. The number is text because the rows also try letters,
// dashes and leading zeros.
struct NumberedOrder
{
    QString number;
    QString shift;
    qint64 createdAt;
    bool deleted;
};

} // namespace

// QTest::addColumn and QFETCH need the list type to be known to Qt's meta-type system. The macro
// specialises a Qt template, so it has to stand at global scope, after the unnamed namespace is
// closed.
Q_DECLARE_METATYPE(QList<NumberedOrder>)

class TestOrderFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    // order_status
    void orderStatusAnswersAndWrites_data();
    void orderStatusAnswersAndWrites();
    void orderStatusJournalFailureLeavesNothing();
    void concurrentStatusChangesBothCommit();

    // create_order and numbering
    void numbering_data();
    void numbering();
    void createdOrderFieldsAndCurrentOrder();
    void refusedCreationLeavesNothing_data();
    void refusedCreationLeavesNothing();
    void concurrentCreationsNumberConsecutively();

    // select_order, reset_selected_order
    void selectAndResetCurrentOrder();

    // change_delivery_order_status_flow
    void deliveryChain_data();
    void deliveryChain();
    void deliveryUnknownOrderWritesNothing();

    // clear_order
    void clearOrderDeletesContentAndCreditsLiveKegActions();
    void clearOrderRefusedForNamedPaidOrder();

    // change_parameters_order_flow
    void changeParametersWritesOnlyGivenFields();
    void clientDiscountSpreadOverReceipts();
    void clientOnPaidOrderRefused();
    void changeParametersUnknownOrderRefused();

    // remove_order, hard_remove_order
    void removeOrderStampsBookingAndLinks();
    void removeOrderRefusals_data();
    void removeOrderRefusals();
    void hardRemoveKeepsOtherOrdersJournal();
    void hardRemoveFailureAtThirdDeleteChangesNothing();

    // open_order_booking_flow
    void openBookingOrder();
    void openBookingRefusals_data();
    void openBookingRefusals();

private:
    // Owned by hand: init creates it and cleanup deletes it, so it is valid only while a test body
    // runs.
    OrderFlowFixture *f = nullptr;
};

void TestOrderFlows::init()
{
    // The fixture's constructor cannot report a failed migration or status insert by itself; ok()
    // carries that result. A failed check here fails the row before its test body runs on a
    // half-built database.
    f = new OrderFlowFixture;
    QVERIFY(f->ok());
}

void TestOrderFlows::cleanup()
{
    delete f;
    // Deleting a null pointer does nothing, so clearing it keeps a further cleanup harmless and
    // leaves no dangling pointer between rows.
    f = nullptr;
}

// --- order_status ------------------------------------------------------------------------

void TestOrderFlows::orderStatusAnswersAndWrites_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("found");
    QTest::newRow("live") << "o1" << true;
    // Deletion does not protect the status: a soft-deleted order is still found and written.
    QTest::newRow("soft-deleted") << "o-del" << true;
    QTest::newRow("uuid with a quote") << "o'q" << true;
    QTest::newRow("unknown") << "nope" << false;
    // The whole text has to be taken as one uuid. Were it pasted into the SQL, its OR part would
    // be true for each row and all three seeded orders would turn 'packaged' instead of none.
    QTest::newRow("quote naming nothing") << "o1' OR '1'='1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestOrderFlows::orderStatusAnswersAndWrites()
{
    QFETCH(QString, uuid);
    QFETCH(bool, found);
    QVERIFY(f->exec({orderRow("o1", "1", 100), orderRow("o-del", "2", 110, "g1", true), orderRow("o'q", "3", 120)}));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    // The capture must exist before the run, since its constructor installs the logger hook and
    // empties the shared list. That list is static, so two captures alive at once would mix their
    // lines, and the first one destroyed would remove the hook for both.
    LogCapture log;

    const FlowResult result = f->run(QStringLiteral("order_status"),
                                     args({{"uuid", uuid}, {"statusName", QStringLiteral("packaged")}}));

    // All seeded orders start as 'new', so this count is the number of rows the flow changed. One
    // change must mean one journal row and one signal; no change must mean none of either.
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order` WHERE status = 'packaged'"), found ? 1 : 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), found ? 1 : 0);
    QCOMPARE(tables.size(), found ? 1 : 0);
    if (found) {
        QCOMPARE(texts(result), QStringList());
        const QJsonObject body = f->journal(QStringLiteral("order")).value(0);
        QCOMPARE(body.value("uuid").toString(), uuid);
        QCOMPARE(body.value("status").toString(), QStringLiteral("packaged"));
        // Seeded times are 120 at most, so a value above 1000 can only come from the flow's own
        // stamp. The other tests use the same threshold to tell a new time from a seeded one.
        QVERIFY(f->count("SELECT updated_at FROM `order` WHERE status = 'packaged'") > 1000);
        return;
    }
    // A refusal for an unknown order has two parts, a headline and an explanation, and the second
    // is empty here. Comparing the full list also catches a missing second part.
    QCOMPARE(texts(result), (QStringList{QStringLiteral("Неудалось найти заказ"), QString()}));
    QCOMPARE(log.taken().size(), 1);
    QCOMPARE(log.taken()[0].level, 3);
    // Only the beginning of the line is fixed, so whatever the flow logs after the message may
    // vary.
    QVERIFY(log.taken()[0].text.startsWith(QStringLiteral("[FLOW][ORDERSTATUS] status=error msg=\"Неудалось найти заказ\"")));
}

void TestOrderFlows::orderStatusJournalFailureLeavesNothing()
{
    // The trigger refuses each insert into sync, so the status update itself can succeed and only
    // its journal row fails. The row must then return to status 'new' and time 100, which holds
    // only if the update and its journal row share one transaction.
    QVERIFY(f->exec({orderRow("o1", "1", 100),
                     QStringLiteral("CREATE TRIGGER no_journal BEFORE INSERT ON sync BEGIN SELECT RAISE(ABORT, 'journal full'); END")}));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    QSignalSpy inserted(f->env.syncModel, &SyncModel::inserted);

    const FlowResult result = f->run(QStringLiteral("order_status"), args({{"uuid", "o1"}, {"statusName", "packaged"}}));

    QVERIFY(result.isFailure());
    // The answer gives a general text for a refusal by a database rule; the trigger's own words,
    // 'journal full', are not what the user gets.
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    QCOMPARE(f->value("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), QStringLiteral("new"));
    QCOMPARE(f->value("SELECT updated_at FROM `order` WHERE uuid = 'o1'").toInt(), 100);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(tables.size(), 0);
    // The journal model must hear nothing either: a row announced before the commit would stay in
    // the model although the database had rolled it back.
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(f->env.syncModel->rowCount(), 0);
}

void TestOrderFlows::concurrentStatusChangesBothCommit()
{
    QVERIFY(f->exec({orderRow("o1", "1", 100)}));
    // Screen and peer on one terminal: both run as pool bodies on their own connections.
    const auto first = f->start(QStringLiteral("order_status"), args({{"uuid", "o1"}, {"statusName", "packaged"}}));
    // Started before the first is waited for, so the two may overlap and compete for the database.
    // Neither may fail because the other holds the lock.
    const auto second = f->start(QStringLiteral("order_status"), args({{"uuid", "o1"}, {"statusName", "given"}}));
    QCOMPARE(texts(f->finish(first)), QStringList());
    QCOMPARE(texts(f->finish(second)), QStringList());

    const QList<QJsonObject> bodies = f->journal(QStringLiteral("order"));
    // Two journal rows show that no change was lost. Which status wins depends on timing, so the
    // check below compares the row with the last body and not with a fixed text.
    QCOMPARE(bodies.size(), 2);
    // The write lock orders the two bodies: the row holds the one journalled last.
    QCOMPARE(f->value("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), bodies.last().value("status").toString());
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 1);
}

// --- create_order and numbering ------------------------------------------------------------

void TestOrderFlows::numbering_data()
{
    // Each row gives the numbering type, the orders already stored and the number the next order
    // must get. The orders are inserted in list order, which matters where two share a creation
    // time.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<NumberedOrder>>("orders");
    QTest::addColumn<QString>("expected");

    const QString g1 = QStringLiteral("g1"); // the held shift
    const QString g0 = QStringLiteral("g0"); // an earlier shift
    using L = QList<NumberedOrder>;

    QTest::newRow("no type, nothing numbered") << "" << L{} << "1";
    QTest::newRow("shift: after 7") << "shift_without_deleted" << L{{"7", g1, 100, false}} << "8";
    // The highest number decides within a shift: 12 + 1 = 13. Going by the newest order, number 3,
    // would give 4.
    QTest::newRow("shift: highest, not newest") << "shift_without_deleted"
                                                << L{{"12", g1, 100, false}, {"3", g1, 200, false}} << "13";
    QTest::newRow("shift: other shifts do not count") << "shift_without_deleted"
                                                      << L{{"40", g0, 50, false}, {"2", g1, 100, false}} << "3";
    // The deleted 9 is ignored, so 5 + 1 = 6. The next row has the same orders under the type that
    // counts deleted ones and expects 10.
    QTest::newRow("shift: deleted skipped") << "shift_without_deleted"
                                            << L{{"5", g1, 100, false}, {"9", g1, 200, true}} << "6";
    QTest::newRow("shift with deleted: deleted counts") << "shift_with_deleted"
                                                        << L{{"5", g1, 100, false}, {"9", g1, 200, true}} << "10";
    // Both exclusions show at once: counting the earlier shift would give 41, and counting the
    // deleted order would give 10.
    QTest::newRow("no type counts as shift without deleted")
        << "" << L{{"40", g0, 50, false}, {"5", g1, 100, false}, {"9", g1, 200, true}} << "6";
    QTest::newRow("point: earlier shifts count") << "point_without_deleted"
                                                 << L{{"40", g0, 50, false}, {"2", g1, 100, false}} << "41";
    QTest::newRow("point: deleted skipped") << "point_without_deleted"
                                            << L{{"4", g0, 50, false}, {"9", g1, 200, true}} << "5";
    QTest::newRow("point with deleted") << "point_with_deleted" << L{{"4", g0, 50, false}, {"9", g1, 200, true}}
                                        << "10";
    // An unrecognised type reaches back over earlier shifts and skips deleted orders: 40 + 1 = 41.
    // Counting the deleted 45 would give 46, and looking at shift g1 alone would find no live
    // order and give 1.
    QTest::newRow("unknown type counts as point without deleted")
        << "by_moon" << L{{"40", g0, 50, false}, {"45", g1, 200, true}} << "41";
    // Only the digits count, so A-15 is read as 15 and the dash is not taken for a minus sign. An
    // order without digits, as two rows below, adds nothing and numbering starts at 1.
    QTest::newRow("letters and dash dropped") << "point_without_deleted" << L{{"A-15", g1, 100, false}} << "16";
    QTest::newRow("leading zeros") << "point_without_deleted" << L{{"007", g1, 100, false}} << "8";
    QTest::newRow("only letters") << "point_without_deleted" << L{{"ABC", g1, 100, false}} << "1";
    // Loop numbers run from 1 to 100. 99 is followed by 100, while 100 itself, or a larger number
    // such as 250, is followed by 1.
    QTest::newRow("loop: after 99") << "loop_100_with_deleted" << L{{"99", g1, 100, false}} << "100";
    QTest::newRow("loop: after 100") << "loop_100_with_deleted" << L{{"100", g1, 100, false}} << "1";
    QTest::newRow("loop: after 250") << "loop_100_with_deleted" << L{{"250", g1, 100, false}} << "1";
    // After a wrap the highest number is no longer the latest. Going by the highest, 100, would
    // wrap again and hand out a second 1; the newest order holds 1, so the answer is 2.
    QTest::newRow("loop: past a wrap the newest decides")
        << "loop_100_without_deleted" << L{{"99", g0, 50, false}, {"100", g1, 100, false}, {"1", g1, 200, false}}
        << "2";
    // Creation times are equal here, so time alone cannot choose. The row inserted later, number
    // 1, has to decide; choosing 100 would repeat 1.
    QTest::newRow("loop: same second, the one written last")
        << "loop_100_without_deleted" << L{{"100", g1, 100, false}, {"1", g1, 100, false}} << "2";
    // The newest order, 8, is deleted and passed over, so 7 decides and 8 is given out again. The
    // row below counts the deleted order and moves on to 9.
    QTest::newRow("loop without deleted: newest deleted passed over")
        << "loop_100_without_deleted" << L{{"7", g1, 100, false}, {"8", g1, 200, true}} << "8";
    QTest::newRow("loop with deleted: newest deleted decides")
        << "loop_100_with_deleted" << L{{"7", g1, 100, false}, {"8", g1, 200, true}} << "9";
}

void TestOrderFlows::numbering()
{
    QFETCH(QString, type);
    QFETCH(QList<NumberedOrder>, orders);
    QFETCH(QString, expected);
    QStringList rows;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const NumberedOrder &o = orders[i];
        // The uuids become old-0, old-1 and so on, which lets the last check pick out the new
        // order by excluding that prefix.
        rows << orderRow(QStringLiteral("old-%1").arg(i), o.number, o.createdAt, o.shift, o.deleted);
    }
    QVERIFY(f->exec(rows));
    PointConfig point;
    point.type_numbering_orders = type;
    f->env.pointConfig.set(point);
    // Creation is refused without an open general shift, so one is needed even for the types that
    // number across the whole point.
    f->holdShift(QStringLiteral("g1"));

    QCOMPARE(texts(f->run(QStringLiteral("create_order"))), QStringList());
    // The number is checked both in the current order and in the table, so the order shown to the
    // user cannot differ from the one stored.
    QCOMPARE(f->env.currentOrder.get().number, expected);
    QCOMPARE(f->value("SELECT number FROM `order` WHERE uuid NOT LIKE 'old-%'").toString(), expected);
}

void TestOrderFlows::createdOrderFieldsAndCurrentOrder()
{
    f->holdShift(QStringLiteral("g1"));
    // The spies are attached after the shift is set, so they count only the creation. Signals the
    // flow queues for the main thread are delivered by the fixture's finish before run returns, so
    // they can be counted at once.
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    QSignalSpy current(&f->env.currentOrder, &PrivateEnvVariable::changed);

    // Values that are not texts give the defaults.
    QCOMPARE(texts(f->run(QStringLiteral("create_order"), args({{"source", 5}}))), QStringList());

    const Order order = f->env.currentOrder.get();
    QCOMPARE(current.size(), 1);
    QCOMPARE(tables.size(), 1);
    QCOMPARE(tables[0][0].value<TableSet>(), TableSet{QStringLiteral("order")});
    QCOMPARE(order.number, QStringLiteral("1"));
    QCOMPARE(order.shift_uuid, QStringLiteral("g1"));
    // The fixture stores ids 5, 7 and 9 and marks 5 inactive, so the choice falls on 7. Ignoring
    // is_active would give 'created'.
    QCOMPARE(order.status, QStringLiteral("new")); // the active status with the smallest id
    QCOMPARE(order.source, QStringLiteral("local"));
    QCOMPARE(order.source_type, QStringLiteral("self"));
    QCOMPARE(order.number_guests, 1);
    // 42 is the id of the user the fixture puts into the environment.
    QCOMPARE(order.created_by, 42);
    // One time serves both fields. Two separate readings of the clock could differ and make a new
    // order look edited.
    QCOMPARE(order.created_at, order.updated_at);
    // An order without a table stores NULL and not an empty text, so queries testing IS NULL find
    // it.
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order` WHERE uuid = '" + order.uuid + "' AND table_uuid IS NULL"), 1);
    const QJsonObject body = f->journal(QStringLiteral("order")).value(0);
    QCOMPARE(body.value("uuid").toString(), order.uuid);
    QCOMPARE(body.value("number").toString(), QStringLiteral("1"));
    QCOMPARE(body.value("shift_uuid").toString(), QStringLiteral("g1"));
    QCOMPARE(body.value("status").toString(), QStringLiteral("new"));
}

void TestOrderFlows::refusedCreationLeavesNothing_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<qint64>("closedAt");
    QTest::addColumn<QString>("reason");
    // The qint64 casts are needed because Qt Test checks that each value has exactly its column's
    // type; a plain 0 is an int. With no shift held the closing time is not used.
    QTest::newRow("no general shift") << false << qint64(0) << "Общая смена еще не открыта";
    QTest::newRow("general shift closed") << true << qint64(2000) << "Смена закрыта";
}

void TestOrderFlows::refusedCreationLeavesNothing()
{
    QFETCH(bool, held);
    QFETCH(qint64, closedAt);
    QFETCH(QString, reason);
    if (held)
        f->holdShift(QStringLiteral("g1"), closedAt);
    // A recognisable current order is set first, so the test can tell a refusal that leaves it
    // alone from one that replaces or empties it.
    Order before;
    before.uuid = QStringLiteral("kept");
    f->env.currentOrder.set(before);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    // The answer is a fixed headline followed by the reason, and the reason is the part that
    // differs between the two data rows.
    QCOMPARE(texts(f->run(QStringLiteral("create_order"))), (QStringList{QStringLiteral("Невозможно создать!"), reason}));
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(f->env.currentOrder.get().uuid, QStringLiteral("kept"));
    QCOMPARE(tables.size(), 0);
}

void TestOrderFlows::concurrentCreationsNumberConsecutively()
{
    f->holdShift(QStringLiteral("g1"));
    // All twenty runs are started before the first is waited for. If reading the last number and
    // inserting the new order were not one locked step, two runs could read the same last number
    // and both use it.
    QList<OrderFlowFixture::Started> runs;
    for (int i = 0; i < 20; ++i)
        runs << f->start(QStringLiteral("create_order"));
    for (const auto &run : runs)
        QCOMPARE(texts(f->finish(run)), QStringList());

    QSqlQuery q(f->db.db());
    // The number is stored as text, and as text 10 sorts before 2; the cast gives numeric order so
    // the list can be compared with 1 to 20.
    QVERIFY(q.exec(QStringLiteral("SELECT CAST(number AS INTEGER) FROM `order` ORDER BY 1")));
    QList<int> numbers;
    while (q.next())
        numbers << q.value(0).toInt();
    QList<int> expected;
    for (int i = 1; i <= 20; ++i)
        expected << i;
    // Comparing the whole list finds duplicates as well as gaps: a repeated 7 or a skipped 8 would
    // both show up.
    QCOMPARE(numbers, expected);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 20);
}

// --- select_order, reset_selected_order ------------------------------------------------------

void TestOrderFlows::selectAndResetCurrentOrder()
{
    QVERIFY(f->exec({orderRow("o1", "1", 100), orderRow("o-del", "2", 110, "g1", true)}));
    QSignalSpy changed(&f->env.currentOrder, &PrivateEnvVariable::changed);

    QCOMPARE(texts(f->run(QStringLiteral("select_order"), args({{"uuid", "nope"}}))),
             QStringList{QStringLiteral("Заказ не найден")});
    // A missing uuid gets the same answer as an unknown one, and neither touches the current
    // order. The current order does not stand in for it, unlike in the delivery and parameter
    // flows.
    QCOMPARE(texts(f->run(QStringLiteral("select_order"))), QStringList{QStringLiteral("Заказ не найден")});
    QCOMPARE(changed.size(), 0);

    QCOMPARE(texts(f->run(QStringLiteral("select_order"), args({{"uuid", "o1"}}))), QStringList());
    QCOMPARE(f->env.currentOrder.get().uuid, QStringLiteral("o1"));
    QCOMPARE(changed.size(), 1);
    // The same stored order again: nothing changes.
    QCOMPARE(texts(f->run(QStringLiteral("select_order"), args({{"uuid", "o1"}}))), QStringList());
    QCOMPARE(changed.size(), 1);
    // Saved again since: the newer record replaces the held one.
    QVERIFY(f->exec({QStringLiteral("UPDATE `order` SET updated_at = 500 WHERE uuid = 'o1'")}));
    QCOMPARE(texts(f->run(QStringLiteral("select_order"), args({{"uuid", "o1"}}))), QStringList());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(f->env.currentOrder.get().updated_at, 500);
    // A soft-deleted order can be selected.
    QCOMPARE(texts(f->run(QStringLiteral("select_order"), args({{"uuid", "o-del"}}))), QStringList());
    QCOMPARE(f->env.currentOrder.get().uuid, QStringLiteral("o-del"));
    QCOMPARE(changed.size(), 3);

    // The uuid passed here names no order, yet o-del is dropped all the same: the reset does not
    // compare it with the current order.
    const FlowResult reset = f->run(QStringLiteral("reset_selected_order"), args({{"uuid", "ignored"}}));
    QCOMPARE(reset.size(), 1);
    // The reset answers one boolean, false, and not an empty list. The type is checked as well
    // because other script values, such as undefined, also convert to false.
    QVERIFY(reset[0].isBool() && !reset[0].toBool());
    QVERIFY(f->env.currentOrder.get().uuid.isEmpty());
    QCOMPARE(changed.size(), 4);
    f->run(QStringLiteral("reset_selected_order"));
    // Resetting when nothing is selected sends no signal, so listeners are not woken for nothing.
    QCOMPARE(changed.size(), 4);
}

// --- change_delivery_order_status_flow -------------------------------------------------------

void TestOrderFlows::deliveryChain_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("expected");
    // Without cancel each run moves one step: created, production, preparation, produced,
    // to_client, given. A status at the end of the chain or outside it stays, and matching is
    // case-sensitive, so 'Created' is outside. Cancel leads to 'closed' from each of the states
    // tried, even from 'given'.
    QTest::newRow("created") << "created" << false << "production";
    QTest::newRow("production") << "production" << false << "preparation";
    QTest::newRow("preparation") << "preparation" << false << "produced";
    QTest::newRow("produced") << "produced" << false << "to_client";
    QTest::newRow("to_client") << "to_client" << false << "given";
    QTest::newRow("given stays") << "given" << false << "given";
    QTest::newRow("closed stays") << "closed" << false << "closed";
    QTest::newRow("off the chain stays") << "packaged" << false << "packaged";
    QTest::newRow("letter case differs") << "Created" << false << "Created";
    QTest::newRow("cancel from created") << "created" << true << "closed";
    QTest::newRow("cancel given") << "given" << true << "closed";
    QTest::newRow("cancel closed") << "closed" << true << "closed";
}

void TestOrderFlows::deliveryChain()
{
    QFETCH(QString, status);
    QFETCH(bool, cancel);
    QFETCH(QString, expected);
    // orderRow writes 'new', so a second statement sets the status under test. It needs no WHERE
    // because the table holds this one order.
    QVERIFY(f->exec({orderRow("o1", "1", 100), "UPDATE `order` SET status = '" + status + "'"}));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run(QStringLiteral("change_delivery_order_status_flow"),
                          args({{"order_uuid", "o1"}, {"cancel_order", cancel}}))),
             QStringList());
    QCOMPARE(f->value("SELECT status FROM `order`").toString(), expected);
    // The time is stamped even where the status stays, so a run on a 'given' order still counts as
    // a change and is still announced.
    QVERIFY(f->value("SELECT updated_at FROM `order`").toLongLong() > 1000);
    QCOMPARE(tables.size(), 1);
    const QJsonObject body = f->journal(QStringLiteral("order")).value(0);
    // The status travels only when it was set.
    QCOMPARE(body.contains("status"), cancel || expected != status);
}

void TestOrderFlows::deliveryUnknownOrderWritesNothing()
{
    QVERIFY(f->exec({orderRow("o1", "1", 100)}));
    // No order named and none current.
    QCOMPARE(texts(f->run(QStringLiteral("change_delivery_order_status_flow"))),
             (QStringList{QStringLiteral("Заказ не найден"), QString()}));
    // The missing order must not be created by the write: the table still has just the seeded row.
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);

    // The current order stands in for an empty uuid.
    Order current;
    current.uuid = QStringLiteral("o1");
    f->env.currentOrder.set(current);
    QCOMPARE(texts(f->run(QStringLiteral("change_delivery_order_status_flow"), args({{"cancel_order", true}}))),
             QStringList());
    QCOMPARE(f->value("SELECT status FROM `order`").toString(), QStringLiteral("closed"));
}

// --- clear_order -----------------------------------------------------------------------------

void TestOrderFlows::clearOrderDeletesContentAndCreditsLiveKegActions()
{
    f->holdShift(QStringLiteral("g1"));
    // Order o1 has a full receipt r1 and a return receipt r-ret, because clearing deals with the
    // two differently. The items of r1 cover one in work, one not in work and one already deleted;
    // the keg actions cover a live sale, a deleted one and one whose keg does not exist.
    QVERIFY(f->exec({
        orderRow("o1", "1", 100),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, discount_amount, created_at, updated_at,"
                       " deleted_at) VALUES ('r1', 'g1', 'o1', 'full', 300, 100, 100, NULL),"
                       " ('r-ret', 'g1', 'o1', 'return', 0, 100, 100, NULL)"),
        QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, in_work, created_at, updated_at, deleted_at) VALUES"
                       " ('i1', 'r1', 1, 100, 100, NULL), ('i2', 'r1', 0, 100, 100, NULL),"
                       " ('i-gone', 'r1', 0, 100, 100, 150), ('i-ret', 'r-ret', 0, 100, 100, NULL)"),
        QStringLiteral("INSERT INTO keg (uuid, quantity, used_quantity, created_at, updated_at) VALUES"
                       " ('k1', 30, 10, 1, 1), ('k-other', 30, 4, 1, 1)"),
        // A live sale and one deleted before: only the live one gives its volume back.
        QStringLiteral("INSERT INTO keg_action (uuid, keg_uuid, quantity, type, receipt_item_uuid, created_at, updated_at,"
                       " deleted_at) VALUES ('a-live', 'k1', 0.5, 'sale', 'i1', 1, 1, NULL),"
                       " ('a-dead', 'k1', 0.25, 'sale', 'i2', 1, 1, 90),"
                       " ('a-noKeg', 'k-missing', 1, 'sale', 'i2', 1, 1, NULL)"),
    }));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run(QStringLiteral("clear_order"), args({{"uuid", "o1"}, {"reason_uuid", "why"}}))), QStringList());

    // The live sale gives back its 0.5, so 10 becomes 9.5. Crediting the sale deleted earlier as
    // well would give 9.25 and return the same volume twice.
    QCOMPARE(f->value("SELECT used_quantity FROM keg WHERE uuid = 'k1'").toDouble(), 9.5);
    QCOMPARE(f->value("SELECT used_quantity FROM keg WHERE uuid = 'k-other'").toDouble(), 4.0);
    // Rows deleted earlier keep their old stamp, here 90, and further down 150 for the item
    // i-gone.
    QCOMPARE(f->value("SELECT deleted_at FROM keg_action WHERE uuid = 'a-dead'").toInt(), 90);
    QVERIFY(f->value("SELECT deleted_at FROM keg_action WHERE uuid = 'a-live'").toLongLong() > 1000);
    // A missing keg does not stop the clearing: the action is deleted although there is no keg to
    // credit.
    QVERIFY(f->value("SELECT deleted_at FROM keg_action WHERE uuid = 'a-noKeg'").toLongLong() > 1000);
    // Exactly i1 and i2 match. Each needs a new deletion time, the given reason and in_work off;
    // i-gone fails the time test with its 150.
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE receipt_uuid = 'r1' AND deleted_at > 1000"
                      " AND warehouse_writeoff_reason_uuid = 'why' AND in_work = 0"),
             2);
    QCOMPARE(f->value("SELECT deleted_at FROM receipt_item WHERE uuid = 'i-gone'").toInt(), 150);
    // The return receipt and its item stay live, since clearing removes only the content of the
    // full receipt.
    QVERIFY(f->value("SELECT deleted_at FROM receipt_item WHERE uuid = 'i-ret'").isNull());
    QVERIFY(f->value("SELECT deleted_at FROM receipt WHERE uuid = 'r1'").toLongLong() > 1000);
    // The discount of 300 must be gone; the query accepts either 0 or NULL for that.
    QCOMPARE(f->value("SELECT COALESCE(discount_amount, 0) FROM receipt WHERE uuid = 'r1'").toInt(), 0);
    QVERIFY(f->value("SELECT deleted_at FROM receipt WHERE uuid = 'r-ret'").isNull());
    // The order row itself is not written, which is also why 'order' is missing from the announced
    // tables below.
    QCOMPARE(f->value("SELECT updated_at FROM `order`").toInt(), 100);

    // The journal mirrors the rows changed: one keg, two keg actions, two items and one receipt.
    // The untouched keg k-other and the rows deleted earlier must not be sent again.
    QCOMPARE(f->journal(QStringLiteral("keg")).size(), 1);
    QCOMPARE(f->journal(QStringLiteral("keg_action")).size(), 2);
    QCOMPARE(f->journal(QStringLiteral("receipt_item")).size(), 2);
    QCOMPARE(f->journal(QStringLiteral("receipt")).size(), 1);
    const QJsonObject item = f->journal(QStringLiteral("receipt_item")).value(0);
    // The fallback true makes a missing key fail the check, so in_work has to be present and
    // false. Item i1 was in work and changed; i2 was not, so the next check wants the key absent
    // from its body.
    QCOMPARE(item.value("in_work").toBool(true), false);
    QVERIFY(!f->journal(QStringLiteral("receipt_item")).value(1).contains("in_work"));
    // All four tables travel in one signal, so listeners refresh once for the whole clearing.
    QCOMPARE(tables.size(), 1);
    QCOMPARE(tables[0][0].value<TableSet>(),
             (TableSet{QStringLiteral("keg"), QStringLiteral("keg_action"), QStringLiteral("receipt_item"),
                       QStringLiteral("receipt")}));
}

void TestOrderFlows::clearOrderRefusedForNamedPaidOrder()
{
    f->holdShift(QStringLiteral("g1"));
    QVERIFY(f->exec({orderRow("o-paid", "1", 100), orderRow("o-open", "2", 100),
                     QStringLiteral("UPDATE `order` SET is_paid = 1 WHERE uuid = 'o-paid'"),
                     QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, created_at) VALUES"
                                    " ('r1', 'g1', 'o-paid', 'full', 100)"),
                     QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, created_at) VALUES ('i1', 'r1', 100)")}));
    // The current order is editable; the named one is paid and decides.
    Order current;
    current.uuid = QStringLiteral("o-open");
    f->env.currentOrder.set(current);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    // Payment is read from the order itself: the receipt r1 is not marked paid, and the order's
    // is_paid alone causes the refusal.
    QCOMPARE(texts(f->run(QStringLiteral("clear_order"), args({{"uuid", "o-paid"}}))),
             (QStringList{QStringLiteral("Невозможно очистить заказ"), QStringLiteral("Заказ оплачен")}));
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item WHERE deleted_at IS NULL"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(tables.size(), 0);
}

// --- change_parameters_order_flow ---------------------------------------------------------

void TestOrderFlows::changeParametersWritesOnlyGivenFields()
{
    QVERIFY(f->exec({orderRow("o1", "1", 100), QStringLiteral("UPDATE `order` SET comment = 'keep', created_by = 3")}));
    Order current;
    current.uuid = QStringLiteral("o1");
    f->env.currentOrder.set(current);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    // No order named: the current one. A fractional user id leaves created_by.
    QCOMPARE(texts(f->run(QStringLiteral("change_parameters_order_flow"),
                          args({{"order_status", "cooking"}, {"table_uuid", "t9"}, {"user_id", 2.5}}))),
             QStringList());
    // Joining the columns checks four fields at once. In SQL, joining with NULL gives NULL, so a
    // single lost value would break the comparison. The seeded 'keep' and 3 show that fields not
    // given, or given in an unusable form, are left alone.
    QCOMPARE(f->value("SELECT status || '/' || table_uuid || '/' || comment || '/' || created_by FROM `order`").toString(),
             QStringLiteral("cooking/t9/keep/3"));
    QCOMPARE(tables.size(), 1);
    // The held current order is refreshed along with the row; otherwise the screen would go on
    // working with the old values.
    QVERIFY(f->env.currentOrder.get().updated_at > 1000);

    QCOMPARE(texts(f->run(QStringLiteral("change_parameters_order_flow"),
                          args({{"order_uuid", "o1"}, {"clear_comment", true}, {"user_id", 8}}))),
             QStringList());
    // clear_comment stores NULL. The flag is needed because leaving the comment out means keeping
    // it, as the first run showed.
    QVERIFY(f->value("SELECT comment FROM `order`").isNull());
    QCOMPARE(f->value("SELECT created_by FROM `order`").toInt(), 8);
    const QJsonObject body = f->journal(QStringLiteral("order")).value(1);
    QVERIFY(body.contains("comment") && body.contains("created_by"));
    // A change of the second the first one was made in carries what that one set, as it stands.
    QVERIFY(!body.contains("status") || body.value("status") == QStringLiteral("cooking"));
    QVERIFY(!body.contains("table_uuid") || body.value("table_uuid") == QStringLiteral("t9"));
}

void TestOrderFlows::clientDiscountSpreadOverReceipts()
{
    f->holdShift(QStringLiteral("g1"));
    // Percents are in hundredths, so 1500 stands for 15 %. The discount has steps, so its own 1000
    // must not be used. The client has spent 5000, which reaches the steps at 100 and 1000 but not
    // the one at 99999, and the highest step reached gives 1500.
    QVERIFY(f->exec({
        orderRow("o1", "1", 100),
        QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, is_steps)"
                       " VALUES (3, 'client_simple', 'Гость', 1000, 0, 'non_entity', 'in', 'percent', 1)"),
        QStringLiteral("INSERT INTO discount_step (id, discount_id, step, percent, up_amount) VALUES"
                       " (1, 3, 1, 500, 100), (2, 3, 2, 1500, 1000), (3, 3, 3, 2500, 99999)"),
        QStringLiteral("INSERT INTO client (uuid, is_active, is_male, discount_id, total_spent) VALUES ('c1', 1, 1, 3, 5000)"),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, created_at, updated_at) VALUES"
                       " ('r1', 'g1', 'o1', 'full', 100, 100)"),
        QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_price, price, quantity, total, created_at, updated_at)"
                       " VALUES ('i1', 'r1', 1000, 1000, 1, 1000, 100, 100)"),
    }));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run(QStringLiteral("change_parameters_order_flow"),
                          args({{"order_uuid", "o1"}, {"client_uuid", "c1"}, {"un_pin_client", true}}))),
             QStringList());

    // The step reached by 5000 spent (up_amount 1000) gives 15 %.
    QCOMPARE(f->value("SELECT discount_base_percent FROM receipt WHERE uuid = 'r1'").toInt(), 1500);
    QCOMPARE(f->value("SELECT discount_base_percent FROM `order`").toInt(), 1500);
    // Only a positive amount is asked for: the percent set on the receipt has to reach its items
    // as well.
    QVERIFY(f->value("SELECT discount_receipt FROM receipt_item WHERE uuid = 'i1'").toInt() > 0);
    // Un-pinned after the discount: the discount stays, the client goes.
    QVERIFY(f->value("SELECT client_uuid FROM `order`").isNull());
    QCOMPARE(f->journal(QStringLiteral("receipt")).size(), 1);
    QCOMPARE(f->journal(QStringLiteral("receipt_item")).size(), 1);
    // The order is changed twice in this run, by the discount and by the client, yet it must
    // appear in the journal once.
    QCOMPARE(f->journal(QStringLiteral("order")).size(), 1);
    // The flow may announce its tables in one signal or in several, so the sets are united before
    // the check.
    TableSet announced;
    for (const auto &call : tables)
        announced.unite(call[0].value<TableSet>());
    QVERIFY(announced.contains(QStringLiteral("receipt")) && announced.contains(QStringLiteral("order")));
}

void TestOrderFlows::clientOnPaidOrderRefused()
{
    f->holdShift(QStringLiteral("g1"));
    QVERIFY(f->exec({
        orderRow("o1", "1", 100),
        QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type)"
                       " VALUES (3, 'client_simple', 'Гость', 1000, 0, 'non_entity', 'in', 'percent')"),
        QStringLiteral("INSERT INTO client (uuid, is_active, is_male, discount_id) VALUES ('c1', 1, 1, 3)"),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, is_paid, discount_base_percent, created_at)"
                       " VALUES ('r1', 'g1', 'o1', 'full', 1, 0, 100)"),
    }));

    // The order is not marked paid, but its receipt is, which is enough to refuse a client. The
    // comment in the same call is refused along with it, so a call is carried out as a whole or
    // not at all.
    QCOMPARE(texts(f->run(QStringLiteral("change_parameters_order_flow"),
                          args({{"order_uuid", "o1"}, {"client_uuid", "c1"}, {"comment", "x"}}))),
             (QStringList{QStringLiteral("Невозможно изменить заказ"), QStringLiteral("Заказ частично оплачен")}));
    QCOMPARE(f->value("SELECT discount_base_percent FROM receipt").toInt(), 0);
    QVERIFY(f->value("SELECT client_uuid FROM `order`").isNull());
    QVERIFY(f->value("SELECT comment FROM `order`").isNull());
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
}

void TestOrderFlows::changeParametersUnknownOrderRefused()
{
    QVERIFY(f->exec({orderRow("o1", "1", 100)}));
    QCOMPARE(texts(f->run(QStringLiteral("change_parameters_order_flow"), args({{"order_uuid", "nope"}}))),
             (QStringList{QStringLiteral("Заказ не найден"), QString()}));
    // With no uuid given and no current order set, the answer is the same as for an unknown uuid.
    QCOMPARE(texts(f->run(QStringLiteral("change_parameters_order_flow"))),
             (QStringList{QStringLiteral("Заказ не найден"), QString()}));
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
}

// --- remove_order, hard_remove_order -------------------------------------------------------

void TestOrderFlows::removeOrderStampsBookingAndLinks()
{
    f->holdShift(QStringLiteral("g1"));
    // Three links are live and l-old was deleted before. Booking times are text columns, so the
    // short texts 'c', 'u' and 'gone' serve as markers that a new stamp cannot be mistaken for.
    QVERIFY(f->exec({
        orderRow("o1", "1", 100),
        orderRow("o2", "2", 100),
        QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, created_at, updated_at) VALUES"
                       " ('b1', 'o1', 'c', 'u')"),
        QStringLiteral("INSERT INTO table_booking_to_table (uuid, table_booking_uuid, table_uuid, created_at, updated_at,"
                       " deleted_at) VALUES ('l1', 'b1', 't1', 'c', 'u', NULL), ('l2', 'b1', 't2', 'c', 'u', NULL),"
                       " ('l3', 'b1', 't3', 'c', 'u', NULL), ('l-old', 'b1', 't4', 'c', 'u', 'gone')"),
    }));
    Order current;
    current.uuid = QStringLiteral("o2"); // another order: emptied all the same
    f->env.currentOrder.set(current);

    QCOMPARE(texts(f->run(QStringLiteral("remove_order"), args({{"uuid", "o1"}}))), QStringList());

    QVERIFY(f->value("SELECT deleted_at FROM `order` WHERE uuid = 'o1'").toLongLong() > 1000);
    // Comparing inside SQL gives 1 only when both columns hold the same time.
    QCOMPARE(f->value("SELECT deleted_at = updated_at FROM `order` WHERE uuid = 'o1'").toInt(), 1);
    // Orders are stamped with a number, bookings with ISO text in UTC with milliseconds. The stamp
    // is read back and reused below, since its exact value cannot be known beforehand.
    const QString stamp = f->value("SELECT deleted_at FROM table_booking").toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+00:00$")).match(stamp).hasMatch(),
             qPrintable(stamp));
    // The three live links must carry the booking's very stamp in both columns, so one time has to
    // be taken for the whole removal and not one for each row.
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking_to_table WHERE deleted_at = '" + stamp + "' AND updated_at = '"
                      + stamp + "'"),
             3);
    QCOMPARE(f->value("SELECT deleted_at FROM table_booking_to_table WHERE uuid = 'l-old'").toString(), QStringLiteral("gone"));
    // One order, one booking and three links make five journal rows; l-old adds none.
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 5);
    QVERIFY(f->env.currentOrder.get().uuid.isEmpty());
}

void TestOrderFlows::removeOrderRefusals_data()
{
    // The argument key is a column of its own because the two flows name it differently:
    // remove_order reads uuid and hard_remove_order reads order_uuid.
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("reason");
    QTest::newRow("soft: empty uuid") << "remove_order" << "uuid" << "" << "Невалидный заказ";
    QTest::newRow("soft: live item") << "remove_order" << "uuid" << "o-items" << "Сначала удалите позиции из заказа";
    QTest::newRow("soft: paid") << "remove_order" << "uuid" << "o-paid" << "Заказ оплачен";
    QTest::newRow("hard: empty uuid") << "hard_remove_order" << "order_uuid" << "" << "Невалидный заказ";
    QTest::newRow("hard: live item") << "hard_remove_order" << "order_uuid" << "o-items"
                                     << "Сначала удалите позиции из заказа";
}

void TestOrderFlows::removeOrderRefusals()
{
    QFETCH(QString, flow);
    QFETCH(QString, key);
    QFETCH(QString, uuid);
    QFETCH(QString, reason);
    f->holdShift(QStringLiteral("g1"));
    QVERIFY(f->exec({orderRow("o-items", "1", 100), orderRow("o-paid", "2", 100),
                     QStringLiteral("UPDATE `order` SET is_paid = 1 WHERE uuid = 'o-paid'"),
                     QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, created_at) VALUES"
                                    " ('r1', 'g1', 'o-items', 'full', 100)"),
                     QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, created_at) VALUES ('i1', 'r1', 100)")}));
    Order current;
    // The current order has a live item, which makes the empty-uuid rows telling: if it stood in
    // for the missing uuid, the reason would speak of items and not of an invalid order.
    current.uuid = QStringLiteral("o-items");
    f->env.currentOrder.set(current);

    QCOMPARE(texts(f->run(flow, args({{key, uuid}}))), (QStringList{QStringLiteral("Невозможно удалить заказ!"), reason}));
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order` WHERE deleted_at IS NULL"), 2);
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(f->env.currentOrder.get().uuid, QStringLiteral("o-items"));
}

void TestOrderFlows::hardRemoveKeepsOtherOrdersJournal()
{
    f->holdShift(QStringLiteral("g1"));
    // Each kind of row exists for both o1 and o2, so a delete that reaches too far shows up.
    // Journal rows s1 to s4 belong to o1 and have is_sync 0, s5 to s7 belong to o2, and s8 belongs
    // to o1 but has is_sync 1.
    QVERIFY(f->exec({
        orderRow("o1", "1", 100),
        orderRow("o2", "2", 100),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, created_at, deleted_at) VALUES"
                       " ('r1', 'g1', 'o1', 'full', 100, NULL), ('r-ret', 'g1', 'o1', 'return', 100, NULL),"
                       " ('r2', 'g1', 'o2', 'full', 100, NULL)"),
        QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, created_at, deleted_at) VALUES"
                       " ('i1', 'r1', 100, 150), ('i-ret', 'r-ret', 100, NULL), ('i2', 'r2', 100, NULL)"),
        QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, created_at) VALUES"
                       " ('m1', 'i1', 100), ('m2', 'i2', 100)"),
        QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, created_at, updated_at) VALUES ('b1', 'o1', 'c', 'u')"),
        QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES"
                       " ('s1', 'o1', 'order', '{}', 0), ('s2', 'r1', 'receipt', '{}', 0),"
                       " ('s3', 'i1', 'receipt_item', '{}', 0), ('s4', 'm1', 'receipt_item_recipe_change', '{}', 0),"
                       " ('s5', 'o2', 'order', '{}', 0), ('s6', 'r2', 'receipt', '{}', 0), ('s7', 'i2', 'receipt_item', '{}', 0),"
                       " ('s8', 'o1', 'order', '{}', 1)"),
    }));
    // The remove rule refuses an order with live items in a full receipt: o1's only full item is deleted.
    Order current;
    current.uuid = QStringLiteral("o1");
    f->env.currentOrder.set(current);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run(QStringLiteral("hard_remove_order"), args({{"order_uuid", "o1"}}))), QStringList());

    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt WHERE order_uuid = 'o1'"), 0);
    // Both items of o1 are gone, the soft-deleted i1 and the live i-ret of the return receipt; i2
    // remains. A live item in a return receipt therefore does not block the removal.
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_recipe_change"), 1);
    // The booking row stays even though its order no longer exists, so code that reads bookings
    // has to cope with a missing order.
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking"), 1);
    // Journal rows of o1 with is_sync 0 go, because they describe rows that no longer exist. s8
    // stays since its is_sync is 1, and the rows of o2 are left alone.
    QCOMPARE(f->strings("SELECT uuid FROM sync ORDER BY id"), (QStringList{"s5", "s6", "s7", "s8"}));
    QVERIFY(f->env.currentOrder.get().uuid.isEmpty());
    QCOMPARE(tables.size(), 1);
    // The model ends with three rows, matching s5, s6 and s7; s8 is in the table but does not
    // count here.
    QCOMPARE(f->env.syncModel->rowCount(), 3);
}

void TestOrderFlows::hardRemoveFailureAtThirdDeleteChangesNothing()
{
    f->holdShift(QStringLiteral("g1"));
    // The trigger blocks only deletes from receipt, while the rows hanging on it can be deleted
    // freely. Whatever the flow removed before reaching the receipt must therefore come back with
    // the rollback, as the counts below check table by table.
    QVERIFY(f->exec({
        orderRow("o1", "1", 100),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, created_at) VALUES ('r1', 'g1', 'o1', 'full', 100)"),
        QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, created_at, deleted_at) VALUES ('i1', 'r1', 100, 150)"),
        QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, created_at) VALUES ('m1', 'i1', 100)"),
        QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('s1', 'o1', 'order', '{}', 0)"),
        QStringLiteral("CREATE TRIGGER keep_receipts BEFORE DELETE ON receipt BEGIN SELECT RAISE(ABORT, 'receipts kept'); END"),
    }));
    Order current;
    current.uuid = QStringLiteral("o1");
    f->env.currentOrder.set(current);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    const FlowResult result = f->run(QStringLiteral("hard_remove_order"), args({{"order_uuid", "o1"}}));

    QVERIFY(result.isFailure());
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    // The answer must not blame a locked database, because a refusal by a trigger will not pass by
    // waiting and trying again.
    QVERIFY(!texts(result).join(' ').contains(QStringLiteral("locked")));
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_recipe_change"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 1);
    // The current order is emptied only after a removal that succeeded; here it still points to an
    // order that exists.
    QCOMPARE(f->env.currentOrder.get().uuid, QStringLiteral("o1"));
    QCOMPARE(tables.size(), 0);
}

// --- open_order_booking_flow ------------------------------------------------------------------

void TestOrderFlows::openBookingOrder()
{
    f->holdShift(QStringLiteral("g1"));
    // The earlier order has number 4, so the booking's order must get 5. Of the booking's links,
    // l0 is deleted, which leaves t1 as the first live table and t2 as the one passed over.
    QVERIFY(f->exec({
        orderRow("o-prev", "4", 100),
        // The booking's order as the booking flow leaves it: no shift, number or table.
        QStringLiteral("INSERT INTO `order` (uuid, status, created_at, updated_at) VALUES ('ob', 'new', 200, 200)"),
        QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, created_at, updated_at) VALUES ('b1', 'ob', 'c', 'u')"),
        QStringLiteral("INSERT INTO table_booking_to_table (uuid, table_booking_uuid, table_uuid, created_at, updated_at,"
                       " deleted_at) VALUES ('l0', 'b1', 't0', 'c', 'u', 'gone'), ('l1', 'b1', 't1', 'c', 'u', NULL),"
                       " ('l2', 'b1', 't2', 'c', 'u', NULL)"),
    }));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run(QStringLiteral("open_order_booking_flow"), args({{"uuid", "b1"}}))), QStringList());
    // The order gets the shift, the next number and the first live table in one write, while
    // updated_at stays at 200. A NULL in one of the four columns would make the joined text NULL
    // and fail the check.
    QCOMPARE(f->value("SELECT shift_uuid || '/' || number || '/' || table_uuid || '/' || updated_at FROM `order`"
                      " WHERE uuid = 'ob'")
                 .toString(),
             QStringLiteral("g1/5/t1/200"));
    const QJsonObject body = f->journal(QStringLiteral("order")).value(0);
    QCOMPARE(body.value("number").toString(), QStringLiteral("5"));
    QCOMPARE(body.value("table_uuid").toString(), QStringLiteral("t1"));
    // The status was not changed, so it must not travel in the journal body.
    QVERIFY(!body.contains("status"));
    QCOMPARE(tables.size(), 1);

    // Confirmed again: the working order keeps its number and nothing is written.
    QCOMPARE(texts(f->run(QStringLiteral("open_order_booking_flow"), args({{"uuid", "b1"}}))), QStringList());
    QCOMPARE(f->value("SELECT number FROM `order` WHERE uuid = 'ob'").toString(), QStringLiteral("5"));
    // The single journal row is the one from the first confirmation. Numbering again would have
    // given 6 and added a second row.
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 1);
}

void TestOrderFlows::openBookingRefusals_data()
{
    // Each row has one fault only. The first three hold a shift, so the uuid or the missing order
    // must be the cause; the last names a valid booking, so the missing shift must be.
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("shiftHeld");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty uuid") << "" << true << "Не найден заказ";
    QTest::newRow("no such booking") << "nope" << true << "Не найден заказ";
    // This booking exists but points to an order that does not, and it gets the same reason as an
    // unknown booking.
    QTest::newRow("booking without its order") << "b-orphan" << true << "Не найден заказ";
    QTest::newRow("no general shift") << "b1" << false << "Общая смена еще не открыта";
}

void TestOrderFlows::openBookingRefusals()
{
    QFETCH(QString, uuid);
    QFETCH(bool, shiftHeld);
    QFETCH(QString, reason);
    if (shiftHeld)
        f->holdShift(QStringLiteral("g1"));
    QVERIFY(f->exec({
        QStringLiteral("INSERT INTO `order` (uuid, status, created_at, updated_at) VALUES ('ob', 'new', 200, 200)"),
        QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, created_at, updated_at) VALUES"
                       " ('b1', 'ob', 'c', 'u'), ('b-orphan', 'gone', 'c', 'u')"),
    }));

    QCOMPARE(texts(f->run(QStringLiteral("open_order_booking_flow"), args({{"uuid", uuid}}))),
             (QStringList{QStringLiteral("Не удалось подтвердить бронирование"), reason}));
    // The valid booking's order is checked in each row: it must still have no number, so a refusal
    // uses up none.
    QVERIFY(f->value("SELECT number FROM `order` WHERE uuid = 'ob'").isNull());
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
}

// Builds a main with a QCoreApplication and no GUI, which is enough for the event delivery the
// fixture relies on. The moc output is included below because the Q_OBJECT class is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(TestOrderFlows)
#include "tst_orderflows.moc"

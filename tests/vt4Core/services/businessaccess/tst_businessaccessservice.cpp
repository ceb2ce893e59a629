/*
 * Checks the rules that decide whether a till action is allowed, and the message a refusal
 * carries. init() migrates a temporary database and commits a fixture of orders, receipts, items
 * and clients; arrange() then puts shifts, terminal role and current order into the environment.
 * Most cases ask through askOnPool(), which runs can() on a pool thread inside a transaction that
 * is rolled back afterwards. Others go through the two slots that QML uses, which take the
 * action's name. An empty message stands for "allowed" throughout, so the data tables hold just
 * the expected text.
 */
#include "appenv.h"
#include "entities/receiptitem.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonObject>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using Action = BusinessAccessService::Action;

namespace {

// The general shift "g" was opened at T.
constexpr qint64 T = 1700000000;

// Shifts by name, as the environment would hold them: "g", "g2", "g3" open at T, "gc" closed,
// "" none. The rows that name them live in the fixture below.
Shift generalShift(const QString &uuid)
{
    // The default Shift, returned for an empty name, stands for "no shift". Only "gc" gets a
    // closing time; for other names closed_at stays 0, which means open.
    Shift shift;
    if (uuid.isEmpty())
        return shift;
    shift.uuid = uuid;
    shift.type = Shift::GENERAL_TYPE;
    shift.created_at = uuid == QLatin1String("gc") ? 1000 : T;
    shift.closed_at = uuid == QLatin1String("gc") ? 2000 : 0;
    return shift;
}

// A closed personal shift is represented by a default Shift, the same way as a missing general
// one.
Shift personalShift(bool open)
{
    Shift shift;
    if (open) {
        shift.uuid = QStringLiteral("p");
        shift.type = Shift::PERSONAL_TYPE;
        shift.created_at = T + 10;
    }
    return shift;
}

// Shift g: orders "12" and "7" with unpaid receipts (both also unpaid orders).
// Shift g2: unpaid order "20" whose only receipt is paid. Shift g3: nothing unpaid.
// Orders of the order rules (their shift does not matter to those rules):
//   oPaid paid; oEmpty no receipt; oItem one live item on its full receipt; oReturn an item on
//   a return receipt only; oPrinted a printed receipt before a paid one; oPart a paid receipt;
//   oCorr a receipt waiting for correction; oCorrPaid the same, paid; oPre pre-check printed;
//   oPay an unpaid receipt rpA and a paid one rpB; oAllPaid only a paid receipt.
// Items: iDisc (discount 50), iNoDisc (none), iGone (discount 50, deleted).
// Clients: c1 Ann Lee, c2 Bob Ray without phone, email or card, c3 deleted.
const QStringList kFixture = {
    QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, is_paid, is_printed_predcheck) VALUES"
                   " ('o12', 'g', '12', 0, 0), ('o7', 'g', '7', 0, 0),"
                   " ('o20', 'g2', '20', 0, 0), ('o21', 'g2', '21', 1, 0), ('o30', 'g3', '30', 1, 0),"
                   " ('oPaid', 'x', '40', 1, 0), ('oEmpty', 'x', '41', 0, 0), ('oItem', 'x', '42', 0, 0),"
                   " ('oReturn', 'x', '43', 0, 0), ('oPrinted', 'x', '44', 0, 0), ('oPart', 'x', '45', 0, 0),"
                   " ('oCorr', 'x', '46', 0, 0), ('oCorrPaid', 'x', '47', 0, 0), ('oPre', 'x', '48', 0, 1),"
                   " ('oPay', 'x', '49', 0, 0), ('oAllPaid', 'x', '50', 0, 0)"),
    QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, is_printed, is_paid,"
                   " waiting_correction, discount_base_percent, discount_base_sum) VALUES"
                   " ('r12', 'g', 'o12', 'full', 0, 0, 0, 0, 0), ('r7', 'g', 'o7', 'full', 0, 0, 0, 0, 0),"
                   " ('r20', 'g2', 'o20', 'full', 1, 1, 0, 0, 0), ('r30', 'g3', 'o30', 'full', 1, 1, 0, 0, 0),"
                   " ('rItem', 'x', 'oItem', 'full', 0, 0, 0, 0, 0),"
                   " ('rRet', 'x', 'oReturn', 'return', 0, 0, 0, 0, 0),"
                   " ('rPr1', 'x', 'oPrinted', 'full', 1, 0, 0, 0, 0), ('rPr2', 'x', 'oPrinted', 'full', 0, 1, 0, 0, 0),"
                   " ('rPart', 'x', 'oPart', 'full', 0, 1, 0, 0, 0),"
                   " ('rCorr', 'x', 'oCorr', 'full', 0, 0, 1, 0, 0),"
                   " ('rCorrPaid', 'x', 'oCorrPaid', 'full', 0, 1, 1, 0, 0),"
                   " ('rpA', 'x', 'oPay', 'full', 0, 0, 0, 0, 0), ('rpB', 'x', 'oPay', 'full', 1, 1, 0, 0, 0),"
                   " ('rAll', 'x', 'oAllPaid', 'full', 1, 1, 0, 0, 0)"),
    QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, quantity, discount_amount, deleted_at) VALUES"
                   " ('iLive', 'rItem', 1, 0, NULL), ('iRet', 'rRet', 1, 0, NULL),"
                   " ('iDisc', 'rpA', 1, 50, NULL), ('iNoDisc', 'rpA', 1, 0, NULL), ('iGone', 'rpA', 1, 50, 5)"),
    QStringLiteral("INSERT INTO client (uuid, is_active, is_male, firstname, lastname, date_birth, phone_number,"
                   " email, card_number, deleted_at) VALUES"
                   " ('c1', 1, 0, 'Ann', 'Lee', '1990-01-01', '+79001', 'Ann@Mail.RU', '111', NULL),"
                   " ('c2', 1, 1, 'Bob', 'Ray', '', '', '', '', NULL),"
                   " ('c3', 1, 1, 'Cid', 'Fox', '', '+79003', 'cid@x.ru', '333', 7)"),
};

// Expected both for action numbers outside the known range and for names that match no action.
const QString kUnknown = QStringLiteral("Неизвестное действие");

// The name strings of the actions, by number (11 has none).
const QStringList kNames = {
    "open_shift", "close_shift", "create_transaction", "open_personal_shift", "close_personal_shift",
    "remove_order", "edit_order", "printed_predcheck", "edit_after_correction", "create_order", "pay_order",
    QString(), "undo_discount_receipt", "undo_discount_item", "need_deleted_reason_for_receipt_item",
    "apply_ready_discount",
};

// A marked receipt line with its four check statuses.
QString itemRow(const QString &uuid, const QString &receipt, const QString &markcode, const QString &rr,
                const QString &lm, const QString &oism)
{
    // This arg() overload fills all six markers in one pass, so a percent sign in a value is not
    // expanded again. The values go into the SQL as they are and must not contain a single quote.
    return QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, markcode, rr_status, lmchz_status,"
                          " oism_status) VALUES ('%1', '%2', '%3', '%4', '%5', '%6')")
        .arg(uuid, receipt, markcode, rr, lm, oism);
}

} // namespace

class TstBusinessAccessService : public QObject
{
    Q_OBJECT

private:
    // The environment, the facade and the service of one case.
    struct Point
    {
        // The declaration order matters: the facade takes a pointer to the environment and the
        // service takes pointers to both, and members are destroyed in reverse order.
        AppEnv env;
        LogicService logic{&env};
        BusinessAccessService service{&env, &logic};
    };

    // Replaced in init() and released in cleanup(), so changes committed by one case cannot reach
    // the next.
    std::unique_ptr<TempDatabase> m_db;

    // Sets the environment as the case needs it; the current order is the stored row.
    static void arrange(Point &point, const QString &general, bool personal, bool master, const QString &current)
    {
        point.env.generalShift.set(generalShift(general));
        point.env.personalShift.set(personalShift(personal));
        // A stored configuration without is_master counts as the main terminal.
        point.env.terminalConfig.set(master ? TermianlConfig(QJsonObject{})
                                            : TermianlConfig(QJsonObject{{"is_master", false}}));
        // The row is read here, before a case's setup statements run. Changes that a setup makes
        // to the order row would not show up in this copy.
        point.env.currentOrder.set(storedOrder(current));
    }

    static Order storedOrder(const QString &uuid)
    {
        // An empty uuid yields a default Order, which the rules take as "no current order".
        if (uuid.isEmpty())
            return Order();
        // Looking an order up by uuid gets by without an environment, hence the null pointer.
        QFuture<Order> read = LogicService(nullptr).order(uuid).order();
        // QVERIFY ends a function with a bare return, which does not compile where a value is
        // returned. Helpers that return something therefore abort through qFatal().
        if (!waitForFuture(read))
            qFatal("order read did not finish");
        return read.result();
    }

    // Asks as a flow does: on a pool thread inside its open transaction, after `setup` ran in
    // that transaction. The transaction is then rolled back, so each case starts from the fixture.
    static AccessAnswer askOnPool(const Point &point, int action, const QVariant &value,
                                  const QStringList &setup = {})
    {
        // The point is captured by reference, which holds because this function waits for the task
        // before it returns. The other arguments are copied into the task.
        QFuture<AccessAnswer> asked = QtConcurrent::run([&point, action, value, setup] {
            SqlTransaction transaction;
            // The setup statements run on this thread's connection, the one on which the
            // transaction is open, so the rule sees them although they are not committed.
            const QSqlDatabase db = ThreadStorage::instance()->database();
            for (const QString &sql : setup)
                AsyncSQLQuery::execOn(db, sql);
            // The action arrives as a plain int and is cast here, which lets a case pass numbers
            // that are no action, such as -1 and 16.
            return point.service.can(Action(action), value);
        });
        if (!waitForFuture(asked))
            qFatal("the rule did not answer");
        // result() rethrows on the calling thread what the task threw; failedRead() relies on this
        // to catch the DBException.
        return asked.result();
    }

    // The slot as QML calls it: every call of the callback, as seen by the script.
    static QVariantList askByName(Point &point, const QString &name)
    {
        // The script callback appends its argument to an array, so a case can check the number of
        // calls as well as the answer. The array is read as soon as can() returns, so the callback
        // must have run by then.
        QJSEngine engine;
        engine.globalObject().setProperty(QStringLiteral("calls"), engine.newArray());
        const QJSValue cb = engine.evaluate(QStringLiteral("(function (answer) { calls.push(answer); })"));
        point.service.can(name, cb);
        return engine.globalObject().property(QStringLiteral("calls")).toVariant().toList();
    }

    static void compareAnswer(const AccessAnswer &answer, const QString &expected)
    {
        // The message is compared first, so that a failure prints the text that came back. Both
        // checks together state the rule that an answer is allowed exactly when its message is
        // empty.
        QCOMPARE(answer.message, expected);
        QCOMPARE(answer.allowed, expected.isEmpty());
    }

    // Both QML slots give the same answer as the pool for an action asked without argument.
    static void compareSlots(Point &point, int action, const QString &expected)
    {
        // The action must have a name, so 11 does not fit here. The caller passes actions without
        // an argument, which in its table lie between 0 and 9.
        const QVariantList calls = askByName(point, kNames.at(action));
        QCOMPARE(calls.size(), 1);
        // The callback's value reads as "what stands in the way": false when the action is
        // allowed, the message when it is not. accessTo() is the other way round and returns true
        // for allowed.
        QCOMPARE(calls.first(), expected.isEmpty() ? QVariant(false) : QVariant(expected));
        QCOMPARE(point.service.accessTo(kNames.at(action)), expected.isEmpty());
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        // Migration and fixture share one transaction. The commit at the end is needed because
        // pool threads read through connections of their own and see committed rows only.
        QVERIFY(m_db->db().transaction());
        QVERIFY(CumulativeMigration().up(m_db->db()));
        QVERIFY(m_db->execAll(kFixture));
        QVERIFY(m_db->db().commit());
    }

    void cleanup() { m_db.reset(); }

    void shiftAndOrderRules_data()
    {
        QTest::addColumn<QString>("general");
        QTest::addColumn<bool>("personal");
        QTest::addColumn<bool>("master");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("action");
        QTest::addColumn<QVariant>("arg");
        QTest::addColumn<QString>("expected");

        // An invalid QVariant means that the action is asked without an argument. The test
        // function also uses it to decide whether the QML slots can be compared.
        const QVariant none;
        // Builds the argument of action 2: the time of the transaction and whether it is fiscal.
        const auto at = [](qint64 processedAt, bool fiscal) {
            return QVariant(QJsonObject{{"processed_at", processedAt}, {"is_fiscal", fiscal}});
        };
        const QString notMasterOpen = QStringLiteral("Открывать смену можно только на главном терминале");
        const QString notMasterClose = QStringLiteral("Закрывать смену можно только на главном терминале");
        const QString notOpen = QStringLiteral("Общая смена еще не открыта");
        const QString closed = QStringLiteral("Смена закрыта");
        const QString printed = QStringLiteral("В заказе чек ожидает подтверждения");
        const QString partPaid = QStringLiteral("Заказ частично оплачен");
        const QString paid = QStringLiteral("Заказ оплачен");

        // 0: open the general shift
        QTest::newRow("open/not main, no shift") << "" << false << false << "" << 0 << none << notMasterOpen;
        // Shift g is open already, yet the message is about the terminal: the terminal role is
        // checked before the shift.
        QTest::newRow("open/not main, open shift") << "g" << false << false << "" << 0 << none << notMasterOpen;
        QTest::newRow("open/already open") << "g" << false << true << "" << 0 << none << "Общая смена уже открыта";
        // A closed shift left in the environment does not count as open.
        QTest::newRow("open/after a closed one") << "gc" << false << true << "" << 0 << none << "";
        QTest::newRow("open/no shift") << "" << false << true << "" << 0 << none << "";
        // 1: close the general shift
        QTest::newRow("close/not main") << "g3" << false << false << "" << 1 << none << notMasterClose;
        // Shift g has unpaid receipts and unpaid orders, and the receipts are reported. The
        // numbers are sorted as numbers: the fixture inserts 12 first, and as text "12" would also
        // come before "7".
        QTest::newRow("close/unpaid receipts first")
            << "g" << false << true << "" << 1 << none << "Не оплачены чеки в заказах: 7, 12";
        // The only receipt of order 20 is paid, so the receipt check passes and the order itself
        // is reported. Order 21 of the same shift is paid and not named.
        QTest::newRow("close/unpaid orders") << "g2" << false << true << "" << 1 << none << "Не закрыты заказы: 20";
        QTest::newRow("close/all paid") << "g3" << false << true << "" << 1 << none << "";
        // Without a shift there is nothing unpaid to find, so closing is not refused.
        QTest::newRow("close/no shift") << "" << false << true << "" << 1 << none << "";
        // 2: cash transaction, window [T, T + 86400]
        QTest::newRow("tx/fiscal, not main, no shift")
            << "" << false << false << "" << 2 << at(T, true)
            << "Проводить фискальные транзакции можно только на главном терминале";
        // The main terminal is required for fiscal transactions only.
        QTest::newRow("tx/not fiscal, not main") << "g" << false << false << "" << 2 << at(T, false) << "";
        QTest::newRow("tx/no shift") << "" << false << true << "" << 2 << at(T, false) << notOpen;
        // The time 1500 lies between the opening (1000) and the closing (2000) of shift gc, so the
        // refusal comes from the closed state and not from the time window.
        QTest::newRow("tx/closed shift") << "gc" << false << true << "" << 2 << at(1500, false) << notOpen;
        // One second before the opening is refused, while T itself is accepted by the next row.
        QTest::newRow("tx/before opening")
            << "g" << false << true << "" << 2 << at(T - 1, true) << "Нельзя провести транзакцию раньше открытия смены";
        QTest::newRow("tx/at opening") << "g" << false << true << "" << 2 << at(T, true) << "";
        // The far end belongs to the window as well: 1700000000 + 86400 = 1700086400 passes, and
        // one second more is refused in the next row.
        QTest::newRow("tx/at 24 hours") << "g" << false << true << "" << 2 << at(T + 86400, true) << "";
        QTest::newRow("tx/past 24 hours") << "g" << false << true << "" << 2 << at(T + 86401, true)
                                          << "Смена превысила 24 часа. Транзакция невозможна.";
        // Without an argument the time reads as 0, which lies before T, so the message is the one
        // for a transaction that is too early.
        QTest::newRow("tx/no time") << "g" << false << true << "" << 2 << none
                                    << "Нельзя провести транзакцию раньше открытия смены";
        // The largest 64-bit time must be refused as too late. A rule that added something to it
        // would overflow and could land on the wrong side of the window.
        QTest::newRow("tx/extreme time") << "g" << false << true << "" << 2
                                         << at(std::numeric_limits<qint64>::max(), false)
                                         << "Смена превысила 24 часа. Транзакция невозможна.";
        // 3, 4: personal shift
        QTest::newRow("open personal/no general, personal open")
            << "" << true << true << "" << 3 << none << notOpen;
        // With the general shift open, the personal one is looked at. The row before this one has
        // a personal shift open too, but fails earlier because the general shift is missing.
        QTest::newRow("open personal/already open") << "g" << true << true << "" << 3 << none << "Личная смена уже открыта";
        QTest::newRow("open personal/allowed") << "g" << false << true << "" << 3 << none << "";
        // Closing a personal shift does not depend on a general shift.
        QTest::newRow("close personal/open") << "" << true << true << "" << 4 << none << "";
        QTest::newRow("close personal/none") << "g" << false << true << "" << 4 << none << "Личная смена еще не открыта";
        // 5: remove an order (always the stored row)
        QTest::newRow("remove/shift closed first") << "gc" << false << true << "" << 5 << QVariant("nope") << closed;
        // The same unknown uuid as in the row before, but with an open shift. Together they show
        // that a closed shift is reported before the order is looked up.
        QTest::newRow("remove/no such order") << "g" << false << true << "" << 5 << QVariant("nope") << "Невалидный заказ";
        // The current order oEmpty could be removed, but removal does not fall back to it: without
        // a uuid the order is invalid.
        QTest::newRow("remove/no uuid") << "g" << false << true << "oEmpty" << 5 << none << "Невалидный заказ";
        QTest::newRow("remove/paid") << "g" << false << true << "" << 5 << QVariant("oPaid") << paid;
        QTest::newRow("remove/items left") << "g" << false << true << "" << 5 << QVariant("oItem")
                                           << "Сначала удалите позиции из заказа";
        // Item iRet hangs on a return receipt. Items on full receipts are the ones that block
        // removal, as oItem shows.
        QTest::newRow("remove/return items only") << "g" << false << true << "" << 5 << QVariant("oReturn") << "";
        // Order oPrinted has a printed unpaid receipt followed by a paid one. The printed receipt
        // decides the message, not the partial payment.
        QTest::newRow("remove/first receipt printed") << "g" << false << true << "" << 5 << QVariant("oPrinted") << printed;
        QTest::newRow("remove/part paid") << "g" << false << true << "" << 5 << QVariant("oPart") << partPaid;
        // A missing shift is not the same as a closed one: it does not stop the removal of an
        // empty order.
        QTest::newRow("remove/empty order, no shift") << "" << false << true << "" << 5 << QVariant("oEmpty") << "";
        // 6: edit an order (empty argument: the current order)
        QTest::newRow("edit/shift closed") << "gc" << false << true << "oEmpty" << 6 << none << closed;
        // Editing accepts a missing order, where removal calls it invalid. The unknown uuid at the
        // end of this group is accepted for the same reason.
        QTest::newRow("edit/no current order") << "g" << false << true << "" << 6 << none << "";
        QTest::newRow("edit/current part paid") << "g" << false << true << "oPart" << 6 << none << partPaid;
        // A uuid in the argument takes precedence over the current order: oEmpty alone could be
        // edited, but oPaid is what is asked about.
        QTest::newRow("edit/other order paid") << "g" << false << true << "oEmpty" << 6 << QVariant("oPaid") << paid;
        // Order oItem cannot be removed because of its item, yet it can be edited.
        QTest::newRow("edit/items are fine") << "g" << false << true << "" << 6 << QVariant("oItem") << "";
        QTest::newRow("edit/printed") << "g" << false << true << "oEmpty" << 6 << QVariant("oPrinted") << printed;
        QTest::newRow("edit/unknown order") << "g" << false << true << "" << 6 << QVariant("nope") << "";
        // 7: pre-check
        QTest::newRow("predcheck/current printed") << "" << false << true << "oPre" << 7 << none << "Предчек распечатан";
        QTest::newRow("predcheck/other printed") << "" << false << true << "oEmpty" << 7 << QVariant("oPre")
                                                 << "Предчек распечатан";
        // The reverse of the row before: the current order has its pre-check printed, the named
        // one has not, and the named one decides.
        QTest::newRow("predcheck/not printed") << "" << false << true << "oPre" << 7 << QVariant("oEmpty") << "";
        // 8: edit after correction
        QTest::newRow("correction/current waits") << "" << false << true << "oCorr" << 8 << none
                                                  << "В заказе чек ожидает коррекции";
        // The receipt of oCorrPaid still waits for correction, but it is paid, and a paid receipt
        // does not block.
        QTest::newRow("correction/paid does not block") << "" << false << true << "" << 8 << QVariant("oCorrPaid") << "";
        QTest::newRow("correction/none") << "" << false << true << "" << 8 << QVariant("oPart") << "";
        // 9: create an order
        QTest::newRow("create/shift closed") << "gc" << false << true << "" << 9 << none << closed;
        // A missing and a closed shift are both refused, with different messages.
        QTest::newRow("create/no shift") << "" << false << true << "" << 9 << none << notOpen;
        // Creating an order does not need the main terminal.
        QTest::newRow("create/open shift") << "g" << false << false << "" << 9 << none << "";
    }

    void shiftAndOrderRules()
    {
        QFETCH(QString, general);
        QFETCH(bool, personal);
        QFETCH(bool, master);
        QFETCH(QString, current);
        QFETCH(int, action);
        QFETCH(QVariant, arg);
        QFETCH(QString, expected);

        // A new environment and service for each row, so no state carries over between rows.
        Point point;
        arrange(point, general, personal, master, current);
        compareAnswer(askOnPool(point, action, arg), expected);
        // The slots take just a name, so they can be compared only where no argument was given.
        // They run on the main thread, outside the transaction used above, and read the committed
        // fixture.
        if (!arg.isValid())
            compareSlots(point, action, expected);
    }

    void orderInQuestionIsTheEnvironmentsCopy()
    {
        // The environment still holds oPre as not printed; naming it (or nothing) trusts that
        // copy, while another uuid is read from the database.
        Point point;
        // Starts without a current order; the next lines put in a copy that differs from the
        // stored row.
        arrange(point, "g", false, true, QString());
        // The flag is cleared in the copy alone, while the database still says printed. The answer
        // therefore reveals which of the two was used.
        Order stale = storedOrder("oPre");
        stale.is_printed_predcheck = false;
        point.env.currentOrder.set(stale);

        compareAnswer(askOnPool(point, 7, QVariant()), QString());
        // Naming the uuid of the current order leads to the same copy as naming nothing, so the
        // rule still sees "not printed".
        compareAnswer(askOnPool(point, 7, QVariant("oPre")), QString());
        // With oEmpty as the current order, oPre is no longer the environment's copy. It is read
        // from the database, where the pre-check is printed.
        point.env.currentOrder.set(storedOrder("oEmpty"));
        compareAnswer(askOnPool(point, 7, QVariant("oPre")), "Предчек распечатан");
    }

    void rulesSeeTheCallersTransaction()
    {
        // A receipt written inside the flow's transaction, not yet committed, counts.
        Point point;
        // Shift g3 has nothing unpaid in the fixture, so a refusal can only come from the row
        // added below.
        arrange(point, "g3", false, true, QString());
        // The setup adds the unpaid order 31 inside the transaction that the rule runs in, and the
        // rule reports it before any commit.
        compareAnswer(askOnPool(point, 1, QVariant(),
                                {"INSERT INTO `order` (uuid, shift_uuid, number, is_paid) VALUES ('o31', 'g3', '31', 0)"}),
                      "Не закрыты заказы: 31");
        // The same question again, now without the setup: it is allowed, which shows that the
        // added order was rolled back.
        compareAnswer(askOnPool(point, 1, QVariant()), QString());
    }

    void markingVerdict_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("markcode");
        QTest::addColumn<QStringList>("statuses"); // rr, lmchz, oism, tspiot
        QTest::addColumn<QString>("reason");       // empty: the item passes

        const QString blocked = QStringLiteral("есть заблокированные товары");
        const QString pending = QStringLiteral("есть товары ожидающие проверку");
        const QString notPassed = QStringLiteral("есть товары не прошедшие проверку");
        const QString unknown = QStringLiteral("неизвестный статус");
        // The three main statuses in a fixed order; the fourth, tspiot, is left empty unless a row
        // needs it.
        const auto s = [](const char *rr, const char *lm, const char *oism, const char *ts = "") {
            return QStringList{rr, lm, oism, ts};
        };

        // An item without a markcode passes before the mode or a status counts: the mode is
        // unknown here and all four statuses are blocked.
        QTest::newRow("no markcode, unknown mode, blocked") << "odd" << "" << s("blocked", "blocked", "blocked", "blocked") << "";
        // Mode "none" lets a marked item pass whatever its statuses say.
        QTest::newRow("none, blocked") << "none" << "M" << s("blocked", "pending", "error", "blocked") << "";
        // A blocked rr status and a pending lmchz status meet here, and blocked is the reason
        // reported.
        QTest::newRow("blocked before pending") << "basic" << "M" << s("blocked", "pending", "success") << blocked;
        QTest::newRow("tspiot blocked") << "strict" << "M" << s("error", "success", "success", "blocked") << blocked;
        // The same three statuses pass further down with an empty tspiot status. A pending one
        // changes nothing, unlike pending in oism or lmchz.
        QTest::newRow("tspiot pending decides nothing") << "strict" << "M" << s("error", "success", "success", "pending") << "";
        QTest::newRow("oism pending") << "basic" << "M" << s("success", "success", "pending") << pending;
        QTest::newRow("lmchz pending") << "strict" << "M" << s("success", "pending", "success") << pending;

        // When rr is cancel, an lmchz status of blocked, error or cancel means "not passed" in
        // strict mode, and oism makes no difference in these rows.
        QTest::newRow("strict cancel/blocked") << "strict" << "M" << s("cancel", "blocked", "decision") << notPassed;
        QTest::newRow("strict cancel/error") << "strict" << "M" << s("cancel", "error", "success") << notPassed;
        QTest::newRow("strict cancel/cancel") << "strict" << "M" << s("cancel", "cancel", "decision") << notPassed;
        QTest::newRow("strict error/cancel/success") << "strict" << "M" << s("error", "cancel", "success") << notPassed;
        // One failed check out of three does not refuse the item in strict mode, as long as the
        // other two succeeded.
        QTest::newRow("strict error/success/success") << "strict" << "M" << s("error", "success", "success") << "";
        QTest::newRow("strict cancel/success/success") << "strict" << "M" << s("cancel", "success", "success") << "";
        QTest::newRow("strict success/cancel/success") << "strict" << "M" << s("success", "cancel", "success") << "";
        // The statuses of a passing row with oism changed from success to decision: in strict mode
        // this turns the pass into "blocked".
        QTest::newRow("strict error/success/decision") << "strict" << "M" << s("error", "success", "decision") << blocked;
        QTest::newRow("strict success/cancel/decision") << "strict" << "M" << s("success", "cancel", "decision") << blocked;
        // In strict mode a combination that matches no rule ends as "unknown status", and three
        // successes are such a combination. Basic mode lets the same item pass.
        QTest::newRow("strict all success") << "strict" << "M" << s("success", "success", "success") << unknown;
        QTest::newRow("strict error/cancel/decision") << "strict" << "M" << s("error", "cancel", "decision") << unknown;
        QTest::newRow("strict empty statuses") << "strict" << "M" << s("", "", "") << unknown;

        // A blocked lmchz status gives "not passed", whereas a blocked rr or tspiot status gives
        // "blocked".
        QTest::newRow("basic lmchz blocked") << "basic" << "M" << s("success", "blocked", "success") << notPassed;
        QTest::newRow("basic lmchz error") << "basic" << "M" << s("cancel", "error", "decision") << notPassed;
        QTest::newRow("basic error/cancel/success") << "basic" << "M" << s("error", "cancel", "success") << notPassed;
        // In basic mode a combination without a rule passes. The same statuses are an unknown
        // status in strict mode.
        QTest::newRow("basic error/cancel/decision") << "basic" << "M" << s("error", "cancel", "decision") << "";
        QTest::newRow("basic all success") << "basic" << "M" << s("success", "success", "success") << "";
        QTest::newRow("basic empty statuses") << "basic" << "M" << s("", "", "") << "";

        // An empty mode is not treated like "none": a marked item is refused as unknown, even with
        // three successes.
        QTest::newRow("empty mode") << "" << "M" << s("success", "success", "success") << unknown;
        QTest::newRow("mode case matters") << "Basic" << "M" << s("success", "success", "success") << unknown;
        QTest::newRow("empty mode, no markcode") << "" << "" << s("success", "success", "success") << "";
    }

    void markingVerdict()
    {
        QFETCH(QString, mode);
        QFETCH(QString, markcode);
        QFETCH(QStringList, statuses);
        QFETCH(QString, reason);

        // The verdict depends on the item and the mode passed in, so the item is built in memory
        // and arrange() is not called.
        ReceiptItem item;
        item.markcode = markcode;
        item.rr_status = statuses.at(0);
        item.lmchz_status = statuses.at(1);
        item.oism_status = statuses.at(2);
        item.tspiot_status = statuses.at(3);
        Point point;
        const BusinessAccessService::MarkVerdict verdict = point.service.isSeccuseMarkcode(item, mode);
        // The verdict is a pair: whether the item passes, and the reason if it does not. The two
        // must agree.
        QCOMPARE(verdict.second, reason);
        QCOMPARE(verdict.first, reason.isEmpty());
    }

    void payOrder_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("expected");

        const QString paid = QStringLiteral("Заказ уже оплачен!");
        const QString failed = QStringLiteral("Маркировка не прошла проверку: ");
        const QString blocked = QStringLiteral("есть заблокированные товары");
        const QString pending = QStringLiteral("есть товары ожидающие проверку");

        // Item m2 has a blocked status but no markcode, so it does not count. The fixture items of
        // rpA pass for the same reason.
        QTest::newRow("all pass") << "oPay" << "basic"
                                  << QStringList{itemRow("m1", "rpA", "M1", "success", "success", "success"),
                                                 itemRow("m2", "rpA", "", "blocked", "", "")}
                                  << "";
        // Receipt rpB is already paid. Its blocked item is left out, although the order still has
        // the unpaid receipt rpA.
        QTest::newRow("paid receipt's items skipped")
            << "oPay" << "strict" << QStringList{itemRow("m1", "rpB", "M1", "blocked", "", "")} << "";
        QTest::newRow("one reason once")
            << "oPay" << "basic"
            << QStringList{itemRow("m1", "rpA", "M1", "blocked", "", ""), itemRow("m2", "rpA", "M2", "blocked", "", "")}
            << failed + blocked;
        // Three refused items but two different reasons: blocked appears twice among the items and
        // once in the message.
        QTest::newRow("two reasons")
            << "oPay" << "basic"
            << QStringList{itemRow("m1", "rpA", "M1", "blocked", "", ""), itemRow("m2", "rpA", "M2", "pending", "", ""),
                           itemRow("m3", "rpA", "M3", "blocked", "", "")}
            << failed + blocked + ", " + pending;
        QTest::newRow("mode none") << "oPay" << "none" << QStringList{itemRow("m1", "rpA", "M1", "blocked", "", "")} << "";
        // An empty mode, as before the settings are loaded, refuses a marked item instead of
        // skipping the check.
        QTest::newRow("mode not loaded")
            << "oPay" << "" << QStringList{itemRow("m1", "rpA", "M1", "success", "success", "success")}
            << failed + "неизвестный статус";
        // The blocked item is not mentioned: without an unpaid receipt the answer is "already
        // paid" before the marking is checked.
        QTest::newRow("already paid wins")
            << "oAllPaid" << "basic" << QStringList{itemRow("m1", "rAll", "M1", "blocked", "", "")} << paid;
        // What matters is whether an unpaid full receipt exists. An order with a return receipt
        // alone, or no order at all, therefore also counts as paid.
        QTest::newRow("no full receipt") << "oReturn" << "basic" << QStringList{} << paid;
        QTest::newRow("no current order") << "" << "basic" << QStringList{} << paid;
    }

    void payOrder()
    {
        QFETCH(QString, current);
        QFETCH(QString, mode);
        QFETCH(QStringList, items);
        QFETCH(QString, expected);

        Point point;
        arrange(point, "g", false, true, current);
        PointConfig config;
        config.check_markcode_mode = mode;
        point.env.pointConfig.set(config);

        // The marked items are written as setup, so they exist only inside the transaction in
        // which the rule is asked.
        const AccessAnswer answer = askOnPool(point, BusinessAccessService::PayOrder, QVariant(), items);
        // The distinct reasons may come in any order.
        const auto reasons = [](QString text) {
            // The text is taken by value because remove() changes it. An empty message splits into
            // one empty entry on both sides, and a message without the prefix is compared as it
            // stands.
            QStringList list = text.remove(QStringLiteral("Маркировка не прошла проверку: ")).split(", ");
            list.sort();
            return list;
        };
        QCOMPARE(answer.allowed, expected.isEmpty());
        // The helper above strips the prefix, so its presence has to be compared separately.
        QCOMPARE(answer.message.startsWith("Маркировка"), expected.startsWith("Маркировка"));
        QCOMPARE(reasons(answer.message), reasons(expected));
    }

    void createClient_data()
    {
        QTest::addColumn<QJsonObject>("client");
        QTest::addColumn<QString>("expected");

        const QString registered = QStringLiteral("Данный клиент зарегистрирован.\n");
        const QString phone = QStringLiteral("Данный номер телефона занят.\n");
        const QString email = QStringLiteral("Данный email занят.\n");
        const QString card = QStringLiteral("Данный номер карты занят.\n");

        // All data matches the stored client c1, but the uuid does too: a client does not conflict
        // with itself.
        QTest::newRow("edited under its own uuid")
            << QJsonObject{{"uuid", "c1"}, {"firstName", "Ann"}, {"lastName", "Lee"}, {"bornDate", "1990-01-01"},
                           {"phone", "+79001"}, {"email", "Ann@Mail.RU"}, {"cardNumber", "111"}}
            << "";
        // The conflicts are joined in a fixed order, one line each: names with birth date, phone,
        // email, card.
        QTest::newRow("names and phone")
            << QJsonObject{{"firstName", "Ann"}, {"lastName", "Lee"}, {"bornDate", "1990-01-01"}, {"phone", "+79001"}}
            << registered + phone;
        QTest::newRow("everything") << QJsonObject{{"firstName", "Ann"}, {"lastName", "Lee"}, {"bornDate", "1990-01-01"},
                                                   {"phone", "+79001"}, {"email", "ann@mail.ru"}, {"cardNumber", "111"}}
                                    << registered + phone + email + card;
        // Names are compared with case, unlike the email, so "ann" is a different person from
        // "Ann". The phone +7 is not taken.
        QTest::newRow("names differ in case") << QJsonObject{{"firstName", "ann"}, {"lastName", "Lee"},
                                                             {"bornDate", "1990-01-01"}, {"phone", "+7"}}
                                              << "";
        QTest::newRow("email in other case") << QJsonObject{{"phone", "+7"}, {"email", "ANN@mail.ru"}} << email;
        QTest::newRow("card") << QJsonObject{{"phone", "+7"}, {"cardNumber", "111"}} << card;
        // The names and the empty birth date match c2 and the phone matches c1. Only the phone is
        // reported, so the message describes one client and does not merge the conflicts of both.
        QTest::newRow("only the first conflicting client")
            << QJsonObject{{"firstName", "Bob"}, {"lastName", "Ray"}, {"bornDate", ""}, {"phone", "+79001"}} << phone;
        // The birth date is missing here, and c2 has an empty one stored: missing and empty
        // compare as equal.
        QTest::newRow("second client's names") << QJsonObject{{"firstName", "Bob"}, {"lastName", "Ray"}, {"phone", "+7"}}
                                               << registered;
        // Client c2 has an empty phone, email and card in the fixture. Empty values must not count
        // as a match, or a second client without a phone could not be created.
        QTest::newRow("empty phone, email and card") << QJsonObject{{"firstName", "New"}} << "";
        // Phone, email and card all belong to c3, which is deleted and so no longer holds them.
        QTest::newRow("deleted client") << QJsonObject{{"phone", "+79003"}, {"email", "cid@x.ru"}, {"cardNumber", "333"}}
                                        << "";
        // A JSON number does not convert to a string: toString() gives an empty text, which
        // conflicts with nothing, although 111 is a stored card number.
        QTest::newRow("members that are no strings") << QJsonObject{{"phone", 79001}, {"cardNumber", 111}} << "";
    }

    void createClient()
    {
        QFETCH(QJsonObject, client);
        QFETCH(QString, expected);

        Point point;
        // The action for creating a client has no name string, so it is asked by number on the
        // pool and not through the slots.
        compareAnswer(askOnPool(point, BusinessAccessService::CreateClient, QVariant(client)), expected);
    }

    void undoDiscount_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QVariant>("arg");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("expected");

        const QString noDiscount = QStringLiteral("Скидка отсутствует");
        const QString invalid = QStringLiteral("Невалидная позиция");
        // An order without receipts has no receipt that lacks a discount, so the action is
        // allowed.
        QTest::newRow("receipts/none") << 12 << "oEmpty" << QVariant() << QStringList{} << "";
        // A percentage alone counts as a discount, and so does a sum alone in the next row.
        QTest::newRow("receipts/percent")
            << 12 << "oItem" << QVariant() << QStringList{"UPDATE receipt SET discount_base_percent = 500 WHERE uuid = 'rItem'"}
            << "";
        QTest::newRow("receipts/sum")
            << 12 << "oItem" << QVariant() << QStringList{"UPDATE receipt SET discount_base_sum = 100 WHERE uuid = 'rItem'"}
            << "";
        // The order has two receipts and the setup gives a discount to rPr2 only. One receipt
        // without a discount is enough to refuse.
        QTest::newRow("receipts/one without")
            << 12 << "oPrinted" << QVariant()
            << QStringList{"UPDATE receipt SET discount_base_percent = 500 WHERE uuid = 'rPr2'"} << noDiscount;
        QTest::newRow("item/discounted") << 13 << "" << QVariant("iDisc") << QStringList{} << "";
        // Item iGone is deleted but still found by its uuid, and its discount of 50 counts.
        QTest::newRow("item/deleted, discounted") << 13 << "" << QVariant("iGone") << QStringList{} << "";
        QTest::newRow("item/no discount") << 13 << "" << QVariant("iNoDisc") << QStringList{} << noDiscount;
        // An unknown uuid and a missing one get the same answer, which differs from that for an
        // item without a discount.
        QTest::newRow("item/unknown") << 13 << "" << QVariant("nope") << QStringList{} << invalid;
        QTest::newRow("item/no uuid") << 13 << "" << QVariant() << QStringList{} << invalid;
    }

    void undoDiscount()
    {
        QFETCH(int, action);
        QFETCH(QString, current);
        QFETCH(QVariant, arg);
        QFETCH(QStringList, setup);
        QFETCH(QString, expected);

        Point point;
        arrange(point, "g", false, true, current);
        compareAnswer(askOnPool(point, action, arg, setup), expected);
    }

    void deleteWithoutReason_data()
    {
        QTest::addColumn<QJsonArray>("uuids");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("allowed");

        // A line of the order: uuid, sent to work, quantity, deleted.
        const auto line = [](const char *uuid, bool inWork, double quantity, bool deleted = false) {
            // The order of the arg() calls matters, since each one fills the lowest marker left:
            // uuid, in_work, quantity, deleted_at. A deleted line gets some time, a live one NULL.
            return QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, in_work, quantity, deleted_at)"
                                  " VALUES ('%1', 'rpA', %2, %3, %4)")
                .arg(QLatin1String(uuid))
                .arg(inWork ? 1 : 0)
                .arg(quantity)
                .arg(deleted ? QStringLiteral("9") : QStringLiteral("NULL"));
        };
        const QJsonArray abc{"a", "b", "c"};

        // If no line is found, a reason is demanded even for a count of 0. The next two rows reach
        // the same end through unknown uuids and through a uuid that is no string.
        QTest::newRow("no uuids") << QJsonArray{} << 0 << QStringList{} << false;
        QTest::newRow("unknown uuids") << QJsonArray{"x", "y"} << 0 << QStringList{} << false;
        QTest::newRow("uuid that is no string") << QJsonArray{1} << 0 << QStringList{} << false;
        // With a line found and a count of 0 there is nothing to cover, so it does not matter that
        // the line is in work. A negative count behaves the same way.
        QTest::newRow("count 0, line in work") << QJsonArray{"a"} << 0 << QStringList{line("a", true, 5)} << true;
        QTest::newRow("negative count") << QJsonArray{"a"} << -3 << QStringList{line("a", true, 5)} << true;
        // Line a is in work and covers nothing, but it does not end the search: b and c cover 1 +
        // 1 = 2.
        QTest::newRow("covered after a line in work")
            << abc << 2 << QStringList{line("a", true, 5), line("b", false, 1), line("c", false, 1)} << true;
        // Line a covers 1 of 2. Line b would have enough quantity but is in work, so 1 stays
        // uncovered and a reason is needed.
        QTest::newRow("not covered") << QJsonArray{"a", "b"} << 2 << QStringList{line("a", false, 1), line("b", true, 5)}
                                     << false;
        // Added up, the three halves make 1.5 and would not cover 3. The answer fits a remainder
        // that is cut to a whole number after each line: 3 - 0.5 becomes 2, then 1, then 0.
        QTest::newRow("halves truncated")
            << abc << 3 << QStringList{line("a", false, 0.5), line("b", false, 0.5), line("c", false, 0.5)} << true;
        // By the same arithmetic 2 - 0.5 is cut to 1, which is still above 0, so the action is
        // refused.
        QTest::newRow("one half of two") << QJsonArray{"a"} << 2 << QStringList{line("a", false, 0.5)} << false;
        // The quantity of the deleted line a would be enough for the count of 1. It is ignored,
        // and b is in work.
        QTest::newRow("deleted line covers nothing")
            << QJsonArray{"a", "b"} << 1 << QStringList{line("a", false, 1, true), line("b", true, 1)} << false;
        // Deleted lines count as not found, so even a count of 0 is refused, as with unknown
        // uuids.
        QTest::newRow("only deleted lines") << QJsonArray{"a"} << 0 << QStringList{line("a", false, 1, true)} << false;
        // Subtracting a quantity of -1e300 pushes the remainder far beyond the range of an int.
        // The answer must stay a refusal and not flip through a bad conversion.
        QTest::newRow("huge line") << QJsonArray{"a", "b"} << 2 << QStringList{line("a", false, -1e300), line("b", false, 1)}
                                   << false;
    }

    void deleteWithoutReason()
    {
        QFETCH(QJsonArray, uuids);
        QFETCH(int, count);
        QFETCH(QStringList, lines);
        QFETCH(bool, allowed);

        Point point;
        // The argument is a map with the uuids of the lines and the quantity to delete, the form
        // in which a script object arrives.
        const QVariantMap arg{{"item_uuids", uuids.toVariantList()}, {"count", count}};
        compareAnswer(askOnPool(point, BusinessAccessService::NeedDeletedReasonForReceiptItem, arg, lines),
                      allowed ? QString() : QStringLiteral("Позиция в работе, нужно указать причину"));
    }

    void readyDiscountSchedule_data()
    {
        QTest::addColumn<QString>("now"); // on Wednesday 3 January 2024
        QTest::addColumn<QJsonObject>("schedule");
        QTest::addColumn<bool>("allowed");

        // The interval ends earlier in the day than it starts, so it has to be read as running
        // past midnight: from 22:00 on, or up to 02:00.
        const QJsonObject overnight{{"wednesday", QJsonArray{QJsonArray{"22:00", "02:00"}}}};
        QTest::newRow("overnight, evening") << "23:30" << overnight << true;
        // The hour after midnight is tested on Wednesday against Wednesday's own interval, so no
        // entry for Tuesday or Thursday is needed.
        QTest::newRow("overnight, after midnight") << "01:00" << overnight << true;
        QTest::newRow("overnight, noon") << "12:00" << overnight << false;
        // Both ends belong to the interval: 22:00 here and 02:00 in the next row are allowed.
        QTest::newRow("overnight, start") << "22:00" << overnight << true;
        QTest::newRow("overnight, end") << "02:00" << overnight << true;
        // The schedule limits the days it names. Wednesday is missing from it, so the discount
        // holds even though 12:00 is outside Thursday's hours.
        QTest::newRow("only another day") << "12:00" << QJsonObject{{"thursday", QJsonArray{QJsonArray{"10:00", "11:00"}}}}
                                          << true;
        // An empty list for today means no limit, the same as a missing day, and not "closed all
        // day".
        QTest::newRow("empty list today") << "12:00" << QJsonObject{{"wednesday", QJsonArray{}}} << true;
        QTest::newRow("no schedule") << "12:00" << QJsonObject{} << true;
    }

    void readyDiscountSchedule()
    {
        QFETCH(QString, now);
        QFETCH(QJsonObject, schedule);
        QFETCH(bool, allowed);

        Point point;
        const QDateTime at(QDate(2024, 1, 3), QTime::fromString(now, "hh:mm"));
        // The service takes the time from this function, so the result does not depend on when the
        // test runs. The lambda holds its own copy of the moment.
        point.service.setClock([at] { return at; });
        compareAnswer(askOnPool(point, BusinessAccessService::ApplyReadyDiscount, QVariant(schedule)),
                      allowed ? QString() : QStringLiteral("Срок действия скидки истек"));
    }

    void dispatchArguments_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");

        const QString early = QStringLiteral("Нельзя провести транзакцию раньше открытия смены");
        const QString uncovered = QStringLiteral("Позиция в работе, нужно указать причину");
        // The actions run from 0 to 15, so -1 and 16 are the nearest numbers outside on either
        // side.
        QTest::newRow("below the actions") << -1 << QVariant() << kUnknown;
        QTest::newRow("past the actions") << 16 << QVariant() << kUnknown;
        // Action 11 has no name, but C++ code can ask for it by number.
        QTest::newRow("client from C++")
            << 11 << QVariant(QJsonObject{{"phone", "+79001"}}) << "Данный номер телефона занят.\n";
        // A map is read like a JSON object. T - 1 is refused as too early, and without the fiscal
        // flag or the time the row could not tell a read value from a default.
        QTest::newRow("transaction as a map")
            << 2 << QVariant(QVariantMap{{"processed_at", T - 1}, {"is_fiscal", true}}) << early;
        // Text is not parsed as JSON. The time inside it equals T and would be allowed, so the
        // refusal shows that it was read as missing.
        QTest::newRow("transaction as text") << 2 << QVariant("{\"processed_at\": 1700000000}") << early;
        // Item iLive has a quantity of 1 and covers the count of 1. The list may hold plain
        // strings, and the next row gives the same uuids as JSON.
        QTest::newRow("uuids as a string list")
            << 14 << QVariant(QVariantMap{{"item_uuids", QStringList{"iLive"}}, {"count", 1}}) << "";
        QTest::newRow("uuids as a JSON object")
            << 14 << QVariant(QJsonObject{{"item_uuids", QJsonArray{"iLive"}}, {"count", 1}}) << "";
        // A single string in place of the list yields no uuids, so no line is found and a reason
        // is demanded.
        QTest::newRow("uuids not a list") << 14 << QVariant(QVariantMap{{"item_uuids", "iLive"}, {"count", 1}})
                                          << uncovered;
        QTest::newRow("no map") << 14 << QVariant(QStringList{"iLive"}) << uncovered;
        // Nested variant lists are understood as intervals: the clock is set to noon, outside
        // 22:00 to 02:00. A schedule that could not be read would have been allowed.
        QTest::newRow("schedule as a map")
            << 15 << QVariant(QVariantMap{{"wednesday", QVariantList{QVariantList{"22:00", "02:00"}}}})
            << "Срок действия скидки истек";
        // A byte array is accepted as a uuid: the order is found and reported as paid, not as
        // invalid.
        QTest::newRow("order uuid as bytes") << 5 << QVariant(QByteArray("oPaid")) << "Заказ оплачен";
    }

    void dispatchArguments()
    {
        QFETCH(int, action);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);

        Point point;
        arrange(point, "g", false, true, QString());
        // A Wednesday at noon. It matters for the schedule row; the shift and transaction rows
        // compare against T.
        const QDateTime noon(QDate(2024, 1, 3), QTime(12, 0));
        point.service.setClock([noon] { return noon; });
        compareAnswer(askOnPool(point, action, value), expected);
    }

    void slotsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("unknown name") << "no_such_action" << kUnknown;
        // Creating a client exists as an action but cannot be asked by name.
        QTest::newRow("client has no name") << "create_client" << kUnknown;
        // Action 11 has a null string in the list of names, and an empty name must not be matched
        // to it.
        QTest::newRow("empty name") << "" << kUnknown;
        QTest::newRow("names are case-sensitive") << "OPEN_SHIFT" << kUnknown;
        // A slot passes no argument, so there are no uuids and the rule refuses. The item rule in
        // the next row refuses for the same reason.
        QTest::newRow("deleting needs uuids") << "need_deleted_reason_for_receipt_item"
                                              << "Позиция в работе, нужно указать причину";
        QTest::newRow("undo item needs a uuid") << "undo_discount_item" << "Невалидная позиция";
        // No argument reads as an empty schedule, which limits nothing.
        QTest::newRow("empty schedule") << "apply_ready_discount" << "";
        // Order oPay has the unpaid receipt rpA, and its items carry no markcode. They pass
        // although this case sets no check mode.
        QTest::newRow("pay the current order") << "pay_order" << "";
        // Neither receipt of oPay has a discount on itself. The discount of 50 belongs to an item
        // and does not count here.
        QTest::newRow("undo the current order's discount") << "undo_discount_receipt" << "Скидка отсутствует";
    }

    void slotsByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);

        Point point;
        arrange(point, "g", false, true, "oPay");
        const QVariantList calls = askByName(point, name);
        // Exactly one call is expected for refusals as well as for allowed actions, and for
        // unknown names too.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first(), expected.isEmpty() ? QVariant(false) : QVariant(expected));
        QCOMPARE(point.service.accessTo(name), expected.isEmpty());
        point.service.can(name, QJSValue()); // nothing to call: no answer, no crash
    }

    void failedRead()
    {
        Point point;
        // The current order is read here, while the tables are intact. What fails later is the
        // reading of its receipts.
        arrange(point, "g", false, true, "oItem");

        // From a flow: the read's exception passes out of can().
        QString message;
        // The table is dropped inside the transaction that askOnPool() rolls back. SQLite undoes a
        // DROP TABLE like any other change, so the table is back for the second half.
        try {
            askOnPool(point, BusinessAccessService::EditOrder, QVariant(), {"DROP TABLE receipt"});
            QFAIL("a failed read must not answer");
        } catch (const DBException &e) {
            // Kept for the comparison below: the QML slot must hand out the same text that the
            // exception carries.
            message = e.message();
        }
        QVERIFY(!message.isEmpty());

        // Through QML: the main thread reads on its own connection, where the table is gone
        // inside this open transaction; the refusal carries the same message.
        QVERIFY(m_db->db().transaction());
        QVERIFY(m_db->execAll({"DROP TABLE receipt"}));
        // Both answers are collected and the transaction is rolled back before anything is
        // compared. A failing check returns at once and would otherwise leave the transaction open
        // with the table dropped.
        const QVariantList calls = askByName(point, "edit_order");
        const bool allowed = point.service.accessTo("edit_order");
        QVERIFY(m_db->db().rollback());
        // The callback is called once, with the exception's message. The exception does not pass
        // out of the slot, in contrast to the call from a flow.
        QCOMPARE(calls, QVariantList{message});
        QVERIFY(!allowed);
        // Rules that read nothing still answer.
        QCOMPARE(askByName(point, "create_order"), QVariantList{false});
    }
};

// Starts a QCoreApplication without a GUI, which is enough for the thread pool, the SQL driver and
// QJSEngine.
QTEST_GUILESS_MAIN(TstBusinessAccessService)
#include "tst_businessaccessservice.moc"

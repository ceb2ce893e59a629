// Shift flows and cash movements on a real point database: opening and closing the general
// and personal shifts, recording cash through the register service on a scripted register,
// their refusals and rollbacks.

#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"
#include "kkt/drivers.h"
#include "kkt/tasks.h"
#include "models/legalentitymodel.h"
#include "models/shiftmodel.h"
#include "models/usermodel.h"
#include "printingfixtures.h"
#include "scriptedkkt.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktservice.h"
#include "services/printing/printservice.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Seconds since the epoch at which init() pins the flow clock. The hand-written times in the tests
// mostly lie below it, so an answer of 50000 means the flow used the clock, while 40000 or 30000
// can only come from a date passed in the arguments.
constexpr qint64 kNow = 50000;

// Flattens a flow's answer so that it can be compared whole with one list. A successful open_shift
// reads {"false", "40000"}, a refusal reads {title, description}, and a flow that answers nothing
// gives an empty list.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// Builds the INSERT for one shift without running it, so a test can pass several to exec() in one
// list. A closedAt of 0 stands for an open shift and is stored as NULL.
QString shiftRow(const QString &uuid, const QString &type, const QString &parent, int userId, int number,
                 qint64 createdAt, qint64 closedAt = 0)
{
    // The order of the arg() calls matters, because each single call fills the lowest marker still
    // left: after the three texts, number goes to %4, the user to %5 (owner and creator alike),
    // createdAt to %6 (created_at and updated_at alike) and the closing time to %7. A row seeded
    // as closed therefore still carries its opening time in updated_at.
    return QStringLiteral("INSERT INTO shift (uuid, parent_uuid, type, number, user_id, created_by, created_at,"
                          " updated_at, closed_at) VALUES ('%1', '%2', '%3', %4, %5, %5, %6, %6, %7)")
        .arg(uuid, parent, type)
        .arg(number)
        .arg(userId)
        .arg(createdAt)
        .arg(closedAt ? QString::number(closedAt) : QStringLiteral("NULL"));
}

// Makes each insert into the journal table fail. In SQLite, RAISE(ABORT) undoes only the failing
// statement and leaves the transaction open, so the rows written earlier in the same transaction
// disappear only if the flow itself rolls back.
const QString kFailJournal = QStringLiteral(
    "CREATE TRIGGER fail_sync BEFORE INSERT ON sync BEGIN SELECT RAISE(ABORT, 'journal full'); END");

// What the scripted register is to do in a cashMovements row. None marks the movements that are
// not fiscal; the script treats it like Done, and the row's expected task is what shows whether
// the register was reached.
enum class Register { None, Done, OutcomeUnknown, Error };

} // namespace

// Drives the shift flows by name against a fresh fixture for each test row. A test seeds shift
// rows, chooses with hold() what the environment believes, runs a flow, and then compares the
// places that must agree: the answer, the tables, the sync journal, the held shifts and the shift
// list. Table and environment are set separately, which lets a test make them disagree on purpose.
class TestShiftFlows : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFlowFixture> f;
    // Empty unless the test starts a register. It is built on the fixture's environment, and the
    // print service below is built on both, so they have to be destroyed in the reverse order;
    // cleanup() does this explicitly.
    std::unique_ptr<Kkt::Service> kkt;
    std::unique_ptr<Printing::PrintService> print;

    // The environment holds the shift as stored (or an empty one for an empty uuid).
    void hold(EnvVariable<Shift> &variable, const QString &uuid)
    {
        // An empty uuid puts a default Shift into the variable, which is how the tests say that no
        // shift is held. Rows changed by plain SQL do not reach the environment by themselves, so
        // call this after seeding or updating them. A failed QVERIFY here returns from the helper
        // only: the variable keeps its former value and the calling test runs on, already marked
        // as failed.
        Shift shift;
        if (!uuid.isEmpty()) {
            const QFuture<Shift> stored = ShiftLogic(uuid).shift();
            QVERIFY(waitForFuture(stored));
            shift = stored.result();
        }
        variable.set(shift);
    }
    void master(bool on)
    {
        // The whole configuration is read, changed in one field and set back, so the other
        // settings of the fixture stay as they were.
        TermianlConfig config = f->env.terminalConfig.get();
        config.is_master = on;
        f->env.terminalConfig.set(config);
    }
    int rows(const QString &table) const { return f->count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)); }
    qint64 closedAt(const QString &uuid) const
    {
        // An open shift has NULL here, which converts to 0, so comparing with 0 checks that the
        // shift is still open.
        return f->value(QStringLiteral("SELECT closed_at FROM shift WHERE uuid = '%1'").arg(uuid)).toLongLong();
    }
    // The shift list as loaded from the database.
    void loadShifts() { QVERIFY(waitForFuture(f->env.shiftModel.update())); }

    // One register of legal entity 7 behind the register service: a scripted one by default.
    Kkt::IDevice *startRegister(const QString &type, const QString &data)
    {
        // The service must be reachable through f->services before a flow asks for the register.
        // The pointer stored there does not own it; cleanup() clears it before the service is
        // destroyed.
        kkt = std::make_unique<Kkt::Service>(&f->env);
        f->services.kktService = kkt.get();
        // The register belongs to legal entity 7, the one that the fiscal movements name in
        // legalEntityId. The type selects one of the drivers registered in initTestCase(), and the
        // data column holds that driver's settings as JSON text.
        if (!f->exec({QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, created_at, updated_at)"
                                     " VALUES ('k1', '%1', 'Касса', '%2', 7, 1, 1)")
                          .arg(type, data)}))
            return nullptr;
        // The row is stored before the service starts, and the register then comes up in the
        // background. qWaitFor keeps the event loop turning meanwhile; if no register appears
        // within 30 seconds the result is null, which the callers check.
        kkt->run();
        if (!QTest::qWaitFor([&] { return kkt->kktCount() == 1; }, 30000))
            return nullptr;
        Kkt::IDevice *device = kkt->factory()->kkt(0);
        // Waiting for the first scan leaves the register idle when it is handed over, so a test
        // can set its script and note the number of executed tasks without the start-up work
        // getting in between.
        if (!QTest::qWaitFor([&] { return !device->isScanning(); }, 5000)) {
            qWarning("register of type %s: its first scan did not end", qPrintable(type));
            return nullptr;
        }
        return device;
    }
    // The cast gives null both when the start failed and when the device is of another class, so
    // one QVERIFY on the result covers both cases.
    ScriptedKkt *startRegister() { return qobject_cast<ScriptedKkt *>(startRegister(ScriptedKkt::TYPE, "{}")); }

private Q_SLOTS:
    // Runs once, before any register service is built. Both sets are needed: cashMovements uses
    // the scripted driver, while shiftRoad asks for the type "atol" in mock mode.
    void initTestCase()
    {
        Kkt::registerDrivers();
        registerScriptedDriver();
    }
    // Runs before each test function and again before each data row, so no row sees the shifts,
    // journal entries or registers of another.
    void init()
    {
        f = std::make_unique<OrderFlowFixture>();
        QVERIFY(f->ok());
        // User 42 signs in and is the operator whose full name and inn the register tasks must
        // carry in cashMovements. User 7 owns the personal shifts that belong to somebody else.
        QVERIFY(f->exec({QStringLiteral("INSERT INTO user_general (id, firstname, lastname, patronymic, inn, is_active)"
                                        " VALUES (42, 'Иван', 'Петров', 'Ильич', '7701', 1), (7, 'Анна', 'Сидорова', NULL, '', 1)"),
                         QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-7', 'ООО Ромашка')")}));
        // The models are filled from the rows just inserted, and byId(42) below reads the loaded
        // model, so this update has to finish first.
        QVERIFY(waitForFuture(f->env.userModel.update()));
        QVERIFY(waitForFuture(f->env.legalEntityModel.update()));
        // The fixture's user has the same id and time: only a change of user replaces it.
        f->env.user.set(User());
        f->env.user.set(f->env.userModel.byId(42));
        // open_shift is refused on any terminal but the master one, so that is the default here;
        // the refusal test switches it off for its own row.
        master(true);
        // With the clock standing still, times can be compared exactly, and several flows in one
        // test fall within the same second.
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    }
    // Also runs after a failed test, so it cannot assume which services were started. The order is
    // fixed by who uses whom: pointers in the service table first, then printing, the register,
    // the pool's jobs and last the fixture.
    void cleanup()
    {
        // The clock is shared by the whole program and would otherwise stay pinned beyond this
        // test.
        FlowClock::set({});
        f->services.kktService = nullptr;
        f->services.printService = nullptr;
        // The print service was given the register service and the environment, so it is stopped
        // and destroyed while both still exist.
        if (print)
            print->stop();
        print.reset();
        kkt.reset();
        // Jobs still running in the global pool may use the fixture's database or environment, so
        // they have to end before the fixture goes.
        QThreadPool::globalInstance()->waitForDone();
        f.reset();
    }

    // ---- open_shift ---------------------------------------------------------------------

    // The opening cash of each legal entity (a bare number skipped), numbered after the newest
    // general shift; the new shift becomes current, no personal shift stays, the list shows it.
    void openGeneralShift()
    {
        // Two closed shifts with different numbers show which one the numbering follows: the new
        // general shift gets 6 + 1 = 7, and the personal shift's number 3 plays no part.
        QVERIFY(f->exec({shiftRow("g0", "general", "", 42, 6, 100, 200), shiftRow("p0", "personal", "g0", 42, 3, 110, 200)}));
        hold(f->env.personalShift, "p0");
        const FlowResult result = f->run("open_shift", {{"uuid", "g1"}, {"open_date", 40000}, {"comment", "утро"},
                                                        {"cash_balance_json", QJsonArray{QJsonObject{{"legal_entity_id", 1}, {"amount", 150000}},
                                                                                         5, QJsonObject{{"legal_entity_id", 2}, {"amount", 50000}}}}});
        // The passed open_date becomes the answer and the shift's created_at, while the amount
        // rows checked below carry the clock's 50000. The opening amount is the sum of the valid
        // balances, 150000 + 50000 = 200000; the bare 5 between them adds nothing.
        QCOMPARE(texts(result), (QStringList{"false", "40000"}));
        QCOMPARE(f->value("SELECT number FROM shift WHERE uuid = 'g1'").toInt(), 7);
        QCOMPARE(f->value("SELECT created_amount FROM shift WHERE uuid = 'g1'").toInt(), 200000);
        QCOMPARE(f->value("SELECT created_at FROM shift WHERE uuid = 'g1'").toLongLong(), 40000);
        QCOMPARE(f->strings("SELECT legal_entity_id || ':' || amount || ':' || type || ':' || created_at FROM shift_amount"
                            " WHERE shift_uuid = 'g1' ORDER BY legal_entity_id"),
                 (QStringList{"1:150000:created:50000", "2:50000:created:50000"}));
        QCOMPARE(f->journal("shift").size(), 1);
        QCOMPARE(f->journal("shift").first().value("created_comment").toString(), QStringLiteral("утро"));
        QCOMPARE(f->journal("shift_amount").size(), 2);
        QCOMPARE(f->env.generalShift.get().uuid, QStringLiteral("g1"));
        QVERIFY(f->env.generalShift.get().isOpened());
        QVERIFY(f->env.personalShift.get().uuid.isEmpty());
        // The shift list catches up after the flow has answered, so this check polls, whereas the
        // held shifts above must be right at once.
        QTRY_COMPARE(f->env.shiftModel.byUuid("g1").number, 7);

        // A given number wins; without balances nothing is stored beside the shift.
        QVERIFY(f->exec({QStringLiteral("UPDATE shift SET closed_at = 45000, updated_at = 45000 WHERE uuid = 'g1'")}));
        // The SQL update closed g1 in the table only. Without reading it again the environment
        // would still hold it as open, and the next opening would not start from a closed shift.
        hold(f->env.generalShift, "g1");
        // Number 70 is taken as given although 8 would follow, and without open_date the answer is
        // the clock's time.
        QCOMPARE(texts(f->run("open_shift", {{"uuid", "g2"}, {"number", 70}})), (QStringList{"false", QString::number(kNow)}));
        QCOMPARE(f->value("SELECT number FROM shift WHERE uuid = 'g2'").toInt(), 70);
        QCOMPARE(f->count("SELECT COUNT(*) FROM shift_amount WHERE shift_uuid = 'g2'"), 0);
    }

    void openGeneralShiftRefusals_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<bool>("isMaster");
        QTest::addColumn<bool>("storedOpen"); // a general shift open in the database
        // The uuid of the shift the environment holds, "closed" or "open". Together with
        // storedOpen it tells apart what the environment believes and what the table says.
        QTest::addColumn<QString>("held");
        QTest::addColumn<QStringList>("answer");
        const QString refused = QStringLiteral("Невозможно открыть смену!");
        QTest::newRow("not the master terminal") << QJsonObject{} << false << false << "closed"
                                                 << QStringList{refused, "Открывать смену можно только на главном терминале"};
        QTest::newRow("open in the environment") << QJsonObject{} << true << true << "open"
                                                 << QStringList{refused, "Общая смена уже открыта"};
        // Stored by another run whose commit the environment has not seen yet.
        QTest::newRow("open in the database only") << QJsonObject{} << true << true << "closed"
                                                   << QStringList{refused, "Общая смена уже открыта"};
        // This refusal puts its message in the title and leaves the description empty, unlike the
        // others, which share one title and explain themselves in the second text.
        QTest::newRow("unknown user") << QJsonObject{{"user_id", 999}} << true << false << "closed"
                                      << QStringList{"Пользователь не найден!", ""};
        QTest::newRow("uuid of a stored shift") << QJsonObject{{"uuid", "closed"}} << true << false << "closed"
                                                << QStringList{refused, "Смена с таким uuid уже существует"};
        QTest::newRow("empty uuid") << QJsonObject{{"uuid", ""}} << true << false << "closed"
                                    << QStringList{refused, "Не указан uuid смены"};
    }
    void openGeneralShiftRefusals()
    {
        QFETCH(QJsonObject, args);
        QFETCH(bool, isMaster);
        QFETCH(bool, storedOpen);
        QFETCH(QString, held);
        QFETCH(QStringList, answer);
        // This closed shift is present for each row: most rows hold it in the environment, and one
        // passes its uuid for the new shift to provoke the duplicate.
        QVERIFY(f->exec({shiftRow("closed", "general", "", 42, 1, 100, 200)}));
        if (storedOpen)
            QVERIFY(f->exec({shiftRow("open", "general", "", 42, 2, 300)}));
        hold(f->env.generalShift, held);
        master(isMaster);
        // Counted after seeding, since the table already has one or two shifts depending on
        // storedOpen.
        const int before = rows("shift");

        QCOMPARE(texts(f->run("open_shift", args)), answer);
        QCOMPARE(rows("shift"), before);
        // Counts cannot be negative, so a sum of 0 proves that both tables are empty: no amounts
        // and nothing journalled for peers.
        QCOMPARE(rows("shift_amount") + rows("sync"), 0);
        QCOMPARE(f->env.generalShift.get().uuid, held);
    }

    // Two openings at once (two peers asking): the second waits for the first one's write lock
    // and then finds its shift, before the environment has heard of it.
    void concurrentOpeningsOpenOneShift()
    {
        // Both flows are started before either is awaited; finishing the first one earlier would
        // turn this into two openings in a row.
        const auto first = f->start("open_shift");
        const auto second = f->start("open_shift");
        const QList<FlowResult> results{f->finish(first), f->finish(second)};
        int opened = 0;
        // Which of the two wins the lock is not fixed, so the test counts successes instead of
        // expecting the first to win: one opens, and the other must give exactly this refusal.
        for (const FlowResult &result : results) {
            if (!result.isFailure())
                ++opened;
            else
                QCOMPARE(result.errorDescription(), QStringLiteral("Общая смена уже открыта"));
        }
        QCOMPARE(opened, 1);
        QCOMPARE(rows("shift"), 1);
    }

    // ---- close_shift --------------------------------------------------------------------

    // Personal shifts still open under the general shift close with it, journalled first; the
    // closed one and those of other general shifts stay; the environment follows.
    void closeGeneralShift()
    {
        // Each personal shift covers one case: p1 is the held one, p2 is open and belongs to
        // another user, p3 is already closed at 1400, and px is open but hangs under g0. Only p1
        // and p2 may receive the new closing time.
        QVERIFY(f->exec({shiftRow("g1", "general", "", 42, 1, 1000), shiftRow("p1", "personal", "g1", 42, 1, 1100),
                         shiftRow("p2", "personal", "g1", 7, 1, 1200), shiftRow("p3", "personal", "g1", 8, 1, 1300, 1400),
                         shiftRow("px", "personal", "g0", 9, 1, 900)}));
        hold(f->env.generalShift, "g1");
        hold(f->env.personalShift, "p1");
        // The list has to show these shifts as open before the flow runs, so that the checks at
        // the end prove that the closing reached it.
        loadShifts();
        const FlowResult result = f->run("close_shift", {{"close_date", 30000}, {"comment", "вечер"},
                                                         {"cash_balance_json", QJsonArray{QJsonObject{{"legal_entity_id", 7}, {"amount", 900}}}}});
        QCOMPARE(texts(result), (QStringList{"false", "30000"}));
        QCOMPARE(closedAt("g1"), 30000);
        QCOMPARE(closedAt("p1"), 30000);
        QCOMPARE(closedAt("p2"), 30000);
        QCOMPARE(closedAt("p3"), 1400);
        QCOMPARE(closedAt("px"), 0);
        QCOMPARE(f->value("SELECT closed_amount || ':' || closed_comment FROM shift WHERE uuid = 'g1'").toString(),
                 QStringLiteral("900:вечер"));
        // The amount row is stamped with the clock, 50000, although the shift itself closes at the
        // passed 30000.
        QCOMPARE(f->strings("SELECT type || ':' || created_at FROM shift_amount WHERE shift_uuid = 'g1'"),
                 QStringList{QStringLiteral("closed:%1").arg(kNow)});
        QStringList journalled;
        for (const QJsonObject &body : f->journal("shift"))
            journalled << body.value("uuid").toString();
        // Only the place of the general shift is fixed: it comes last, after its personal shifts.
        // Those two may come in either order, so they are sorted before the comparison, which also
        // proves that p3 and px were not journalled.
        QCOMPARE(journalled.last(), QStringLiteral("g1"));
        journalled.removeLast();
        journalled.sort();
        QCOMPARE(journalled, (QStringList{"p1", "p2"}));
        QCOMPARE(f->env.generalShift.get().closed_at, 30000);
        QCOMPARE(f->env.personalShift.get().closed_at, 30000);
        QTRY_COMPARE(f->env.shiftModel.byUuid("g1").closed_at, 30000);
        // No polling here: once g1 shows as closed, the personal shifts closed with it must show
        // it too.
        QCOMPARE(f->env.shiftModel.byUuid("p2").closed_at, 30000);
    }

    void closeGeneralShiftRefusals_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("answer");
        const QString refused = QStringLiteral("Невозможно закрыть смену");
        QTest::newRow("no general shift") << "" << QJsonObject{} << QStringList{}
                                          << QStringList{refused, "Общая смена еще не открыта"};
        // The environment names a shift that has no row. The answer is the same as when none is
        // held, so the table decides, not the held copy.
        QTest::newRow("held but not stored") << "gone" << QJsonObject{} << QStringList{}
                                             << QStringList{refused, "Общая смена еще не открыта"};
        // Here the environment still holds g1 as open while the row is closed, so this refusal too
        // can only come from the stored state.
        QTest::newRow("closed already") << "g1" << QJsonObject{}
                                        << QStringList{"UPDATE shift SET closed_at = 2000 WHERE uuid = 'g1'"}
                                        << QStringList{refused, "Общая смена уже закрыта"};
        QTest::newRow("unknown user") << "g1" << QJsonObject{{"user_id", 999}} << QStringList{}
                                      << QStringList{"Пользователь не найден", ""};
        // The description lists the numbers of the unpaid orders, here "12", and the order counts
        // because its shift_uuid is g1.
        QTest::newRow("unpaid order") << "g1" << QJsonObject{}
                                      << QStringList{"INSERT INTO `order` (uuid, shift_uuid, number, is_paid, created_at)"
                                                     " VALUES ('o1', 'g1', '12', 0, 1500)"}
                                      << QStringList{refused, "Не закрыты заказы: 12"};
    }
    void closeGeneralShiftRefusals()
    {
        QFETCH(QString, held);
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, statements);
        QFETCH(QStringList, answer);
        QVERIFY(f->exec(QStringList{shiftRow("g1", "general", "", 42, 1, 1000), shiftRow("p1", "personal", "g1", 42, 1, 1100)}
                        + statements));
        // Built by hand because hold() reads the stored row: "gone" has none, and in the "closed
        // already" row the environment has to believe that g1 is open.
        Shift shift;
        shift.uuid = held;
        shift.created_at = 1000;
        f->env.generalShift.set(shift);
        // 2000 in the "closed already" row and 0 in the rest, so the comparison below also shows
        // that a second closing does not overwrite the first time.
        const qint64 before = closedAt("g1");

        QCOMPARE(texts(f->run("close_shift", args)), answer);
        QCOMPARE(closedAt("g1"), before);
        QCOMPARE(closedAt("p1"), 0);
        QCOMPARE(rows("shift_amount") + rows("sync"), 0);
        QCOMPARE(f->env.generalShift.get().closed_at, 0);
    }

    // ---- open_personal_shift -----------------------------------------------------------

    // Numbers run on across general shifts; the shift hangs under the held general shift.
    void openPersonalShift()
    {
        // p0 hangs under the earlier general shift g0 and has number 4. The new shift under g1
        // gets 5, so the count does not start again with each general shift.
        QVERIFY(f->exec({shiftRow("g0", "general", "", 42, 1, 100, 200), shiftRow("p0", "personal", "g0", 7, 4, 110, 200),
                         shiftRow("g1", "general", "", 42, 2, 1000)}));
        hold(f->env.generalShift, "g1");
        QCOMPARE(texts(f->run("open_personal_shift", {{"user_id", 7}, {"uuid", "p1"}, {"open_date", 1500}})),
                 (QStringList{"false", "1500"}));
        QCOMPARE(f->value("SELECT number || ':' || parent_uuid || ':' || type || ':' || created_by FROM shift WHERE uuid = 'p1'")
                     .toString(),
                 QStringLiteral("5:g1:personal:7"));
        QCOMPARE(f->journal("shift").size(), 1);
        QCOMPARE(f->env.personalShift.get().uuid, QStringLiteral("p1"));
        QTRY_COMPARE(f->env.shiftModel.byUuid("p1").number, 5);

        // The opened shift is now the held one: a second opening is refused, unchanged.
        QCOMPARE(texts(f->run("open_personal_shift", {{"uuid", "p2"}})),
                 (QStringList{"Невозможно открыть личную смену!", "Личная смена уже открыта"}));
        // Clearing the held shift lets the next opening through although p1 is still open in the
        // table, where it belongs to user 7. Without user_id the new shift goes to the signed-in
        // user 42, and the given number 4 is accepted although 5 is already in use.
        f->env.personalShift.set(Shift());
        QCOMPARE(texts(f->run("open_personal_shift", {{"uuid", "p2"}, {"number", 4}})), (QStringList{"false", QString::number(kNow)}));
        QCOMPARE(f->value("SELECT number || ':' || user_id FROM shift WHERE uuid = 'p2'").toString(), QStringLiteral("4:42"));
    }

    void openPersonalShiftRefusals_data()
    {
        QTest::addColumn<QString>("general");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("description");
        QTest::newRow("general shift closed") << "g0" << QJsonObject{} << "Общая смена еще не открыта";
        // The uuid belongs to a general shift, so it has to be unique across both types and not
        // just among personal shifts.
        QTest::newRow("uuid of a stored shift") << "g1" << QJsonObject{{"uuid", "g0"}} << "Смена с таким uuid уже существует";
    }
    void openPersonalShiftRefusals()
    {
        QFETCH(QString, general);
        QFETCH(QJsonObject, args);
        QFETCH(QString, description);
        QVERIFY(f->exec({shiftRow("g0", "general", "", 42, 1, 100, 200), shiftRow("g1", "general", "", 42, 2, 1000)}));
        hold(f->env.generalShift, general);
        QCOMPARE(texts(f->run("open_personal_shift", args)), (QStringList{"Невозможно открыть личную смену!", description}));
        // Just the two seeded general shifts: the refusal added no row.
        QCOMPARE(rows("shift"), 2);
        QCOMPARE(rows("sync"), 0);
        QVERIFY(f->env.personalShift.get().uuid.isEmpty());
    }

    // ---- close_personal_shift ----------------------------------------------------------

    // The held shift closes and stays held; another user's shift closes without touching it.
    void closePersonalShift()
    {
        QVERIFY(f->exec({shiftRow("g1", "general", "", 42, 1, 1000), shiftRow("p1", "personal", "g1", 42, 1, 1100),
                         shiftRow("p2", "personal", "g1", 7, 1, 1200)}));
        hold(f->env.generalShift, "g1");
        hold(f->env.personalShift, "p1");

        // A successful closing answers with an empty list, unlike close_shift, which answers
        // "false" and the closing time.
        QCOMPARE(f->run("close_personal_shift", {{"uuid", "p2"}, {"close_date", 2000}}).size(), 0);
        QCOMPARE(closedAt("p2"), 2000);
        QCOMPARE(f->env.personalShift.get().uuid, QStringLiteral("p1"));
        QVERIFY(f->env.personalShift.get().isOpened());
        const QJsonObject row = f->journal("shift").first();
        QCOMPARE(row.value("closed_at").toInteger(), 2000);
        // The journal entry of a closing leaves out the number, so it does not carry the shift's
        // full row.
        QVERIFY(!row.contains("number"));

        // Without arguments the flow closes the held shift p1 and takes the time from the clock.
        QCOMPARE(f->run("close_personal_shift").size(), 0);
        QCOMPARE(closedAt("p1"), kNow);
        QCOMPARE(f->env.personalShift.get().closed_at, kNow);
        QTRY_COMPARE(f->env.shiftModel.byUuid("p1").closed_at, kNow);
    }

    void closePersonalShiftRefusals_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("description");
        QTest::newRow("unknown uuid") << "nope" << "Личная смена не найдена";
        // The row g1 exists and is open but is of the general type. It is reported as not found,
        // so this flow cannot close the general shift, even by its uuid.
        QTest::newRow("a general shift") << "g1" << "Личная смена не найдена";
        QTest::newRow("closed already") << "p0" << "Личная смена уже закрыта";
    }
    void closePersonalShiftRefusals()
    {
        QFETCH(QString, uuid);
        QFETCH(QString, description);
        QVERIFY(f->exec({shiftRow("g1", "general", "", 42, 1, 1000), shiftRow("p0", "personal", "g1", 7, 1, 1050, 1060),
                         shiftRow("p1", "personal", "g1", 42, 1, 1100)}));
        hold(f->env.generalShift, "g1");
        hold(f->env.personalShift, "p1");
        QCOMPARE(texts(f->run("close_personal_shift", {{"uuid", uuid}})),
                 (QStringList{"Невозможно закрыть личную смену!", description}));
        QCOMPARE(closedAt("g1"), 0);
        QCOMPARE(closedAt("p0"), 1060);
        QCOMPARE(rows("sync"), 0);
    }

    // ---- one second ----------------------------------------------------------------------

    // Opened and closed within one second of the clock: each change reaches the environment
    // (which tells versions apart by uuid and updated_at), so the next opening goes through.
    void changesWithinOneSecondReachTheEnvironment()
    {
        // The clock stands at 50000 for all the steps of this test, so nothing but the flows
        // themselves can make a later version of a shift differ from the earlier one.
        QCOMPARE(texts(f->run("open_shift")), (QStringList{"false", QString::number(kNow)}));
        QCOMPARE(texts(f->run("open_personal_shift")), (QStringList{"false", QString::number(kNow)}));
        const QString general = f->env.generalShift.get().uuid;
        const QString personal = f->env.personalShift.get().uuid;

        QCOMPARE(texts(f->run("close_personal_shift")), QStringList());
        QCOMPARE(f->env.personalShift.get().closed_at, kNow);
        QCOMPARE(texts(f->run("close_shift")), (QStringList{"false", QString::number(kNow)}));
        QCOMPARE(f->env.generalShift.get().uuid, general);
        QCOMPARE(f->env.generalShift.get().closed_at, kNow);
        QVERIFY(!f->env.generalShift.get().isOpened());
        // Stored and held alike, one second past the opening's stamp.
        for (const QString &uuid : {general, personal}) {
            // closed_at keeps the true time 50000, while updated_at moves from 50000 to 50001.
            // With an equal stamp the closed version would have the same uuid and updated_at as
            // the open one and would pass for the version already held.
            QCOMPARE(f->value(QStringLiteral("SELECT updated_at FROM shift WHERE uuid = '%1'").arg(uuid)).toLongLong(),
                     kNow + 1);
        }
        QCOMPARE(f->env.generalShift.get().updated_at, kNow + 1);
        QCOMPARE(f->journal("shift").last().value("updated_at").toInteger(), kNow + 1);

        // Succeeds only if the environment and the table both have the former shift as closed; the
        // new one differs by its generated uuid.
        QCOMPARE(texts(f->run("open_shift")), (QStringList{"false", QString::number(kNow)}));
        QVERIFY(f->env.generalShift.get().uuid != general);
        QVERIFY(f->env.generalShift.get().isOpened());
    }

    // ---- rollback ------------------------------------------------------------------------

    // A journal that refuses the last write leaves rows, environment and shift list as before.
    void failingJournalChangesNothing_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QJsonObject>("args");
        // The name under which the flow writes its log lines, used below to find the error line of
        // this very flow.
        QTest::addColumn<QString>("tag");
        QTest::newRow("open_shift") << "open_shift" << QJsonObject{{"uuid", "g2"}, {"cash_balance_json", QJsonArray{QJsonObject{{"amount", 5}}}}}
                                    << "OPENGENERALSHIFT";
        QTest::newRow("close_shift") << "close_shift" << QJsonObject{{"cash_balance_json", QJsonArray{QJsonObject{{"amount", 5}}}}}
                                     << "CLOSEGENERALSHIFT";
        QTest::newRow("open_personal_shift") << "open_personal_shift" << QJsonObject{{"uuid", "p2"}} << "OPENPERSONALSHIFT";
        QTest::newRow("close_personal_shift") << "close_personal_shift" << QJsonObject{} << "CLOSEPERSONALSHIFT";
    }
    void failingJournalChangesNothing()
    {
        QFETCH(QString, flow);
        QFETCH(QJsonObject, args);
        QFETCH(QString, tag);
        QVERIFY(f->exec({shiftRow("g1", "general", "", 42, 1, 1000), shiftRow("p1", "personal", "g1", 42, 1, 1100)}));
        // Each flow must get past its own refusals and fail only at the journal. open_shift
        // therefore needs g1 closed, and open_personal_shift must find no held personal shift,
        // while for the others p1 is held.
        if (flow == QLatin1String("open_shift"))
            QVERIFY(f->exec({QStringLiteral("UPDATE shift SET closed_at = 2000, updated_at = 2000 WHERE uuid = 'g1'")}));
        if (flow != QLatin1String("open_personal_shift"))
            hold(f->env.personalShift, "p1");
        // Comes after the update above, so that for open_shift the environment holds g1 as closed.
        hold(f->env.generalShift, "g1");
        loadShifts();
        // The trigger is created last, just before the state is recorded, so that only the flow
        // under test meets it.
        QVERIFY(f->exec({kFailJournal}));
        // IFNULL is needed because joining text with NULL gives NULL in SQL: the open p1 reads
        // "p1:0" instead of vanishing from the comparison.
        const QStringList before = f->strings("SELECT uuid || ':' || IFNULL(closed_at, 0) FROM shift ORDER BY uuid");
        const Shift general = f->env.generalShift.get();
        const Shift personal = f->env.personalShift.get();

        // Starts capturing only now, which keeps the lines of the setup out of the search below.
        LogCapture log;
        const FlowResult result = f->run(flow, args);
        QVERIFY(result.isFailure());
        QVERIFY(!result.errorMessage().isEmpty());
        QCOMPARE(f->strings("SELECT uuid || ':' || IFNULL(closed_at, 0) FROM shift ORDER BY uuid"), before);
        QCOMPARE(rows("shift_amount"), 0);
        QCOMPARE(f->env.generalShift.get().toJson(), general.toJson());
        QCOMPARE(f->env.personalShift.get().toJson(), personal.toJson());
        // Lets the event loop handle what is already queued. A list update sent in spite of the
        // rollback would arrive here and break the checks that follow.
        QTest::qWait(0);
        // Still just g1 and p1: neither g2 nor p2 from the arguments may have slipped into the
        // list.
        QCOMPARE(f->env.shiftModel.rowCount(), 2);
        QCOMPARE(f->env.shiftModel.byUuid("g1").closed_at, general.closed_at);
        QCOMPARE(f->env.shiftModel.byUuid("p1").closed_at, qint64(0));
        bool logged = false;
        for (const auto &line : log.taken())
            logged |= line.text.startsWith(QStringLiteral("[FLOW][%1] status=error").arg(tag)) && line.level == 2;
        QVERIFY(logged);
    }

    // ---- create_shift_transaction --------------------------------------------------------

    // What is checked before the register, what the register makes of the movement, and what
    // a write failing after it leaves.
    void cashMovements_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<int>("answer"); // Register
        QTest::addColumn<bool>("failWrite");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<QString>("registerTask"); // the task the register got, empty for none
        QTest::addColumn<QString>("criticalLine"); // what a level-3 line holds, empty for none
        // The fiscal base case: it goes through the register of legal entity 7 and names no time,
        // so it is recorded at the clock's 50000.
        const QJsonObject cashIn{{"type", "replenishment"}, {"amount", 1500}, {"isFiscal", true}, {"legalEntityId", 7}};
        // The base case that does not touch the register. Its processedAt of 20000 lies after the
        // opening of the shift at 10000 and differs from the clock, which shows that the passed
        // time is kept.
        const QJsonObject plain{{"type", "expense"}, {"amount", 700}, {"processedAt", 20000}};
        const QString refused = QStringLiteral("Невозможно провести транзакцию");
        // Takes the base object by value, so each row changes one key of its own copy and the two
        // base cases stay as they are.
        auto with = [](QJsonObject o, const char *key, const QJsonValue &v) {
            o.insert(QLatin1String(key), v);
            return o;
        };

        QTest::newRow("plain expense") << plain << int(Register::None) << false << QStringList{"false"} << "" << "";
        QTest::newRow("fiscal cash-in") << cashIn << int(Register::Done) << false << QStringList{"false"} << "CashIn:1500" << "";
        QTest::newRow("fiscal expense") << with(cashIn, "type", "expense") << int(Register::Done) << false
                                        << QStringList{"false"} << "CashOut:1500" << "";
        // Types are matched exactly: "Expense" is unknown although "expense" is accepted. The
        // register would have answered normally, so the empty task proves that the check comes
        // before it.
        QTest::newRow("type in capitals") << with(cashIn, "type", "Expense") << int(Register::Done) << false
                                          << QStringList{refused, "Неизвестный тип транзакции"} << "" << "";
        QTest::newRow("no type") << with(plain, "type", QJsonValue()) << int(Register::None) << false
                                 << QStringList{refused, "Неизвестный тип транзакции"} << "" << "";
        QTest::newRow("zero amount") << with(cashIn, "amount", 0) << int(Register::Done) << false
                                     << QStringList{refused, "Сумма транзакции должна быть больше нуля"} << "" << "";
        QTest::newRow("negative amount") << with(plain, "amount", -5) << int(Register::None) << false
                                         << QStringList{refused, "Сумма транзакции должна быть больше нуля"} << "" << "";
        // An amount has to be a whole JSON number. 12.5 and the text "100" are refused with the
        // same words as 0, not rounded or converted.
        QTest::newRow("fractional amount") << with(plain, "amount", 12.5) << int(Register::None) << false
                                           << QStringList{refused, "Сумма транзакции должна быть больше нуля"} << "" << "";
        QTest::newRow("amount as text") << with(cashIn, "amount", "100") << int(Register::Done) << false
                                        << QStringList{refused, "Сумма транзакции должна быть больше нуля"} << "" << "";
        // 999 is earlier than the opening at 10000, so the movement would fall outside the shift.
        QTest::newRow("before the shift opened") << with(plain, "processedAt", 999) << int(Register::None) << false
                                                 << QStringList{"Нельзя провести транзакцию раньше открытия смены", ""} << "" << "";
        QTest::newRow("register error") << cashIn << int(Register::Error) << false << QStringList{"Связь с ККТ потеряна", ""}
                                        << "CashIn:1500" << "";
        // The register may have moved the cash, but nobody can tell. Nothing is recorded, and the
        // level-3 line keeps the type and amount for sorting it out by hand, while a plain
        // register error leaves no such line.
        QTest::newRow("outcome unknown") << cashIn << int(Register::OutcomeUnknown) << false
                                         << QStringList{"Результат операции на ККТ неизвестен, проверьте ККТ", "Неполный ответ ККТ"}
                                         << "CashIn:1500" << "status=unknown type=\"replenishment\" amount=1500";
        // The register has done its part and only the row is missing, so the log line must hold
        // enough to enter the movement later. "*" accepts any error text, since only the failure
        // matters here.
        QTest::newRow("write fails after the register") << cashIn << int(Register::Done) << true
                                                        << QStringList{"*", "*"} << "CashIn:1500"
                                                        << "status=lost type=\"replenishment\" amount=1500 legal_entity=7";
        // The same failed write without a register leaves nothing out of step, so no level-3 line
        // may appear.
        QTest::newRow("write fails, not fiscal") << plain << int(Register::None) << true << QStringList{"*", "*"} << "" << "";
    }
    void cashMovements()
    {
        QFETCH(QJsonObject, args);
        QFETCH(int, answer);
        QFETCH(bool, failWrite);
        QFETCH(QStringList, result);
        QFETCH(QString, registerTask);
        QFETCH(QString, criticalLine);
        QVERIFY(f->exec({shiftRow("g1", "general", "", 42, 1, 10000)}));
        hold(f->env.generalShift, "g1");
        ScriptedKkt *device = startRegister();
        QVERIFY(device);
        // The script is set only after startRegister() has returned, so the first scan was
        // answered without it. None and Done share the default branch and answer at once.
        device->plan = [answer](const Kkt::ITask &) {
            switch (Register(answer)) {
            case Register::OutcomeUnknown: return ScriptedKkt::Answer::NullDocument;
            case Register::Error: return ScriptedKkt::Answer::DropLink;
            default: return ScriptedKkt::Answer::Now;
            }
        };
        // Tasks executed during the start are not part of the movement; the loop below begins at
        // this index.
        const int tasksBefore = device->executed.size();
        // The trigger sits on the movement's own table, so a fiscal movement has already passed
        // the register by the time its row is refused.
        if (failWrite)
            QVERIFY(f->exec({QStringLiteral("CREATE TRIGGER fail_write BEFORE INSERT ON shift_transaction"
                                            " BEGIN SELECT RAISE(ABORT, 'disk full'); END")}));

        LogCapture log;
        const FlowResult got = f->run("create_shift_transaction", args);
        if (result.first() == QLatin1String("*"))
            QVERIFY(got.isFailure());
        else
            QCOMPARE(texts(got), result);

        // Reduces the executed tasks to texts such as "CashIn:1500", which shows direction and
        // amount in one comparison. Status requests can come at any moment and are skipped; each
        // cash task must name the signed-in user as its operator.
        QStringList tasks;
        for (qsizetype i = tasksBefore; i < device->executed.size(); ++i) {
            const Kkt::ITask &task = *device->executed.at(i);
            if (const auto *in = dynamic_cast<const Kkt::CashInTask *>(&task))
                tasks << QStringLiteral("CashIn:%1").arg(in->amount);
            else if (const auto *out = dynamic_cast<const Kkt::CashOutTask *>(&task))
                tasks << QStringLiteral("CashOut:%1").arg(out->amount);
            else
                continue; // a status request
            QCOMPARE(task.operatorName, QStringLiteral("Петров Иван Ильич"));
            QCOMPARE(task.operatorVatin, QStringLiteral("7701"));
        }
        QCOMPARE(tasks, registerTask.isEmpty() ? QStringList{} : QStringList{registerTask});

        // A movement and its journal entry belong together: one of each after a success, none of
        // either after a failure, including a failure that follows the register's work.
        const bool recorded = !got.isFailure();
        QCOMPARE(rows("shift_transaction"), recorded ? 1 : 0);
        QCOMPARE(f->journal("shift_transaction").size(), recorded ? 1 : 0);
        if (recorded) {
            const QJsonObject row = f->journal("shift_transaction").first();
            QCOMPARE(row.value("shift_uuid").toString(), QStringLiteral("g1"));
            QCOMPARE(row.value("amount").toInt(), args.value("amount").toInt());
            QCOMPARE(row.value("created_by").toInt(), 42);
            // The fiscal rows pass no processedAt and get the clock's 50000; the plain one keeps
            // its own 20000.
            QCOMPARE(row.value("processed_at").toInteger(), args.value("isFiscal").toBool() ? kNow : 20000);
        }
        QString critical;
        for (const auto &line : log.taken()) {
            if (line.level == 3 && line.text.startsWith(QStringLiteral("[FLOW][CREATESHIFTTRANSACTION]")))
                critical = line.text;
        }
        // An unexpected level-3 line fails the row just as a missing one does, and its text is
        // shown in the message.
        if (criticalLine.isEmpty())
            QVERIFY2(critical.isEmpty(), qPrintable(critical));
        else
            QVERIFY2(critical.contains(criticalLine), qPrintable(critical));
    }

    // No signed-in user: refused before the rule and the register.
    void cashMovementNeedsUser()
    {
        QVERIFY(f->exec({shiftRow("g1", "general", "", 42, 1, 10000)}));
        hold(f->env.generalShift, "g1");
        f->env.user.set(User());
        // Type, amount and time would all be accepted for this shift, so the missing user is the
        // only ground for the refusal.
        QCOMPARE(texts(f->run("create_shift_transaction", {{"type", "replenishment"}, {"amount", 5}, {"processedAt", 20000}})),
                 (QStringList{"Невозможно провести транзакцию", "Пользователь не авторизован"}));
        QCOMPARE(rows("shift_transaction"), 0);
    }

    // ---- the whole shift ------------------------------------------------------------------

    // Open the general shift and a personal shift, take cash in on the mock register, print the
    // shift's X-report and the register's own, close: rows, journal rows, the shift list and the
    // environment follow each step.
    void shiftRoad()
    {
        // Uses the general overload with a mock register instead of the scripted one. It comes
        // before the flows because both the cash movement and the print service below need it.
        QVERIFY(startRegister(QStringLiteral("atol"), QStringLiteral("{\"is_mock\": true}")));
        loadShifts();

        const FlowResult opened = f->run("open_shift", {{"cash_balance_json", QJsonArray{QJsonObject{{"legal_entity_id", 7}, {"amount", 10000}}}}});
        QCOMPARE(texts(opened), (QStringList{"false", QString::number(kNow)}));
        const QString general = f->env.generalShift.get().uuid;
        QVERIFY(!general.isEmpty());
        QCOMPARE(texts(f->run("open_personal_shift")), (QStringList{"false", QString::number(kNow)}));
        const Shift personal = f->env.personalShift.get();
        QCOMPARE(personal.parent_uuid, general);
        QCOMPARE(personal.user_id, 42);

        // Goes through the mock register as a CashIn task and is then recorded in the shift. It
        // raises the opening 10000 to the 15000 counted at closing.
        QCOMPARE(texts(f->run("create_shift_transaction", {{"type", "replenishment"}, {"amount", 5000}, {"isFiscal", true},
                                                           {"legalEntityId", 7}, {"comment", "размен"}})),
                 QStringList{"false"});
        QCOMPARE(f->value("SELECT shift_uuid || ':' || amount || ':' || is_fiscal FROM shift_transaction").toString(),
                 QStringLiteral("%1:5000:1").arg(general));
        // The task's row may be marked as completed after the flow has answered, so this polls.
        QTRY_COMPARE(f->count("SELECT COUNT(*) FROM kkt_task WHERE name = 'CashIn' AND is_completed = 1"), 1);

        PrinterSimulatorProcess printer;
        QVERIFY(printer.isRunning());
        // The print service takes the register service as an argument, so startRegister() must
        // have run before this line.
        print = std::make_unique<Printing::PrintService>(&f->env, kkt.get());
        f->services.printService = print.get();
        // The printer's address is the simulator's port on this machine, and for_x_report makes it
        // the target of the shift's X-report. The printer is added asynchronously, so the number
        // of results is checked before the result is read.
        QFuture<Printing::IPrinterDevice *> added = print->factory()->upsert(
            {{"type", "pos"}, {"name", "Отчёты"}, {"ip_address", "127.0.0.1"}, {"ip_port", printer.port()},
             {"type_print", "text"}, {"tape_width", 80}, {"tape_width_pix", 512}, {"connect_timeout_ms", 5000},
             {"for_x_report", true}});
        QVERIFY(waitForFuture(added) && added.resultCount() == 1 && added.result());
        const QStringList report = texts(f->run("print_x_report"));
        QVERIFY2(report.isEmpty(), qPrintable(report.join(" | ")));
        QVERIFY(printer.waitForConnections(1));
        // This report is the register's own: it leaves an XReport task with the register, while
        // the one before it went to the printer as a connection.
        QCOMPARE(texts(f->run("print_xreport_kkt_flow")), QStringList{});
        QTRY_COMPARE(f->count("SELECT COUNT(*) FROM kkt_task WHERE name = 'XReport' AND is_completed = 1"), 1);

        // Moves the clock on by an hour, to 53600, so that closing times differ from opening
        // times. It also gives the two amount rows a definite order by created_at below.
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow + 3600); });
        QCOMPARE(texts(f->run("close_shift", {{"cash_balance_json", QJsonArray{QJsonObject{{"legal_entity_id", 7}, {"amount", 15000}}}}})),
                 (QStringList{"false", QString::number(kNow + 3600)}));

        // Only close_shift was called, and the personal shift carries the same closing time, so it
        // was closed along with the general one.
        QCOMPARE(f->strings("SELECT type || ':' || closed_at FROM shift ORDER BY type"),
                 (QStringList{QStringLiteral("general:%1").arg(kNow + 3600), QStringLiteral("personal:%1").arg(kNow + 3600)}));
        QCOMPARE(f->strings("SELECT type || ':' || amount FROM shift_amount ORDER BY created_at"),
                 (QStringList{"created:10000", "closed:15000"}));
        // Two openings and two closings make four shift entries; the opening and closing balances
        // make two amounts, and the cash-in makes one movement.
        QCOMPARE(f->journal("shift").size(), 4);
        QCOMPARE(f->journal("shift_amount").size(), 2);
        QCOMPARE(f->journal("shift_transaction").size(), 1);
        QCOMPARE(f->env.generalShift.get().uuid, general);
        QCOMPARE(f->env.generalShift.get().closed_at, kNow + 3600);
        QCOMPARE(f->env.personalShift.get().uuid, personal.uuid);
        QCOMPARE(f->env.personalShift.get().closed_at, kNow + 3600);
        QTRY_COMPARE(f->env.shiftModel.rowCount(), 2);
        QTRY_COMPARE(f->env.shiftModel.byUuid(general).closed_at, kNow + 3600);
        QCOMPARE(f->env.shiftModel.byUuid(personal.uuid).closed_at, kNow + 3600);
    }
};

QTEST_MAIN(TestShiftFlows)
#include "tst_shiftflows.moc"

/*
 * Runs the six keg flows (create, edit, delete, spill, attach, detach) against a seeded database
 * and compares the answer, the stored rows, the journal in the sync table, the log and the change
 * signal. init() fixes the clock and builds a new fixture, and cleanup() takes both down, so a
 * case starts from the same rows. flows() is driven by the table in flows_data(); the other tests
 * look at journal keys, decimal sums, rollback and two attaches meeting on one tap. The helpers
 * turn rows into short strings, so one comparison covers a whole record.
 */
#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"
#include "models/syncmodel.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Far above the fixture's times, which run from 1 to 900, so a time stamped by a flow can't be
// mistaken for a seeded one.
constexpr qint64 kNow = 1700000000;
const QString kNowText = QString::number(kNow);

// Flattens an answer into strings for QCOMPARE. A flow that succeeds answers no elements, so
// success is compared with an empty list.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// A refusal of two elements: the message and an empty description. The second one has to be there
// because comparing lists compares their lengths too. Spill refusals answer a single element and
// are written out by hand in the table.
QStringList failure(const QString &message)
{
    return {message, QString()};
}

// Taps 1 to 3 (3 is free); on tap 1 a live opened keg, on tap 2 only a soft-deleted one; kegs
// off any tap: never opened, opened before, and one naming tap 77, whose row is gone.
const QStringList kFixture{
    QStringLiteral("INSERT INTO nomenclature (id, uuid, name, type, sale_specification, created_at, updated_at) VALUES"
                   " (10, 'n10', 'Пиво', 'goods', 'keg_alcohol', 1, 1), (20, 'n20', 'Чипсы', 'goods', 'simple', 1, 1)"),
    QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position,"
                   " created_at, updated_at, nomenclature_id) VALUES"
                   " (1, 'm1', 'Пиво', 100, 0, 1, 0, 1, 1, 1, 10), (2, 'm2', 'Чипсы', 50, 0, 1, 0, 2, 1, 1, 20),"
                   " (3, 'm3', 'Без номенклатуры', 50, 0, 1, 0, 3, 1, 1, NULL)"),
    QStringLiteral("INSERT INTO tap (id, name) VALUES (1, 'Кран 1'), (2, 'Кран 2'), (3, 'Кран 3')"),
    QStringLiteral("INSERT INTO keg (uuid, menu_id, nomenclature_id, quantity, used_quantity, tap_id, opened_at,"
                   " rotted_at, created_at, updated_at, deleted_at) VALUES"
                   " ('k-on1', 1, 10, 30, 25, 1, 400, 800, 100, 100, NULL),"
                   " ('k-del2', 1, 10, 30, 0, 2, 400, 800, 100, 100, 300),"
                   " ('k-free', 1, 10, 30, 0, NULL, NULL, NULL, 100, 100, NULL),"
                   " ('k-open', 1, 10, 30, 10, NULL, 500, 900, 100, 100, NULL),"
                   " ('k-lost', 1, 10, 30, 0, 77, 500, 900, 100, 100, NULL),"
                   " ('k''q', 1, 10, 30, 0, NULL, NULL, NULL, 100, 100, NULL)"),
};

// Builds arguments inline in a data row. insert() replaces the value of a name already there, so a
// repeated name would keep its last value.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject out;
    for (const auto &pair : pairs)
        out.insert(pair.first, pair.second);
    return out;
}

// The tag of a flow's log line, looked up in flows() to build the expected warning. A flow added
// to the table with a two-element refusal needs its entry here: value() gives an empty string for
// an unknown name, and the test would then expect "[FLOW][]".
const QHash<QString, QString> kTags{
    {"create_keg_flow", "CREATEKEG"}, {"edit_keg_flow", "EDITKEG"},     {"delete_keg_flow", "DELETEKEG"},
    {"spill_keg_flow", "SPILLKEG"},   {"attach_keg_flow", "ATTACHKEG"}, {"detach_keg_flow", "DETACHKEG"},
};

} // namespace

// Qt Test calls a slot ending in _data first, then its namesake once per row, with init() and
// cleanup() around each run. A row can therefore change kegs freely without upsetting the next
// one.
class TestKegFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void flows_data();
    void flows();
    void journalCarriesTheChangedFields_data();
    void journalCarriesTheChangedFields();
    void deletedKegFreesItsTap();
    void decimalSpillsEmptyTheKegExactly();
    void failingLastWriteLeavesNothing_data();
    void failingLastWriteLeavesNothing();
    void twoAttachesToOneFreeTap();

private:
    // One keg as "tap=.. q=.. used=.. opened=.. rotted=.. expired=.. deleted=..", the clock's
    // second written as NOW.
    QString kegState(const QString &uuid) const;
    // Every keg and action row, to compare before and after a failure.
    QStringList snapshot() const;
    QString newKegUuid() const;

    // Owned by the test: made in init(), deleted in cleanup().
    OrderFlowFixture *f = nullptr;
};

void TestKegFlows::init()
{
    // The clock has to stand still before a flow runs, otherwise opened_at, deleted_at and
    // updated_at could not be compared to the second.
    FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    f = new OrderFlowFixture;
    QVERIFY(f->ok());
    // The kegs go in by plain SQL and not through a flow, so the journal starts empty and flows()
    // can compare its full content.
    QVERIFY(f->exec(kFixture));
}

void TestKegFlows::cleanup()
{
    delete f;
    f = nullptr;
    // The clock is state shared by the whole process. Passing an empty function takes the fixed
    // one away instead of leaving it behind for later code.
    FlowClock::set({});
}

// Reads the row afresh from the database. A NULL column reads as an empty string, so "tap=" means
// no tap and "deleted=" a live keg. A failed query and an unknown uuid both give "missing", which
// matches none of the expected states.
QString TestKegFlows::kegState(const QString &uuid) const
{
    QSqlQuery q(f->db.db());
    q.prepare("SELECT tap_id, quantity, used_quantity, opened_at, rotted_at, expired_at, deleted_at FROM keg WHERE uuid = ?");
    // Bound instead of pasted into the text, because one fixture uuid is k'q and its quote would
    // end an SQL literal.
    q.addBindValue(uuid);
    if (!q.exec() || !q.next())
        return QStringLiteral("missing");
    QString state = QStringLiteral("tap=%1 q=%2 used=%3 opened=%4 rotted=%5 expired=%6 deleted=%7")
                        .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                             q.value(4).toString(), q.value(5).toString(), q.value(6).toString());
    // Replaces the digits wherever they stand, so a spoil time equal to the clock reads as NOW
    // too. 1700092799 does not contain them and stays a number.
    return state.replace(kNowText, QStringLiteral("NOW"));
}

QStringList TestKegFlows::snapshot() const
{
    // IFNULL is needed on the columns that may be NULL: in SQL, joining NULL with || gives NULL,
    // and the keg's whole line would be lost. The order by uuid makes two snapshots comparable as
    // lists, and updated_at reveals a write that changed nothing else.
    return f->strings("SELECT uuid || '|' || IFNULL(tap_id, '') || '|' || quantity || '|' || used_quantity || '|'"
                      " || IFNULL(opened_at, '') || '|' || IFNULL(deleted_at, '') || '|' || updated_at FROM keg ORDER BY uuid")
        + f->strings("SELECT uuid FROM keg_action ORDER BY uuid");
}

// Finds the created keg by leaving out the fixture's own. A keg added to kFixture must be added to
// this list as well, or the query may return it in place of the new one. If no keg was created the
// result is empty, and kegState() then says "missing".
QString TestKegFlows::newKegUuid() const
{
    return f->value("SELECT uuid FROM keg WHERE uuid NOT IN ('k-on1', 'k-del2', 'k-free', 'k-open', 'k-lost', 'k''q')")
        .toString();
}

// Rows: the flow, its arguments, the answer; then (on success) the keg's state ("new" names
// the created keg), the actions written and the tables journalled, in order.
void TestKegFlows::flows_data()
{
    // A row streams its seven values in this order, and QFETCH finds them by these names. For a
    // refusal, keg, state and actions are not looked at, but journal is and has to be empty.
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("keg");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("journal");

    const QString noState;
    const QStringList none;
    // In the first row below, expired_at 1700006400 is a UTC midnight and is stored as 1700092799,
    // which is 86399 seconds later. rotted_at 1700092800 moves by the same amount to 1700179199.
    const QString occupied = QStringLiteral("К крану уже подключена кега");

    // create_keg_flow
    QTest::newRow("create on a free tap, days moved to their last second")
        << "create_keg_flow"
        << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", "3"}, {"expired_at", 1700006400}, {"rotted_at", 1700092800}})
        << QStringList() << "new" << "tap=3 q=30 used=0 opened=NOW rotted=1700179199 expired=1700092799 deleted="
        << QStringList{"attach tap=3 q=0"} << QStringList{"keg", "keg_action"};
    QTest::newRow("create on a tap held by a live keg") << "create_keg_flow"
                                                        << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", "1"}})
                                                        << failure(occupied) << "" << noState << none << none;
    // k-del2 still has tap_id 2, but its deleted_at is 300, and a deleted keg does not hold its
    // tap. The create goes through, and two rows then name tap 2.
    QTest::newRow("create on a tap named by a deleted keg")
        << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", "2"}}) << QStringList() << "new"
        << "tap=2 q=30 used=0 opened=NOW rotted= expired= deleted=" << QStringList{"attach tap=2 q=0"}
        << QStringList{"keg", "keg_action"};
    // Without a tap the keg stays unopened and no attach action is written, so the journal holds
    // just the keg.
    QTest::newRow("create with a fractional volume and no tap")
        << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", 30.5}}) << QStringList() << "new"
        << "tap= q=30.5 used=0 opened= rotted= expired= deleted=" << none << QStringList{"keg"};
    // The first row sends the tap id as the text "3", this one as the number 3; both have to reach
    // tap 3.
    QTest::newRow("create with a tap id sent as a number")
        << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", 3}}) << QStringList() << "new"
        << "tap=3 q=30 used=0 opened=NOW rotted= expired= deleted=" << QStringList{"attach tap=3 q=0"}
        << QStringList{"keg", "keg_action"};
    QTest::newRow("create with a negative volume") << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", -1}})
                                                   << failure("Некорректный объём кеги") << "" << noState << none << none;
    // Two mistakes in one call pin down the order of the checks: menu 2 is a simple product, yet
    // the answer is about the tap, so the tap is looked up first.
    QTest::newRow("create on an unknown tap, nomenclature wrong too")
        << "create_keg_flow" << object({{"menu_id", 2}, {"quantity", 30}, {"tap_id", "99"}}) << failure("Кран не найден")
        << "" << noState << none << none;
    // Pasted into a query, this text would make the condition true for tap rows it does not name.
    // The expected answer requires it to be taken as one value, which matches no tap.
    QTest::newRow("create on a tap id holding a quote")
        << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", "1' OR '1'='1"}})
        << failure("Кран не найден") << "" << noState << none << none;
    QTest::newRow("create of a menu position that is not a keg")
        << "create_keg_flow" << object({{"menu_id", 2}, {"quantity", 30}}) << failure("Номенклатура не является кегой")
        << "" << noState << none << none;
    // Menu 3 has a NULL nomenclature_id. That is a different refusal from menu 2, whose
    // nomenclature exists but is of another kind.
    QTest::newRow("create of a menu position without nomenclature")
        << "create_keg_flow" << object({{"menu_id", 3}, {"quantity", 30}}) << failure("Номенклатура не найден") << ""
        << noState << none << none;

    // edit_keg_flow
    const auto edit = [](const QString &uuid, double quantity, const QJsonValue &tap) {
        // opened_at is sent as 400 while rotted_at and expired_at are left out, so the rows built
        // from this show what an edit does with times it is not given.
        return object({{"keg_uuid", uuid}, {"menu_id", 1}, {"quantity", quantity}, {"tap_id", tap}, {"opened_at", 400}});
    };
    // k-on1 is itself the keg on tap 1, so the check for an occupied tap must not count the keg
    // being edited. Its stored rotted_at of 800 comes out empty because the call does not send
    // one: an edit overwrites that time with nothing instead of keeping it.
    QTest::newRow("edit keeping its tap") << "edit_keg_flow" << edit("k-on1", 40, "1") << QStringList() << "k-on1"
                                          << "tap=1 q=40 used=25 opened=400 rotted= expired= deleted=" << none
                                          << QStringList{"keg"};
    // Putting a keg on a tap through an edit writes no attach action, unlike create_keg_flow and
    // attach_keg_flow, and opened_at comes from the arguments, not from the clock.
    QTest::newRow("edit onto a tap of a deleted keg") << "edit_keg_flow" << edit("k-free", 30, "2") << QStringList()
                                                      << "k-free" << "tap=2 q=30 used=0 opened=400 rotted= expired= deleted="
                                                      << none << QStringList{"keg"};
    QTest::newRow("edit onto an occupied tap") << "edit_keg_flow" << edit("k-free", 30, "1") << failure(occupied) << ""
                                               << noState << none << none;
    QTest::newRow("edit onto an unknown tap") << "edit_keg_flow" << edit("k-free", 30, "99") << failure("Кран не найден")
                                              << "" << noState << none << none;
    // k-on1 has already used 25, so a volume of 20 is refused, while the 40 of the first edit row
    // is accepted.
    QTest::newRow("edit below the used volume") << "edit_keg_flow" << edit("k-on1", 20, "1")
                                                << failure("Объём кеги меньше израсходованного") << "" << noState << none
                                                << none;
    QTest::newRow("edit of an unknown keg") << "edit_keg_flow" << edit("кега", 30, "") << failure("Кега не найдена") << ""
                                            << noState << none << none;
    QTest::newRow("edit onto a menu position that is not a keg")
        << "edit_keg_flow" << object({{"keg_uuid", "k-free"}, {"menu_id", 2}, {"quantity", 30}})
        << failure("Номенклатура не является кегой") << "" << noState << none << none;

    // delete_keg_flow
    QTest::newRow("delete a keg on a tap") << "delete_keg_flow" << object({{"keg_uuid", "k-on1"}}) << QStringList()
                                           << "k-on1" << "tap=1 q=30 used=25 opened=400 rotted=800 expired= deleted=NOW"
                                           << none << QStringList{"keg"};
    // The fixture writes this uuid as 'k''q', which SQL stores as k'q. As the row above shows, a
    // delete stamps deleted_at and leaves tap_id as it was, so the check for an occupied tap has
    // to look at deleted_at.
    QTest::newRow("delete a keg whose uuid holds a quote")
        << "delete_keg_flow" << object({{"keg_uuid", "k'q"}}) << QStringList() << "k'q"
        << "tap= q=30 used=0 opened= rotted= expired= deleted=NOW" << none << QStringList{"keg"};
    QTest::newRow("delete an unknown keg") << "delete_keg_flow" << object({{"keg_uuid", "k' OR '1'='1"}})
                                           << failure("Не удалось найти кегу") << "" << noState << none << none;

    // spill_keg_flow
    QTest::newRow("spill the exact remainder") << "spill_keg_flow" << object({{"keg_uuid", "k-on1"}, {"quantity", 5}})
                                               << QStringList() << "k-on1"
                                               << "tap=1 q=30 used=30 opened=400 rotted=800 expired= deleted="
                                               << QStringList{"spill tap= q=5"} << QStringList{"keg", "keg_action"};
    // k-on1 holds 30 and has used 25, so 5 remain: the row above takes exactly that and passes,
    // 5.5 does not. The action of that spill has an empty tap although the keg is on tap 1,
    // because a spill does not record where the keg hangs.
    QTest::newRow("spill past the remainder") << "spill_keg_flow" << object({{"keg_uuid", "k-on1"}, {"quantity", 5.5}})
                                              << QStringList{"Нельзя списать больше, чем осталось"} << "" << noState << none
                                              << none;
    QTest::newRow("spill a negative volume") << "spill_keg_flow" << object({{"keg_uuid", "k-on1"}, {"quantity", -1}})
                                             << QStringList{"Некорректное количество"} << "" << noState << none << none;
    // A uuid that looks like a QString::arg() placeholder has to be searched for as it stands, and
    // simply not be found.
    QTest::newRow("spill from an unknown keg") << "spill_keg_flow" << object({{"keg_uuid", "%1"}, {"quantity", 1}})
                                               << QStringList{"Неудалось найти кегу"} << "" << noState << none << none;

    // attach_keg_flow
    const auto attach = [](const QString &uuid, const QJsonValue &tap, qint64 rotted) {
        return object({{"keg_uuid", uuid}, {"tap_id", tap}, {"rotted_at", rotted}});
    };
    // A spoil time equal to the clock is still accepted, while kNow - 1 two rows further down is
    // refused, so the limit is the current second itself.
    QTest::newRow("attach opens a new keg, spoil time at now")
        << "attach_keg_flow" << attach("k-free", "3", kNow) << QStringList() << "k-free"
        << "tap=3 q=30 used=0 opened=NOW rotted=NOW expired= deleted=" << QStringList{"attach tap=3 q=0"}
        << QStringList{"keg", "keg_action"};
    // k-open already has opened_at 500 and rotted_at 900. The kNow + 100 sent here passes the
    // check but is not stored: the times are set when a keg is first opened and kept when it is
    // attached again.
    QTest::newRow("attach keeps the times of an opened keg")
        << "attach_keg_flow" << attach("k-open", 3, kNow + 100) << QStringList() << "k-open"
        << "tap=3 q=30 used=10 opened=500 rotted=900 expired= deleted=" << QStringList{"attach tap=3 q=0"}
        << QStringList{"keg", "keg_action"};
    QTest::newRow("attach with a spoil time before now")
        << "attach_keg_flow" << attach("k-free", "3", kNow - 1) << failure("Некоректный срок годности после открытия")
        << "" << noState << none << none;
    // Spoil time, tap and keg are wrong at once, and the answer is about the spoil time, which is
    // therefore checked first. The next row mends the time and is refused for the tap; the one
    // after mends the tap too and is refused for the keg.
    QTest::newRow("attach without a spoil time, tap and keg unknown")
        << "attach_keg_flow" << object({{"keg_uuid", "x"}, {"tap_id", "99"}})
        << failure("Некоректный срок годности после открытия") << "" << noState << none << none;
    QTest::newRow("attach to an unknown tap of an unknown keg")
        << "attach_keg_flow" << attach("x", "99", kNow) << failure("Неудалось найти кран") << "" << noState << none << none;
    QTest::newRow("attach an unknown keg") << "attach_keg_flow" << attach("к'%1", "3", kNow) << failure("Неудалось найти кег")
                                           << "" << noState << none << none;
    // The refusal names the tap that the keg is on now, not the one asked for.
    QTest::newRow("attach a keg on a tap") << "attach_keg_flow" << attach("k-on1", "3", kNow)
                                           << failure("Кег уже присоединина к крану Кран 1") << "" << noState << none << none;
    // k-lost names tap 77, which has no row to take a name from, so the message falls back to the
    // bare id. The keg still counts as attached.
    QTest::newRow("attach a keg on a tap that is gone")
        << "attach_keg_flow" << attach("k-lost", "3", kNow) << failure("Кег уже присоединина к крану 77") << "" << noState
        << none << none;
    QTest::newRow("attach to an occupied tap") << "attach_keg_flow" << attach("k-free", "1", kNow) << failure(occupied)
                                               << "" << noState << none << none;

    // detach_keg_flow
    QTest::newRow("detach from a tap") << "detach_keg_flow" << object({{"keg_uuid", "k-on1"}}) << QStringList() << "k-on1"
                                       << "tap= q=30 used=25 opened=400 rotted=800 expired= deleted="
                                       << QStringList{"detach tap=1 q=0"} << QStringList{"keg", "keg_action"};
    // A keg on no tap is not refused: the detach succeeds and writes an action with an empty tap.
    // In the row above the action records tap 1, the tap just left, so it has to be read before
    // the keg's own tap_id is cleared.
    QTest::newRow("detach a keg on no tap") << "detach_keg_flow" << object({{"keg_uuid", "k-free"}}) << QStringList()
                                            << "k-free" << "tap= q=30 used=0 opened= rotted= expired= deleted="
                                            << QStringList{"detach tap= q=0"} << QStringList{"keg", "keg_action"};
    QTest::newRow("detach an unknown keg") << "detach_keg_flow" << object({{"keg_uuid", "кега"}})
                                           << failure("Неудалось найти кег") << "" << noState << none << none;
}

// Compares the answer and the journal first, as these apply to success and refusal alike, and then
// splits: a refusal must leave no trace, a success is checked down to its stored rows and its
// announcement.
void TestKegFlows::flows()
{
    QFETCH(QString, flow);
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, answer);
    QFETCH(QString, keg);
    QFETCH(QString, state);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, journal);
    // The snapshot, the spy and the log capture have to be in place before the run, otherwise what
    // the flow writes or emits would be missed.
    const QStringList before = snapshot();
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    LogCapture log;

    const FlowResult result = f->run(flow, args);

    QCOMPARE(texts(result), answer);
    // Sorted by id, the names show the order of writing: the keg's journal row comes before that
    // of its action.
    QCOMPARE(f->strings("SELECT name FROM sync ORDER BY id"), journal);
    // The model has to have grown by as many rows as the table.
    QCOMPARE(f->env.syncModel->rowCount(), journal.size());
    if (result.isFailure()) {
        QCOMPARE(snapshot(), before);
        QCOMPARE(tables.size(), 0);
        // Spill refusals answer one element and write no line; the others write one warning.
        if (answer.size() == 1) {
            QCOMPARE(log.taken().size(), 0);
        } else {
            QCOMPARE(log.taken().size(), 1);
            QCOMPARE(log.taken()[0].level, 2);
            // desc is empty here because these refusals carry an empty description.
            QCOMPARE(log.taken()[0].text, QStringLiteral("[FLOW][%1] status=error msg=\"%2\" desc=\"\"")
                                              .arg(kTags.value(flow), answer[0]));
        }
        return;
    }
    // A created keg gets its uuid inside the flow, so the table can't name it beforehand and says
    // "new".
    const QString uuid = keg == QLatin1String("new") ? newKegUuid() : keg;
    QCOMPARE(kegState(uuid), state);
    QStringList written;
    QSqlQuery q(f->db.db());
    // rowid follows the order of insertion. The table starts without actions, so whatever is read
    // here was written by the flow just run.
    q.exec("SELECT type, IFNULL(tap_id, ''), quantity, keg_uuid, created_by, created_at FROM keg_action ORDER BY rowid");
    while (q.next()) {
        written << QStringLiteral("%1 tap=%2 q=%3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
        QCOMPARE(q.value(3).toString(), uuid);
        QCOMPARE(q.value(4).toInt(), 42);
        QCOMPARE(q.value(5).toLongLong(), kNow);
    }
    QCOMPARE(written, actions);
    // Even a detach of a keg on no tap, which leaves its tap as it was, has to move updated_at to
    // the clock.
    QSqlQuery updated(f->db.db());
    updated.prepare("SELECT updated_at FROM keg WHERE uuid = ?");
    updated.addBindValue(uuid);
    QVERIFY(updated.exec() && updated.next());
    QCOMPARE(updated.value(0).toLongLong(), kNow);
    QCOMPARE(tables.size(), 1);
    const TableSet announced = tables[0][0].value<TableSet>();
    // The announced tables depend on the flow, not on the rows written: a create without a tap
    // writes no action, and its announcement is still expected to name keg_action.
    const bool withActions = flow != QLatin1String("edit_keg_flow") && flow != QLatin1String("delete_keg_flow");
    QCOMPARE(announced, (withActions ? TableSet{"keg", "keg_action"} : TableSet{"keg"}));
}

// The journal row of each record carries the fields the flow set, plus uuid and both times.
void TestKegFlows::journalCarriesTheChangedFields_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("kegKeys");
    QTest::addColumn<QStringList>("actionKeys");

    const QStringList base{"created_at", "updated_at", "uuid"};
    const QStringList action = base
        + QStringList{"created_by", "keg_uuid", "quantity", "receipt_item_uuid", "tap_id", "type"};
    QTest::newRow("create") << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", "3"}})
                            << base + QStringList{"created_by", "expired_at", "markcode", "menu_id", "nomenclature_id",
                                                  "opened_at", "produced_at", "quantity", "rotted_at", "rr_description",
                                                  "rr_status", "tap_id", "used_quantity"}
                            << action;
    // An edit lists the same fields as a create apart from used_quantity. It lists them even where
    // the call leaves them out, as with expired_at here, which fits an edit that overwrites times
    // it is not given.
    QTest::newRow("edit") << "edit_keg_flow" << object({{"keg_uuid", "k-free"}, {"menu_id", 1}, {"quantity", 30}})
                          << base + QStringList{"created_by", "expired_at", "markcode", "menu_id", "nomenclature_id",
                                                "opened_at", "produced_at", "quantity", "rotted_at", "rr_description",
                                                "rr_status", "tap_id"}
                          << QStringList();
    QTest::newRow("delete") << "delete_keg_flow" << object({{"keg_uuid", "k-free"}}) << base + QStringList{"deleted_at"}
                            << QStringList();
    // The spill action has no tap_id key at all, whereas those of create, attach and detach have
    // one.
    QTest::newRow("spill") << "spill_keg_flow" << object({{"keg_uuid", "k-free"}, {"quantity", 1}})
                           << base + QStringList{"used_quantity"}
                           << base + QStringList{"created_by", "keg_uuid", "quantity", "receipt_item_uuid", "type"};
    QTest::newRow("attach, opening") << "attach_keg_flow"
                                     << object({{"keg_uuid", "k-free"}, {"tap_id", "3"}, {"rotted_at", kNow}})
                                     << base + QStringList{"opened_at", "rotted_at", "tap_id"} << action;
    // For a keg opened before, the two times drop out of the keys, since the attach leaves them
    // alone.
    QTest::newRow("attach, opened before") << "attach_keg_flow"
                                           << object({{"keg_uuid", "k-open"}, {"tap_id", "3"}, {"rotted_at", kNow}})
                                           << base + QStringList{"tap_id"} << action;
    QTest::newRow("detach") << "detach_keg_flow" << object({{"keg_uuid", "k-on1"}}) << base + QStringList{"tap_id"}
                            << action;
}

void TestKegFlows::journalCarriesTheChangedFields()
{
    QFETCH(QString, flow);
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, kegKeys);
    QFETCH(QStringList, actionKeys);

    QCOMPARE(texts(f->run(flow, args)), QStringList());

    // Gives the keys of the first journalled body, or an empty list when nothing was journalled
    // under that name. An empty actionKeys thus asserts that there is no action record.
    const auto sortedKeys = [](const QList<QJsonObject> &bodies) {
        if (bodies.isEmpty())
            return QStringList();
        QStringList keys = bodies[0].keys();
        keys.sort();
        return keys;
    };
    // Each change carries its version too.
    for (QStringList *keys : {&kegKeys, &actionKeys}) {
        // An empty list stands for no record and has to stay empty; with the key added, the test
        // would demand a body that isn't there.
        if (!keys->isEmpty())
            keys->append(QStringLiteral("updated_changes"));
    }
    kegKeys.sort();
    actionKeys.sort();
    QCOMPARE(sortedKeys(f->journal("keg")), kegKeys);
    QCOMPARE(sortedKeys(f->journal("keg_action")), actionKeys);
    // The fixture's kegs have updated_at 100 and the flow stamps the clock, so the latest keg is
    // the one just written, and the journal row has to point at it.
    QCOMPARE(f->value("SELECT entity_uuid = (SELECT uuid FROM keg ORDER BY updated_at DESC LIMIT 1) FROM sync"
                      " WHERE name = 'keg'").toBool(), true);
    // Equal counts mean that no journal row carries another user or none.
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync WHERE updated_by = 42"), f->count("SELECT COUNT(*) FROM sync"));
}

void TestKegFlows::deletedKegFreesItsTap()
{
    QCOMPARE(texts(f->run("delete_keg_flow", object({{"keg_uuid", "k-on1"}}))), QStringList());
    QCOMPARE(texts(f->run("create_keg_flow", object({{"menu_id", 1}, {"quantity", 50}, {"tap_id", "1"}}))), QStringList());
    // Two rows name tap 1 by now, because k-on1 keeps its tap_id after the delete; the condition
    // on deleted_at leaves the new keg alone in the count.
    QCOMPARE(f->count("SELECT COUNT(*) FROM keg WHERE tap_id = 1 AND deleted_at IS NULL"), 1);
    // A live keg on the tap holds it again.
    QCOMPARE(texts(f->run("attach_keg_flow", object({{"keg_uuid", "k-free"}, {"tap_id", "1"}, {"rotted_at", kNow}}))),
             failure("К крану уже подключена кега"));
}

void TestKegFlows::decimalSpillsEmptyTheKegExactly()
{
    QVERIFY(f->exec({"INSERT INTO keg (uuid, menu_id, quantity, used_quantity, created_at, updated_at)"
                     " VALUES ('k-small', 1, 0.3, 0, 100, 100)"}));
    // In plain doubles 0.3 - 0.1 is slightly less than 0.2, and 0.1 + 0.2 is slightly more than
    // 0.3. A flow that calculated that way would refuse the second spill or leave used_quantity
    // beside the volume, so the sums have to be made exact to some decimal place.
    QCOMPARE(texts(f->run("spill_keg_flow", object({{"keg_uuid", "k-small"}, {"quantity", 0.1}}))), QStringList());
    QCOMPARE(texts(f->run("spill_keg_flow", object({{"keg_uuid", "k-small"}, {"quantity", 0.2}}))), QStringList());
    // Compared inside SQL on the stored values, so that a difference too small to show in printed
    // text would still fail.
    QCOMPARE(f->value("SELECT used_quantity = quantity FROM keg WHERE uuid = 'k-small'").toBool(), true);
    // With the keg exactly empty, even a thousandth is past the remainder.
    QCOMPARE(texts(f->run("spill_keg_flow", object({{"keg_uuid", "k-small"}, {"quantity", 0.001}}))),
             QStringList{"Нельзя списать больше, чем осталось"});
    QCOMPARE(f->strings("SELECT quantity FROM keg_action ORDER BY rowid"), (QStringList{"0.1", "0.2"}));
}

// The trigger refuses the flow's last write: its last journal row.
void TestKegFlows::failingLastWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("lastJournalled");

    // The flows that write an action journal it after the keg, so the keg and its journal row are
    // already written when the refusal comes. Edit and delete journal just the keg, and the
    // trigger meets them there.
    QTest::newRow("create") << "create_keg_flow" << object({{"menu_id", 1}, {"quantity", 30}, {"tap_id", "3"}})
                            << "keg_action";
    QTest::newRow("edit") << "edit_keg_flow" << object({{"keg_uuid", "k-free"}, {"menu_id", 1}, {"quantity", 30}})
                          << "keg";
    QTest::newRow("delete") << "delete_keg_flow" << object({{"keg_uuid", "k-free"}}) << "keg";
    QTest::newRow("spill") << "spill_keg_flow" << object({{"keg_uuid", "k-free"}, {"quantity", 1}}) << "keg_action";
    QTest::newRow("attach") << "attach_keg_flow" << object({{"keg_uuid", "k-free"}, {"tap_id", "3"}, {"rotted_at", kNow}})
                            << "keg_action";
    QTest::newRow("detach") << "detach_keg_flow" << object({{"keg_uuid", "k-on1"}}) << "keg_action";
}

void TestKegFlows::failingLastWriteLeavesNothing()
{
    QFETCH(QString, flow);
    QFETCH(QJsonObject, args);
    QFETCH(QString, lastJournalled);
    // ABORT in SQLite undoes the statement that failed but leaves the earlier ones of the
    // transaction in force. The unchanged rows below therefore show that the flow itself takes its
    // earlier writes back.
    QVERIFY(f->exec({QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sync WHEN NEW.name = '%1'"
                                    " BEGIN SELECT RAISE(ABORT, 'journal refused'); END")
                         .arg(lastJournalled)}));
    const QStringList before = snapshot();
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    // rowCount() alone would miss a row put into the model and taken out again; the spy catches
    // that too.
    QSignalSpy inserted(f->env.syncModel, &SyncModel::inserted);

    const FlowResult result = f->run(flow, args);

    QCOMPARE(result.size(), 2);
    // Here the description carries the reason from the database, unlike the refusals in flows(),
    // where it is empty.
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    QCOMPARE(snapshot(), before);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(f->env.syncModel->rowCount(), 0);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(tables.size(), 0);
}

void TestKegFlows::twoAttachesToOneFreeTap()
{
    // Both attaches are started before either is finished. Each would succeed alone, so the tap is
    // what they compete for. Which one wins is not fixed, and the checks below count outcomes
    // instead of naming a winner.
    const auto first = f->start("attach_keg_flow", object({{"keg_uuid", "k-free"}, {"tap_id", "3"}, {"rotted_at", kNow}}));
    const auto second = f->start("attach_keg_flow", object({{"keg_uuid", "k-open"}, {"tap_id", "3"}, {"rotted_at", kNow}}));
    // A success joins to an empty string. A refusal joins its message with its empty description,
    // which leaves the trailing bar in the text searched for below.
    const QStringList answers = QStringList{texts(f->finish(first)).join("|"), texts(f->finish(second)).join("|")};

    QCOMPARE(answers.count(QString()), 1);
    QCOMPARE(answers.count(QStringLiteral("К крану уже подключена кега|")), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM keg WHERE tap_id = 3"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM keg_action"), 1);
    // The keg row and the action row of the winner; the loser must add nothing to the journal.
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 2);
}

// The Q_OBJECT class is defined in this .cpp, so its generated moc code has to be included after
// it for the slots to be found and the test to link.
QTEST_MAIN(TestKegFlows)
#include "tst_kegflows.moc"

/*
 * Checks how AppEnv, the program's shared environment, signs a point out, reloads its models and
 * announces what changed. A test drives one environment through reset(), updateModel() or
 * updateAllModels(), then compares what was heard with an expected list. Announcements records the
 * signals in order, and ScriptedLoads takes the place of the real model loads where a test must
 * decide when a load ends or fails. The other reload tests run the real loads on a temporary
 * database, so their results arrive through the event loop and are waited for. Recorders are
 * attached after the test's own setup, because setting a variable can itself be announced.
 */
#include "appenv.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "models/menumodel.h"
#include "models/modeltestsupport.h"
#include "models/syncmodel.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/waiterconfig.h"

#include <QAbstractItemModelTester>
#include <QPromise>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(TableSet)

namespace {

// What the environment announced, in order, with the thread each came on.
struct Announcements
{
    QStringList events;
    bool allOnMainThread = true;

    // The connections are direct so that each note runs on the thread that emitted the signal. A
    // queued one would run on the main thread whatever the emitter, and allOnMainThread would
    // prove nothing. The lambdas hold this, so the object must stay where it was made.
    explicit Announcements(AppEnv &env)
    {
        auto note = [this](const QString &event) {
            // Sorted, because the order in which a set is walked is no part of the result: order,
            // receipt and receipt_item give the one text "tables:order,receipt,receipt_item".
            events << event;
            allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
        QObject::connect(&env, &AppEnv::tablesChanged, &env, [note](const TableSet &tables) {
            QStringList names(tables.cbegin(), tables.cend());
            names.sort();
            note(QStringLiteral("tables:") + names.join(QLatin1Char(',')));
        }, Qt::DirectConnection);
        QObject::connect(&env, &AppEnv::updateEnvEntity, &env,
                         [note](const QString &table) { note(QStringLiteral("entity:") + table); }, Qt::DirectConnection);
        QObject::connect(&env, &AppEnv::updateEnv, &env, [note] { note(QStringLiteral("env")); }, Qt::DirectConnection);
        QObject::connect(&env.user, &PrivateEnvVariable::changed, &env,
                         [note] { note(QStringLiteral("user")); }, Qt::DirectConnection);
    }
};

// Model loads the test decides: each reload is recorded and answered by a promise the test
// finishes (or at once when `immediate`).
struct ScriptedLoads
{
    QStringList started;
    // Loads of each table that are held open. Immediate loads are not counted, as they end before
    // the loader returns.
    QHash<QString, int> running;
    // How often a load was asked for while one of the same table was still held; stays 0 when the
    // environment keeps the loads of a model apart.
    int overlaps = 0;
    bool immediate = true;
    QSet<QString> failing;
    // Held loads, oldest first. QPromise can only be moved, so a shared pointer lets the entries
    // be copied and keeps each promise alive until finishNext() ends it.
    QList<std::pair<QString, std::shared_ptr<QPromise<void>>>> pending;

    // Puts this object in the place of the real loads. The loader keeps a pointer to it, so
    // switching immediate or failing affects the loads asked for or finished from then on.
    void attach(AppEnv &env)
    {
        env.setModelLoader([this](const QString &table) {
            started << table;
            if (running.value(table) > 0)
                ++overlaps;
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            // An immediate load hands back a future that has already finished, so the tests can
            // check right after the call without waiting.
            if (immediate) {
                finish(table, promise);
            } else {
                ++running[table];
                pending.append({table, promise});
            }
            return promise->future();
        });
    }
    void finish(const QString &table, const std::shared_ptr<QPromise<void>> &promise)
    {
        // The exception has to be set before finish(): a finished promise takes no more results or
        // errors, and the load would pass for a good one.
        if (failing.contains(table))
            promise->setException(TextException(QStringLiteral("Ошибка базы"), QStringLiteral("no such table")));
        promise->finish();
    }
    // Ends the oldest pending load; false when none is pending.
    bool finishNext()
    {
        if (pending.isEmpty())
            return false;
        // The entry leaves the list and the count before the promise ends. Finishing may run
        // continuations that ask for further loads, which append to pending and look at running; a
        // stale count would be taken for an overlap.
        auto [table, promise] = pending.takeFirst();
        --running[table];
        finish(table, promise);
        return true;
    }
};

// A general shift with updated_at left at its default, so two calls give the same row as far as
// the environment's comparison goes.
Shift openShift()
{
    Shift shift;
    shift.uuid = QStringLiteral("g-1");
    shift.type = Shift::GENERAL_TYPE;
    return shift;
}

} // namespace

// Each slot builds its own AppEnv, so none depends on what an earlier one left behind. Where real
// loads run, the TempDatabase is declared before the environment and so outlives it.
class TestAppEnv : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resetSignsThePointOut_data();
    void resetSignsThePointOut();
    void resetFromPoolThreadSignsOutOnMainThread();
    void currencyFollowsCommonConfiguration_data();
    void currencyFollowsCommonConfiguration();
    void generalShiftAnnouncesOrders();
    void notifyTablesChangedFromPoolThread();
    void updateModelByTable_data();
    void updateModelByTable();
    void currentUserFollowsUserReload_data();
    void currentUserFollowsUserReload();
    void failedReloadAnnouncesOnlyWhenModelAbsorbsIt_data();
    void failedReloadAnnouncesOnlyWhenModelAbsorbsIt();
    void fullLoadRunsInOrderAndOpensGate();
    void fullLoadGoesOnPastFailedModel();
    void fullLoadAskedWhileRunningRunsOnceAfter();
    void fullLoadFillsRealModelsOnMainThread();
    void environmentGoesWhileLoadsRun();
};

void TestAppEnv::resetSignsThePointOut_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("support");
    // The uuid the terminal acts as, and its own as the command line gave it ("" when never told).
    QTest::addColumn<QString>("actingAs");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("expectedUuid");
    QTest::newRow("before a login") << false << false << "t-1" << "t-1" << "t-1";
    // The login locked the domain, the host and the terminal's uuid.
    QTest::newRow("after a login") << true << false << "t-1" << "t-1" << "t-1";
    // A support login acting as another terminal: read-only journal, support flag.
    QTest::newRow("after a support login as another terminal") << true << true << "t-2" << "t-1" << "t-1";
    // With an empty own uuid there is nothing to go back to, so the terminal keeps t-2 instead of
    // ending up with no uuid.
    QTest::newRow("own uuid never told: the uuid stays") << true << true << "t-2" << "" << "t-2";
}

void TestAppEnv::resetSignsThePointOut()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, support);
    QFETCH(QString, actingAs);
    QFETCH(QString, own);
    QFETCH(QString, expectedUuid);
    AppEnv env;
    User cashier;
    cashier.id = 3;
    env.user.set(cashier);
    Shift general;
    general.uuid = QStringLiteral("g-1");
    env.generalShift.set(general);
    Shift personal;
    personal.uuid = QStringLiteral("p-1");
    env.personalShift.set(personal);
    Order order;
    order.uuid = QStringLiteral("o-1");
    env.currentOrder.set(order);
    env.lastUpdate.set(1700000000);
    env.domain.set(QStringLiteral("bar"));
    env.host.set(QStringLiteral("127.0.0.1:8080"));
    env.setOwnTerminalUuid(own);
    env.terminalUuid.set(actingAs);
    if (support) {
        env.isSupportMode.set(true);
        env.syncModel->setReadOnly(true);
    }
    // The locks come after the values, as a login leaves them. In the support row the locked uuid
    // is t-2 and t-1 is expected, so reset() must get past the lock as well as lift it.
    if (signedIn) {
        env.terminalUuid.lock();
        env.host.lock();
        env.domain.lock();
    }
    // Any content that differs from a default WaiterConfig will do: reset() must bring it back to
    // the default, which the JSON comparison below checks field by field.
    WaiterConfig waiter;
    waiter.host_ip = QStringLiteral("127.0.0.1");
    waiter.user_id = 4;
    env.waiterConfig.set(waiter);
    env.isOnline.set(false);

    // The spies start after the setup above, so they count only what reset() changes.
    QSignalSpy loggedOut(&env, &AppEnv::logOut);
    QSignalSpy userChanged(&env.user, &PrivateEnvVariable::changed);
    QSignalSpy generalChanged(&env.generalShift, &PrivateEnvVariable::changed);
    QSignalSpy waiterChanged(&env.waiterConfig, &PrivateEnvVariable::changed);
    // logOut comes last: its listeners find the point already signed out.
    QStringList seenAtLogOut;
    // Reads the state at the moment of the signal. Checks made after reset() returns could not
    // tell whether a value was cleared before or after the listeners ran.
    connect(&env, &AppEnv::logOut, this, [&] {
        seenAtLogOut << env.generalShift.get().uuid << env.currentOrder.get().uuid
                     << QString::number(env.isOnline.get()) << QString::number(env.isSupportMode.get())
                     << QString::number(env.syncModel->isReadOnly()) << env.terminalUuid.get();
    });

    env.reset();
    QCOMPARE(loggedOut.size(), 1);
    // In order: no general shift, no current order, online again, support mode off, journal
    // writable, and the terminal's expected uuid.
    QCOMPARE(seenAtLogOut, QStringList({"", "", "1", "0", "0", expectedUuid}));
    QCOMPARE(env.personalShift.get().uuid, QString());
    QCOMPARE(env.lastUpdate.get(), 0);
    // Nothing of the sign-in holds the next one back: it may name another point, and the
    // command line's host is still the cloud's. The terminal is itself again, its uuid free for
    // the next login to lock.
    QCOMPARE(env.domain.get(), QString());
    QVERIFY(!env.domain.isLocked());
    QVERIFY(!env.host.isLocked());
    QCOMPARE(env.host.get(), QStringLiteral("127.0.0.1:8080"));
    QCOMPARE(env.terminalUuid.get(), expectedUuid);
    QVERIFY(!env.terminalUuid.isLocked());
    QCOMPARE(env.waiterConfig.get().toJSON(), WaiterConfig().toJSON());
    // The user is not part of what reset() clears: cashier 3 is still there and no change was
    // signalled, so listeners have to act on logOut.
    QCOMPARE(env.user.get().id, 3);
    QCOMPARE(userChanged.size(), 0);

    // A second reset finds nothing left to change but still signs out.
    env.reset();
    QCOMPARE(loggedOut.size(), 2);
    // Still one after two resets: the first cleared the shift and the waiter configuration, the
    // second found them empty and signalled nothing.
    QCOMPARE(generalChanged.size(), 1);
    QCOMPARE(waiterChanged.size(), 1);
}

void TestAppEnv::resetFromPoolThreadSignsOutOnMainThread()
{
    AppEnv env;
    env.generalShift.set(openShift());
    env.isOnline.set(false);
    QStringList seen;
    connect(&env, &AppEnv::logOut, this, [&] {
        seen << env.generalShift.get().uuid << QString::number(env.isOnline.get())
             << QString::number(QThread::currentThread() == QCoreApplication::instance()->thread());
    });
    // waitForFinished() blocks the main thread without running its event loop. A sign-out handed
    // over to that thread therefore cannot have been seen yet, which the next check relies on.
    QtConcurrent::run([&env] { env.reset(); }).waitForFinished();
    QVERIFY(seen.isEmpty());
    // The shift is gone, the point is online again, and the listener ran on the main thread.
    QTRY_COMPARE(seen, QStringList({"", "1", "1"}));
}

void TestAppEnv::currencyFollowsCommonConfiguration_data()
{
    QTest::addColumn<QJsonObject>("common");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<int>("currencyChanges");
    // A new environment already holds this sign, so setting it again counts no change. It is the
    // Cyrillic letter, written as an escape because it looks like a Latin P.
    QTest::newRow("same sign") << QJsonObject{{"currency_symbol", QStringLiteral("\u0420")}, {"partner_name", "x"}}
                               << QStringLiteral("\u0420") << 0;
    QTest::newRow("other sign") << QJsonObject{{"currency_symbol", "$"}} << QStringLiteral("$") << 1;
    // A configuration without the key empties the currency; the earlier sign is not kept.
    QTest::newRow("no sign") << QJsonObject{{"partner_name", "x"}} << QString() << 1;
}

void TestAppEnv::currencyFollowsCommonConfiguration()
{
    QFETCH(QJsonObject, common);
    QFETCH(QString, currency);
    QFETCH(int, currencyChanges);
    AppEnv env;
    QSignalSpy changed(&env.currency, &PrivateEnvVariable::changed);
    env.commonConfig.set(CommonConfig(common));
    QCOMPARE(env.currency.get(), currency);
    QCOMPARE(changed.size(), currencyChanges);
}

void TestAppEnv::generalShiftAnnouncesOrders()
{
    AppEnv env;
    Announcements seen(env);
    QSignalSpy shiftChanged(&env.generalShift, &PrivateEnvVariable::changed);
    env.generalShift.set(openShift());
    QCOMPARE(seen.events, QStringList{"tables:order"});
    // The same row again (uuid and updated_at) changes nothing.
    Shift renamed = openShift();
    // A difference outside uuid and updated_at goes unnoticed, so code that edits a shift must
    // move updated_at for the change to be announced.
    renamed.closed_comment = QStringLiteral("other");
    env.generalShift.set(renamed);
    QCOMPARE(shiftChanged.size(), 1);
    // No open shift: changed, but no table notice.
    env.generalShift.set(Shift());
    QCOMPARE(shiftChanged.size(), 2);
    QCOMPARE(seen.events, QStringList{"tables:order"});
}

void TestAppEnv::notifyTablesChangedFromPoolThread()
{
    AppEnv env;
    Announcements seen(env);
    // Receipt is named twice on purpose: the tables travel as a set, so one notice comes with
    // three names.
    QtConcurrent::run([&env] { env.notifyTablesChanged<ReceiptItem, Receipt, Order, Receipt>(); }).waitForFinished();
    // The main thread has not returned to its event loop since the call, so a notice here would
    // have been emitted on the pool thread.
    QVERIFY(seen.events.isEmpty());
    QTRY_COMPARE(seen.events, QStringList{"tables:order,receipt,receipt_item"});
    QVERIFY(seen.allOnMainThread);
}

void TestAppEnv::updateModelByTable_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("gateOpen");
    QTest::addColumn<bool>("shiftOpen");
    QTest::addColumn<QStringList>("reloads");
    QTest::addColumn<QStringList>("events");
    // The shift is open in the rows with a closed gate, so only the gate can be what stops them.
    // In the same way, the rows for names without an entry have both gate and shift open.
    QTest::newRow("menu before the first full load") << "menu" << false << true << QStringList() << QStringList();
    QTest::newRow("config before the first full load") << "config" << false << true << QStringList() << QStringList();
    QTest::newRow("menu") << "menu" << true << false << QStringList{"menu"} << QStringList{"tables:menu"};
    QTest::newRow("promo images") << "promo_image" << true << false << QStringList{"promo_image"}
                                  << QStringList{"tables:promo_image"};
    QTest::newRow("shift") << "shift" << true << false << QStringList{"shift"}
                           << QStringList{"tables:shift", "entity:shift"};
    // Tables and orders matter only within a shift: with none open, the change is dropped with
    // neither a reload nor a notice. A receipt is announced regardless.
    QTest::newRow("table without a shift") << "table" << true << false << QStringList() << QStringList();
    QTest::newRow("table with a shift") << "table" << true << true << QStringList{"table"} << QStringList{"tables:table"};
    QTest::newRow("order without a shift") << "order" << true << false << QStringList() << QStringList();
    // Orders have no model to reload here, yet their listeners are told twice: by the table
    // notice, then by the entity one.
    QTest::newRow("order with a shift") << "order" << true << true << QStringList()
                                        << QStringList{"tables:order", "entity:order"};
    QTest::newRow("receipt") << "receipt" << true << false << QStringList() << QStringList{"tables:receipt"};
    QTest::newRow("table booking") << "table_booking_to_table" << true << false << QStringList()
                                   << QStringList{"tables:table_booking_to_table"};
    // A configuration change reloads no model and gives no table notice, only the general
    // updateEnv signal.
    QTest::newRow("config") << "config" << true << false << QStringList() << QStringList{"env"};
    QTest::newRow("kkt tasks have no row") << "kkt_task" << true << true << QStringList() << QStringList();
    QTest::newRow("marking log has no row") << "chz_log" << true << true << QStringList() << QStringList();
    QTest::newRow("empty name") << "" << true << true << QStringList() << QStringList();
    // Names are matched exactly, with no folding of case and no trimming.
    QTest::newRow("other letter case") << "Menu" << true << true << QStringList() << QStringList();
    QTest::newRow("trailing blank") << "menu " << true << true << QStringList() << QStringList();
}

void TestAppEnv::updateModelByTable()
{
    QFETCH(QString, table);
    QFETCH(bool, gateOpen);
    QFETCH(bool, shiftOpen);
    QFETCH(QStringList, reloads);
    QFETCH(QStringList, events);
    AppEnv env;
    ScriptedLoads loads;
    loads.attach(env);
    // isFirstLoad is the gate seen from the other side: while it is true, single-table updates are
    // ignored.
    env.isFirstLoad = !gateOpen;
    if (shiftOpen)
        env.generalShift.set(openShift());
    // Attached only now, since opening the shift announces "tables:order" itself and that would
    // head the recorded events.
    Announcements seen(env);

    // The loads end at once, so reloads and notices are both complete when the call returns.
    env.updateModel(table);
    QCOMPARE(loads.started, reloads);
    QCOMPARE(seen.events, events);
}

void TestAppEnv::currentUserFollowsUserReload_data()
{
    QTest::addColumn<int>("heldId");
    QTest::addColumn<qint64>("rowUpdatedAt"); // 0: the row is gone
    QTest::addColumn<int>("userId");
    QTest::addColumn<QStringList>("events");
    // The held user has updated_at 100 and the row 200, so the user is replaced. The "user" event
    // comes before the table notice, so whoever reacts to the notice already finds the new user.
    QTest::newRow("row edited") << 7 << qint64(200) << 7 << QStringList{"user", "tables:user_general"};
    QTest::newRow("row unchanged") << 7 << qint64(100) << 7 << QStringList{"tables:user_general"};
    // Without its row the signed-in user is replaced by an empty one with id 0.
    QTest::newRow("row removed") << 7 << qint64(0) << 0 << QStringList{"user", "tables:user_general"};
    // User 7 exists in the table, but a reload must not sign anyone in when nobody was.
    QTest::newRow("nobody signed in") << 0 << qint64(200) << 0 << QStringList{"tables:user_general"};
}

void TestAppEnv::currentUserFollowsUserReload()
{
    QFETCH(int, heldId);
    QFETCH(qint64, rowUpdatedAt);
    QFETCH(int, userId);
    QFETCH(QStringList, events);
    TempDatabase db;
    QVERIFY(ModelTest::createSchema(db));
    if (rowUpdatedAt) {
        QSqlQuery insert(db.db());
        QVERIFY(insert.prepare("INSERT INTO user_general (id, firstname, pin, updated_at, is_active)"
                               " VALUES (7, 'Анна', '1234', ?, 1)"));
        insert.addBindValue(rowUpdatedAt);
        QVERIFY(insert.exec());
    }

    AppEnv env;
    // Opens the gate by hand; otherwise updateModel() would ignore the table until a full load had
    // run.
    env.isFirstLoad = false;
    User held;
    held.id = heldId;
    held.updated_at = heldId ? 100 : 0;
    env.user.set(held);
    Announcements seen(env);

    env.updateModel(QStringLiteral("user_general"));
    QTRY_COMPARE(seen.events, events);
    QCOMPARE(env.user.get().id, userId);
    QVERIFY(seen.allOnMainThread);
}

void TestAppEnv::failedReloadAnnouncesOnlyWhenModelAbsorbsIt_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("logged");
    // The three ways a failed load can end: logged and still announced, logged only, or neither.
    QTest::newRow("menu") << "menu" << true << true;
    QTest::newRow("payment objects") << "kkt_payment_object" << false << true;
    QTest::newRow("promo images") << "promo_image" << false << false;
}

void TestAppEnv::failedReloadAnnouncesOnlyWhenModelAbsorbsIt()
{
    QFETCH(QString, table);
    QFETCH(bool, announced);
    QFETCH(bool, logged);
    TempDatabase db;
    QVERIFY(ModelTest::createSchema(db));
    // Without its table the model's query fails, which gives a real load error instead of a
    // scripted one.
    QVERIFY(db.execAll({QStringLiteral("DROP TABLE `%1`").arg(table)}));
    ModelTest::LogCapture log;

    AppEnv env;
    env.isFirstLoad = false;
    Announcements seen(env);
    env.updateModel(table);
    bool sawLoadError = false;
    // Once found, the error stays found, whatever later calls of take() return; this lets the
    // function be polled and then asked again at the end.
    const auto pollLog = [&sawLoadError] {
        for (const auto &line : ModelTest::LogCapture::take())
            sawLoadError = sawLoadError || line.text.contains("op=load status=error");
        return sawLoadError;
    };
    // What must happen is waited for; what must not is checked once the load has ended.
    if (logged)
        QTRY_VERIFY(pollLog());
    if (announced)
        QTRY_COMPARE(seen.events, QStringList{"tables:" + table});
    // An idle pool means the load itself is over, but its result may still be queued for the main
    // thread. The short wait runs the event loop so that an unwanted notice would show up before
    // the final checks.
    QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
    QTest::qWait(50);
    QCOMPARE(seen.events, announced ? QStringList{"tables:" + table} : QStringList());
    QCOMPARE(pollLog(), logged);
}

void TestAppEnv::fullLoadRunsInOrderAndOpensGate()
{
    AppEnv env;
    ScriptedLoads loads;
    loads.attach(env);
    env.updateAllModels();
    // The whole order is pinned, not just the set of tables. chz_log is loaded here although
    // updateModel() ignores that name, so the two lists must not be taken for the same.
    const QStringList expected{"shift",          "user_general",       "menu_category",  "menu",
                               "barcode",        "payment_type",       "hall",           "table",
                               "legal_entity",   "order_status",       "finance_category", "chz_log",
                               "department",     "discount",           "discount_step",  "kkt_payment_object",
                               "recipe_change",  "recipe_change_to",   "recipe",         "promo_image",
                               "warehouse_writeoff_reason"};
    QCOMPARE(loads.started, expected);
    QVERIFY(!env.isFirstLoad);
    QVERIFY(!env.isFullLoadRunning());
}

void TestAppEnv::fullLoadGoesOnPastFailedModel()
{
    AppEnv env;
    ScriptedLoads loads;
    // One failure in the middle (10th of 21) and one just before the end (20th), so going on is
    // proved both times by the loads that follow.
    loads.failing = {QStringLiteral("order_status"), QStringLiteral("promo_image")};
    loads.attach(env);
    ModelTest::LogCapture log;
    env.updateAllModels();
    QCOMPARE(loads.started.size(), 21);
    QCOMPARE(loads.started.last(), QStringLiteral("warehouse_writeoff_reason"));
    QVERIFY(!env.isFirstLoad);
    QStringList failures;
    for (const auto &line : ModelTest::LogCapture::take()) {
        if (line.text.startsWith("[ENV] op=updateAllModels status=error"))
            failures << line.text;
    }
    // One line for each failed model and none for the rest, in load order; msg and desc are the
    // two texts ScriptedLoads gave its exception.
    QCOMPARE(failures, QStringList({
        R"([ENV] op=updateAllModels status=error model="order_status" msg="Ошибка базы" desc="no such table")",
        R"([ENV] op=updateAllModels status=error model="promo_image" msg="Ошибка базы" desc="no such table")",
    }));
}

void TestAppEnv::fullLoadAskedWhileRunningRunsOnceAfter()
{
    AppEnv env;
    ScriptedLoads loads;
    loads.immediate = false;
    loads.attach(env);
    env.updateAllModels();
    env.updateAllModels();
    env.updateAllModels();
    // Two loads are started before any has finished, and the two further requests start nothing:
    // they only leave one repeat to be done.
    QCOMPARE(loads.started, QStringList({"shift", "user_general"}));
    // Ends the loads one at a time, oldest first. Events are processed in between so that work
    // queued by a finished load can start the next ones before the list is found empty.
    while (loads.finishNext())
        QCoreApplication::processEvents();
    // One more full load, in table order, after the first; never two loads of a model at once.
    QCOMPARE(loads.started.size(), 42);
    // 42 is two passes of 21, so the two requests made meanwhile were merged into one. The second
    // pass begins at index 21 with the same pair as the first.
    QCOMPARE(loads.started.mid(21, 2), QStringList({"shift", "user_general"}));
    QCOMPARE(loads.started.mid(21), loads.started.mid(0, 21));
    QCOMPARE(loads.overlaps, 0);
    QVERIFY(!env.isFullLoadRunning());
    QVERIFY(!env.isFirstLoad);
}

void TestAppEnv::fullLoadFillsRealModelsOnMainThread()
{
    TempDatabase db;
    QVERIFY(ModelTest::createSchema(db));
    // The only general shift is closed and the only open one is personal, so the notice expected
    // at the end has to come from the closed one.
    QVERIFY(db.execAll({
        "INSERT INTO shift (uuid, type, number, created_at, closed_at) VALUES ('s-1', 'general', 3, 1, 5)",
        "INSERT INTO shift (uuid, type, number, created_at) VALUES ('s-2', 'personal', 4, 1)",
        "INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at, updated_at)"
        " VALUES (1, 'm-1', 'Эль', 300, 0, 1, 0, 1, 1, 1)",
    }));
    AppEnv env;
    // Fails the test if the model breaks the rules of QAbstractItemModel during the reload, for
    // example by changing rows without announcing it.
    QAbstractItemModelTester tester(&env.menuModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    bool resetOffMainThread = false;
    // Direct, so the check runs on the thread that reset the model.
    connect(&env.menuModel, &QAbstractItemModel::modelReset, this, [&] {
        resetOffMainThread = resetOffMainThread || QThread::currentThread() != QCoreApplication::instance()->thread();
    }, Qt::DirectConnection);
    Announcements seen(env);

    env.updateAllModels();
    // The real loads need the event loop to finish, so the gate must still be closed right after
    // the call.
    QVERIFY(env.isFirstLoad);
    QTRY_VERIFY(!env.isFirstLoad);
    QCOMPARE(env.menuModel.rowCount(), 1);
    QVERIFY(!resetOffMainThread);
    // The newest general shift, closed or not, makes its dependants reload.
    QTRY_COMPARE(seen.events, QStringList{"tables:order,shift_transaction"});
    QVERIFY(seen.allOnMainThread);
}

void TestAppEnv::environmentGoesWhileLoadsRun()
{
    TempDatabase db;
    QVERIFY(ModelTest::createSchema(db));
    for (int round = 0; round < 5; ++round) {
        auto env = std::make_unique<AppEnv>();
        env->updateAllModels();
        // Opened while the full load is still running, so that the menu reload is not ignored and
        // both kinds of load are under way when the environment goes.
        env->isFirstLoad = false;
        env->updateModel(QStringLiteral("menu"));
        // Rounds 1 and 3 let some results arrive before the environment is destroyed; rounds 0, 2
        // and 4 destroy it before the main thread has handled queued results.
        if (round % 2)
            QCoreApplication::processEvents();
        env.reset();
    }
    // Whatever the loads handed back to the gone environment was dropped with it.
    QTest::qWait(50);
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

// No window system is needed, but the application object is: its thread is what the tests take for
// the main thread, and its event loop delivers the queued results.
QTEST_GUILESS_MAIN(TestAppEnv)
#include "tst_appenv.moc"

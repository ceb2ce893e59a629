/*
 * Tests a register list that is at once a Qt item model, a device factory and a store backed by a
 * database table. Before each test a new database file is migrated and a new factory is built on
 * it, with a model tester attached. The tests pass JSON descriptions to upsert, remove or update,
 * wait for the returned future with events running, then compare the listed device, the stored row
 * and the emitted signals. Scripted devices let a test hold back answers or fail connections, so
 * busy and unreachable registers can be produced at will. Since a listed device is scanned by
 * itself, tests usually wait for that scan to end before they go on.
 */
#include "kkt/basefactory.h"
#include "kkt/deviceregistry.h"
#include "kkt/mock/mockkkt.h"
#include "kktsettingsstub.h"
#include "repokktfactory.h"
#include "scriptedkkt.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QUuid>
#include <QtConcurrent>
#include <QtTest>

using PromiseAnswer = Kkt::IDevice::PromiseAnswer;

namespace {

// Builds the JSON that upsert and createDevice take. The four fixed keys are inserted last, so
// they replace equal keys in settings. There is no uuid, which makes the result a new register; a
// caller adds one to turn it into an edit. The fiscal user 7 is what createDevice() compares
// against.
QJsonObject description(const QString &name, const QString &type = ScriptedKkt::TYPE, int legalEntity = 1,
                        QJsonObject settings = {})
{
    settings.insert("name", name);
    settings.insert("type", type);
    settings.insert("legal_entity_id", legalEntity);
    settings.insert("fiscal_user_id", 7);
    return settings;
}

// The text of the failure a future carries, or "ok".
template <typename T>
QString outcome(QFuture<T> future)
{
    // A future that never ends becomes a text that fails the comparison, instead of blocking for
    // good in waitForFinished below.
    if (!waitForFuture(future))
        return QStringLiteral("unfinished");
    try {
        // The future has already finished, so this call does not wait: it is here because it
        // rethrows the exception the future stores.
        future.waitForFinished();
    } catch (const KktPrintingShared::AppException &e) {
        return e.message();
    }
    // A future that failed with an exception also counts as cancelled, so this test is only
    // meaningful after the catch above had its chance.
    return future.isCanceled() ? QStringLiteral("cancelled") : QStringLiteral("ok");
}

// Upserts and waits. A refusal gives nullptr, which the callers check with QVERIFY; use outcome()
// where the refusal text matters. The tests never delete the returned device, as the factory
// retires it on replace or remove.
Kkt::IDevice *added(Kkt::BaseFactory &factory, const QJsonObject &json)
{
    QFuture<Kkt::IDevice *> future = factory.upsert(json);
    if (outcome(future) != QLatin1String("ok"))
        return nullptr;
    // Read only after "ok": a cancelled future holds no result to fetch.
    return future.result();
}

// Reads the table directly rather than through the factory, so it shows what was really written. A
// removed row, a missing row and a failed query all give a null string.
QString storedName(const TempDatabase &db, const QString &uuid)
{
    QSqlQuery q(db.db());
    q.prepare(QStringLiteral("SELECT name FROM kkt WHERE uuid = ? AND deleted_at IS NULL"));
    q.addBindValue(uuid);
    q.exec();
    return q.next() ? q.value(0).toString() : QString();
}

// The answer of a task, waited for with the event loop running.
PromiseAnswer answered(QFuture<PromiseAnswer> future)
{
    // Exactly one result is required before result() is called. Code 1 stands for no answer, so a
    // caller that expects 0 fails with a readable value.
    if (!waitForFuture(future) || future.resultCount() != 1)
        return PromiseAnswer{QString(), QJsonDocument(), 1, QStringLiteral("no answer")};
    return future.result();
}

bool exec(const TempDatabase &db, const QString &sql)
{
    return db.execAll({sql});
}

} // namespace

// Each method runs with its own database and factory, and so does each row of a data-driven one,
// because QtTest calls init() and cleanup() around every row.
class TestKktList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void createDevice_data();
    void createDevice();
    void lookupsAndRoles();
    void upsertRefusals_data();
    void upsertRefusals();
    void insertStoresBeforeTheRowAppears();
    void replaceKeepsIdentityAndRetiresTheOld();
    void storeFailuresChangeNothing_data();
    void storeFailuresChangeNothing();
    void removeRefusedWhileBusy();
    void reloadMatchesByUuid();
    void deviceSignals_data();
    void deviceSignals();
    void connectAllReportsEachUnreachableRegister();
    void taskJournalNeverHoldsPasswords();
    void endToEndWithTheMockRegister();

private:
    // Declared in order of dependence. Members are destroyed in reverse, so even without cleanup()
    // the tester would go before the model and the model before the database.
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<RepoKktFactory> m_factory;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestKktList::initTestCase()
{
    // Drivers and settings pages are registered once for the whole run, before any factory is
    // asked for a device.
    Mock::registerDriver();
    registerScriptedDriver();
    registerFakeMakerPages();
}

void TestKktList::init()
{
    m_db = std::make_unique<TempDatabase>();
    // A throw-away file: the schema need not reach the disk.
    QVERIFY(m_db->execAll({QStringLiteral("PRAGMA synchronous = OFF")}));
    // The schema comes before the factory, so that whatever the factory reads or writes finds the
    // kkt table in place.
    QVERIFY(CumulativeMigration().up(m_db->db()));
    m_factory = std::make_unique<RepoKktFactory>();
    // The same number is expected in terminal_user_id by createDevice(); change both together.
    m_factory->setTerminalUserId(12);
    // Watches the model through every test. In QtTest mode a broken model rule, such as a row
    // inserted without its begin and end calls, fails the running test.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_factory.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
}

// The order matters: the tester refers to the model, and the factory works on the database, so
// each goes before what it uses.
void TestKktList::cleanup()
{
    m_tester.reset();
    m_factory.reset();
    m_db.reset();
}

// The flag is_mock counts only for the type "atol", and types are compared with case, so "ATOL"
// finds no driver even with the flag set. A driver whose constructor throws must yield a null
// device here, not an exception.
void TestKktList::createDevice_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("made"); // "mock", "scripted" or "none"

    const QJsonObject mock{{"is_mock", true}};
    const QJsonObject notMock{{"is_mock", false}};
    const QJsonObject throwing{{"throw_in_constructor", true}};
    QTest::newRow("atol mock") << description("a", "atol", 1, mock) << "mock";
    QTest::newRow("atol not mock") << description("a", "atol", 1, notMock) << "scripted";
    QTest::newRow("atol without the flag") << description("a", "atol") << "scripted";
    QTest::newRow("is_mock ignored for kassatka") << description("a", "kassatka", 1, mock) << "scripted";
    QTest::newRow("ATOL is another text") << description("a", "ATOL", 1, mock) << "none";
    QTest::newRow("empty type") << description("a", "") << "none";
    QTest::newRow("unregistered type") << description("a", "mitsu") << "none";
    QTest::newRow("throwing constructor") << description("a", ScriptedKkt::TYPE, 1, throwing) << "none";
}

void TestKktList::createDevice()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, made);

    // A uuid in the description must not be adopted: createDevice gives each device a new one, and
    // keeping an identity is left to upsert.
    json.insert("uuid", "ignored");
    const QJsonObject before = json;
    // The caller owns the device, which is why the check below wants no QObject parent; with a
    // parent it could be deleted twice.
    std::unique_ptr<Kkt::IDevice> device(m_factory->createDevice(json));
    QCOMPARE(json, before);
    if (made == QLatin1String("none")) {
        QVERIFY(!device);
        return;
    }
    QVERIFY(device);
    // The two casts together pin the class: for "mock" the first must succeed and the second fail,
    // and for "scripted" the other way round.
    QCOMPARE(bool(qobject_cast<Mock::KktDevice *>(device.get())), made == QLatin1String("mock"));
    QCOMPARE(bool(qobject_cast<ScriptedKkt *>(device.get())), made == QLatin1String("scripted"));
    QVERIFY(!device->kktConnected());
    QVERIFY(!device->parent());
    // Parsing accepts a uuid with or without braces, so the absence of braces needs its own check
    // on the next line.
    QVERIFY(QUuid::fromString(device->uuid).isNull() == false);
    QVERIFY(!device->uuid.contains('{') && device->uuid != QLatin1String("ignored"));
    // A new device is created and updated at the same moment; only a later edit moves the two
    // times apart.
    QCOMPARE(device->created_at, device->updated_at);
    QVERIFY(device->created_at > 0);
    QCOMPARE(device->terminal_user_id, 12);
    QCOMPARE(device->name, QStringLiteral("a"));
    QCOMPARE(device->type, json.value("type").toString());
    QCOMPARE(device->legal_entity_id, 1);
    QCOMPARE(device->fiscal_user_id, 7);
    // These keys live in fields of the device. They are taken out of data so that no second copy
    // can disagree with the field after a change.
    for (const char *key : {"uuid", "name", "type", "legal_entity_id", "fiscal_user_id"})
        QVERIFY2(!device->data.contains(key), key);
}

void TestKktList::lookupsAndRoles()
{
    // Both registers share legal entity 5, so the lookup by entity below shows that the first in
    // list order wins.
    Kkt::IDevice *first = added(*m_factory, description("Бар", ScriptedKkt::TYPE, 5));
    Kkt::IDevice *second = added(*m_factory, description("Зал", ScriptedKkt::TYPE, 5));
    QVERIFY(first && second);
    QCOMPARE(m_factory->size(), 2);
    QCOMPARE(m_factory->kktByLegalEntity(5), first);
    QCOMPARE(m_factory->kktByLegalEntity(6), nullptr);
    // Rows -1 and 2 lie just outside the valid range 0 to 1 and must give null, not an
    // out-of-range access.
    QCOMPARE(m_factory->kkt(-1), nullptr);
    QCOMPARE(m_factory->kkt(2), nullptr);
    QCOMPARE(m_factory->indexOf(second), 1);
    QCOMPARE(m_factory->indexOf(second->uuid), 1);
    // The cast selects the overload that takes a device; the other one takes a uuid text.
    QCOMPARE(m_factory->indexOf(static_cast<Kkt::IDevice *>(nullptr)), -1);
    // A quote inside the uuid is an ordinary character: the lookup simply finds nothing.
    QCOMPARE(m_factory->byUuid(QStringLiteral("x'y")), nullptr);

    const QHash<int, QByteArray> roles = m_factory->roleNames();
    // Qt::UserRole is 256, so custom roles start at 257, and 257 to 296 spans exactly 40 numbers.
    // A role added in the middle would shift the later ones and fail the checks below.
    QCOMPARE(roles.size(), 40);
    QCOMPARE(roles.value(289), QByteArray("taskQueueCount"));
    QCOMPARE(roles.value(290), QByteArray("registrationNumber"));
    QCOMPARE(roles.value(257), QByteArray("uuid"));
    QCOMPARE(roles.value(296), QByteArray("fnError"));

    const QModelIndex row = m_factory->index(1);
    QCOMPARE(row.data(258).toString(), QStringLiteral("Зал"));
    // This role gives a display text for the legal entity, not the number 5 from the description.
    QCOMPARE(row.data(262).toString(), QStringLiteral("Юрлицо 5"));
    QCOMPARE(row.data(265).toInt(), -1);
    // Row 2 does not exist, so its index is invalid; role 300 lies past the last role. Both must
    // give an invalid value.
    QVERIFY(!m_factory->index(2).data(258).isValid());
    QVERIFY(!row.data(300).isValid());
}

// The uuids "existing" and "busy" are keywords for the test body, which swaps in the uuid of the
// register it has added. "no-such-register" is passed on unchanged. The retyped row fails because
// of its upper-case type, although the register itself exists.
void TestKktList::upsertRefusals_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("message");

    QJsonObject unknownUuid = description("x");
    unknownUuid.insert("uuid", "no-such-register");
    QJsonObject retype = description("x", "ATOL");
    retype.insert("uuid", "existing");
    QJsonObject busy = description("x");
    busy.insert("uuid", "busy");
    QTest::newRow("unknown uuid") << unknownUuid << "Устройство не найдено";
    QTest::newRow("new with unknown type") << description("x", "mitsu") << "Неизвестный тип устройства";
    QTest::newRow("existing to unknown type") << retype << "Неизвестный тип устройства";
    QTest::newRow("driver refuses to build")
        << description("x", ScriptedKkt::TYPE, 1, {{"throw_in_constructor", true}}) << "driver library not found";
    QTest::newRow("busy register") << busy << "Устройство занято, попробуйте позже";
}

void TestKktList::upsertRefusals()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, message);

    Kkt::IDevice *existing = added(*m_factory, description("Бар"));
    QVERIFY(existing);
    // An unfinished scan could itself make the register busy, and rows that expect another refusal
    // would then get the wrong message.
    QVERIFY(QTest::qWaitFor([&] { return !existing->isScanning(); }, 30000));
    if (json.value("uuid").toString() == QLatin1String("busy")) {
        // A task that is never answered keeps the register busy for as long as the upsert below
        // needs.
        static_cast<ScriptedKkt *>(existing)->plan = [](const Kkt::ITask &) { return ScriptedKkt::Answer::Never; };
        existing->addTask(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask));
    }
    if (json.contains("uuid") && json.value("uuid").toString() != QLatin1String("no-such-register"))
        json.insert("uuid", existing->uuid);

    // Created after the first register was listed, so a single counted insertion would come from
    // the refused upsert.
    QSignalSpy rows(m_factory.get(), &QAbstractItemModel::rowsInserted);
    // A refusal must leave the list, the device object and the stored row as they were; the checks
    // that follow cover each in turn.
    QCOMPARE(outcome(m_factory->upsert(json)), message);
    QCOMPARE(m_factory->size(), 1);
    QCOMPARE(m_factory->kkt(0), existing);
    QCOMPARE(storedName(*m_db, existing->uuid), QStringLiteral("Бар"));
    QCOMPARE(rows.count(), 0);
}

// The slot runs inside the emission of rowsInserted, so it sees the table as it is at that very
// moment. If the row were listed first and stored later, the text read there would be empty.
void TestKktList::insertStoresBeforeTheRowAppears()
{
    QString storedWhenListed;
    connect(m_factory.get(), &QAbstractItemModel::rowsInserted, this, [&] {
        // The device must already be reachable by its row while the signal is being delivered, as
        // views ask for data right then.
        storedWhenListed = storedName(*m_db, m_factory->kkt(0)->uuid);
    });
    Kkt::IDevice *device = added(*m_factory, description("Бар"));
    QVERIFY(device);
    QCOMPARE(storedWhenListed, QStringLiteral("Бар"));
    QCOMPARE(m_factory->indexOf(device), 0);
    // Scanned once listed.
    QVERIFY(QTest::qWaitFor([&] { return !device->isScanning(); }, 30000));
    // One scan is three requests, so a count of 3 means the new register was scanned exactly once.
    QCOMPARE(static_cast<ScriptedKkt *>(device)->executed.size(), 3);
}

// An edit builds a new device object and swaps it into the same row. The uuid and the creation
// time carry over, the update time is new, and the old object is deleted later through the event
// loop.
void TestKktList::replaceKeepsIdentityAndRetiresTheOld()
{
    Kkt::IDevice *old = added(*m_factory, description("Бар"));
    QVERIFY(old);
    added(*m_factory, description("Зал", ScriptedKkt::TYPE, 2));
    QVERIFY(QTest::qWaitFor([&] { return !old->isScanning(); }, 30000));
    const QString uuid = old->uuid;
    const qint64 created = old->created_at;
    QPointer<Kkt::IDevice> oldGuard(old);
    // Moves the creation time back by 100, so a copied value can be told from a new stamp: a new
    // one could not be lower than created, while the copy must equal created - 100.
    old->created_at = created - 100; // as loaded from an older row
    QThreadPool::globalInstance()->waitForDone(); // the scans' saves are written
    // Set up only after the scans and their saves, so that the changes it counts belong to the
    // edit.
    QSignalSpy changed(m_factory.get(), &QAbstractItemModel::dataChanged);

    QJsonObject edit = description("Бар 2", ScriptedKkt::TYPE, 1, {{"is_have_cashdraw", true}});
    edit.insert("uuid", uuid);
    QFuture<Kkt::IDevice *> future = m_factory->upsert(edit);
    QCOMPARE(outcome(future), QStringLiteral("ok"));
    Kkt::IDevice *replacement = future.result();
    QVERIFY(replacement != old);
    QCOMPARE(replacement->uuid, uuid);
    QCOMPARE(replacement->created_at, created - 100);
    QVERIFY(replacement->updated_at >= created);
    // Shows that a driver setting from the edited description reached the field of the new object.
    QVERIFY(replacement->isHaveCashdraw);
    QCOMPARE(m_factory->kkt(0), replacement);
    QCOMPARE(m_factory->size(), 2);
    // The swap is announced as changed data of an existing row, and the size stays 2.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(storedName(*m_db, uuid), QStringLiteral("Бар 2"));
    // The old device left service and goes with the event loop.
    QVERIFY(QTest::qWaitFor([&] { return oldGuard.isNull(); }, 30000));
}

void TestKktList::storeFailuresChangeNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("insert") << "insert";
    QTest::newRow("update") << "update";
    QTest::newRow("remove") << "remove";
}

// The register is added and scanned first, while the table still accepts writes. After that every
// insert and update fails, and each operation must report the failure and leave both the list and
// the device untouched.
void TestKktList::storeFailuresChangeNothing()
{
    QFETCH(QString, operation);
    Kkt::IDevice *device = added(*m_factory, description("Бар"));
    QVERIFY(device);
    QVERIFY(QTest::qWaitFor([&] { return !device->isScanning(); }, 30000));
    // These two triggers serve the remove case as well: a removed register keeps its row and is
    // only marked through deleted_at, so no DELETE trigger is needed.
    QVERIFY(exec(*m_db, "CREATE TRIGGER refuse_insert BEFORE INSERT ON kkt BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVERIFY(exec(*m_db, "CREATE TRIGGER refuse_update BEFORE UPDATE ON kkt BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    QString result;
    if (operation == QLatin1String("insert")) {
        result = outcome(m_factory->upsert(description("Зал", ScriptedKkt::TYPE, 2)));
    } else if (operation == QLatin1String("update")) {
        QJsonObject edit = description("Бар 2");
        edit.insert("uuid", device->uuid);
        result = outcome(m_factory->upsert(edit));
    } else {
        result = outcome(m_factory->remove(device->uuid));
    }
    // The database's refusal, as the store reported it.
    QVERIFY2(!QStringList({"ok", "cancelled", "unfinished"}).contains(result), qPrintable(result));

    // The old register is listed and keeps working.
    QCOMPARE(m_factory->size(), 1);
    QCOMPARE(m_factory->kkt(0), device);
    // The refused edit must not have changed the old object, and the refused remove must have left
    // it neither marked as deleted nor retired. The task that follows proves that it still takes
    // work.
    QCOMPARE(device->name, QStringLiteral("Бар"));
    QCOMPARE(device->deleted_at, 0);
    QVERIFY(!device->isRetired());
    QCOMPARE(answered(device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask))).errorCode, 0);
}

void TestKktList::removeRefusedWhileBusy()
{
    auto *device = static_cast<ScriptedKkt *>(added(*m_factory, description("Бар")));
    QVERIFY(device);
    QVERIFY(QTest::qWaitFor([&] { return !device->isScanning(); }, 30000));
    device->plan = [](const Kkt::ITask &) { return ScriptedKkt::Answer::Never; };
    QFuture<PromiseAnswer> task = device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask));
    // The refusal comes at once and does not wait for the task, which stays with the driver.
    QCOMPARE(outcome(m_factory->remove(device->uuid)), QStringLiteral("Устройство занято, попробуйте позже"));
    QCOMPARE(m_factory->size(), 1);
    QCOMPARE(outcome(m_factory->remove(QStringLiteral("nobody"))), QStringLiteral("Устройство не найдено"));

    // addTask returns before the driver has the task. Only when it is held can answerHeld(0) refer
    // to it.
    QVERIFY(QTest::qWaitFor([&] { return device->held.size() == 1; }, 30000));
    device->answerHeld(0);
    QVERIFY(waitForFuture(task));
    // Copied because the device is deleted after the remove, while the uuid is still needed to
    // look at the table.
    const QString uuid = device->uuid;
    QPointer<Kkt::IDevice> guard(device);
    QCOMPARE(outcome(m_factory->remove(uuid)), QStringLiteral("ok"));
    QCOMPARE(m_factory->size(), 0);
    QVERIFY(storedName(*m_db, uuid).isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 30000));
}

// Reload compares the table with the list by uuid. An unchanged register keeps its object, a
// changed one is replaced once idle, a deleted one leaves, and an unknown row is appended.
void TestKktList::reloadMatchesByUuid()
{
    auto *kept = static_cast<ScriptedKkt *>(added(*m_factory, description("Бар")));
    auto *changed = static_cast<ScriptedKkt *>(added(*m_factory, description("Зал", ScriptedKkt::TYPE, 2)));
    auto *vanished = static_cast<ScriptedKkt *>(added(*m_factory, description("Кухня", ScriptedKkt::TYPE, 3)));
    QVERIFY(kept && changed && vanished);
    QVERIFY(QTest::qWaitFor([&] { return !kept->isScanning() && !changed->isScanning() && !vanished->isScanning(); }, 30000));
    // If this count is the same after the reload, the register was not even reconnected, let alone
    // built again.
    const int keptConnects = kept->connectCalls;
    // The records the scans saved are written.
    QThreadPool::globalInstance()->waitForDone();

    // Another terminal renamed one, deleted one and added one.
    QVERIFY(exec(*m_db, QStringLiteral("UPDATE kkt SET name = 'Зал 2' WHERE uuid = '%1'").arg(changed->uuid)));
    // The row stays in the table; a value in deleted_at is enough for the reload to drop the
    // register.
    QVERIFY(exec(*m_db, QStringLiteral("UPDATE kkt SET deleted_at = 1 WHERE uuid = '%1'").arg(vanished->uuid)));
    // The terminal user is NULL and the settings are an empty object, and such a row must still be
    // loaded.
    QVERIFY(exec(*m_db, QStringLiteral("INSERT INTO kkt (uuid, terminal_user_id, type, name, data, created_at, "
                                       "updated_at) VALUES ('new-one', NULL, 'scripted', 'Веранда', '{}', 1, 1)")));
    // The renamed register is busy: it is replaced only once its task is answered.
    changed->plan = [](const Kkt::ITask &) { return ScriptedKkt::Answer::Never; };
    QFuture<PromiseAnswer> task = changed->addTask(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask));
    // The task must be with the driver before the reload, otherwise the register might look idle
    // and be replaced at once.
    QVERIFY(QTest::qWaitFor([&] { return changed->held.size() == 1; }, 30000));
    QPointer<Kkt::IDevice> changedGuard(changed), vanishedGuard(vanished);
    // Kept apart because the object is gone by the time the new one is looked up.
    const QString changedUuid = changed->uuid;

    QVERIFY(waitForFuture(m_factory->update()));
    QVERIFY(QTest::qWaitFor([&] { return vanishedGuard.isNull(); }, 30000));
    QCOMPARE(m_factory->kkt(0), kept);
    QCOMPARE(kept->connectCalls, keptConnects);
    // Three rows: the kept register, the busy one still in its old form, and the new row at the
    // end. The vanished one has already left.
    QCOMPARE(m_factory->size(), 3);
    QCOMPARE(m_factory->kkt(1), changed); // still working on its task
    QCOMPARE(m_factory->kkt(2)->name, QStringLiteral("Веранда"));

    // The answer frees the register, and the replacement that was put off now takes the same row 1
    // with the new name.
    changed->answerHeld(0);
    QCOMPARE(answered(task).errorCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return changedGuard.isNull(); }, 30000));
    QCOMPARE(m_factory->indexOf(changedUuid), 1);
    QCOMPARE(m_factory->kkt(1)->name, QStringLiteral("Зал 2"));
}

// Only the exact lower-case texts "opened" and "expired" ask for the shift to be closed.
void TestKktList::deviceSignals_data()
{
    QTest::addColumn<QString>("shift");
    QTest::addColumn<bool>("needCloseShift");
    QTest::newRow("opened") << "opened" << true;
    QTest::newRow("expired") << "expired" << true;
    QTest::newRow("Opened") << "Opened" << false;
    QTest::newRow("closed") << "closed" << false;
}

void TestKktList::deviceSignals()
{
    QFETCH(QString, shift);
    QFETCH(bool, needCloseShift);

    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The clock is frozen, so the gap between the register's time and ours is exactly the hour set
    // below.
    Kkt::IDevice::setClock([&now] { return now; });
    Kkt::IDevice *device = added(*m_factory, description("Бар"));
    QVERIFY(device);
    QVERIFY(QTest::qWaitFor([&] { return !device->isScanning(); }, 30000));
    QSignalSpy clock(m_factory.get(), &Kkt::BaseFactory::dateTimeIsError);
    QSignalSpy serial(m_factory.get(), &Kkt::BaseFactory::serialNumberChanged);
    // Taken after the first scan, whose own saves must not count.
    const int saves = m_factory->syncSaves;

    Kkt::DeviceStatus status;
    status.shiftStateName = shift;
    status.serialNumber = QStringLiteral("A");
    device->applyStatus(status);
    status.serialNumber = QStringLiteral("B");
    // 3600000 ms is one hour ahead of the frozen clock, enough to be reported as a wrong time. The
    // first status carries no time and reports nothing.
    status.deviceDateTime = QDateTime::fromMSecsSinceEpoch(now + 3600000);
    device->applyStatus(status);
    QCOMPARE(clock.count(), 1);
    QCOMPARE(clock.at(0).at(2).toBool(), needCloseShift);
    QCOMPARE(serial.count(), 1);
    // Only the step from A to B is reported, with the register's name and both numbers; the
    // arrival of A is not.
    QCOMPARE(serial.at(0), (QList<QVariant>{"Бар", "A", "B"}));
    Q_EMIT device->changed(true);
    // The two status reports add nothing to this count; the single changed(true) adds one.
    QCOMPARE(m_factory->syncSaves, saves + 1);

    // A device outside the list is nobody's: nothing is relayed or saved.
    ScriptedKkt stranger;
    // The signals are connected although the device is not listed, so the handlers themselves must
    // look it up and ignore it. The status reused here is the one that raised the clock error for
    // the listed register.
    m_factory->makeConnect(&stranger);
    stranger.applyStatus(status);
    Q_EMIT stranger.changed(true);
    stranger.setConnected(true);
    QCOMPARE(clock.count(), 1);
    QCOMPARE(m_factory->syncSaves, saves + 1);
    // Puts the default clock back, as the installed one refers to a local variable of this method.
    Kkt::IDevice::setClock({});
}

void TestKktList::connectAllReportsEachUnreachableRegister()
{
    QSignalSpy errors(m_factory.get(), &Kkt::BaseFactory::error);
    m_factory->connectAll(); // nothing listed
    QVERIFY(errors.isEmpty());

    QList<ScriptedKkt *> devices;
    // The growing list size gives the legal entities 1, 2 and 3, so each register has its own.
    for (const char *name : {"Бар", "Зал", "Кухня"})
        devices << static_cast<ScriptedKkt *>(added(*m_factory, description(name, ScriptedKkt::TYPE, int(devices.size()) + 1)));
    QVERIFY(QTest::qWaitFor([&] {
        return std::none_of(devices.begin(), devices.end(), [](ScriptedKkt *d) { return d->isScanning(); });
    }, 5000));
    // Drops anything reported while the registers were being added.
    errors.clear();

    devices[1]->setConnected(false);
    // Connecting is tried twice before it counts as failed, so both attempts must be told to fail.
    devices[1]->connectResults = {false, false};
    // A scan still running when connectAll comes is joined, not reported.
    devices[2]->plan = [](const Kkt::ITask &) { return ScriptedKkt::Answer::Never; };
    devices[2]->scanKktSettings();
    m_factory->connectAll();
    QVERIFY(QTest::qWaitFor([&] { return !devices[0]->isScanning() && !devices[1]->isScanning(); }, 30000));
    // Leaves time for a surplus error to arrive; without the pause the count of 1 could be read
    // too early.
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("Не удалось установить соединение с ККТ \"Зал\" и прочитать настройки"));
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Проверьте соединение"));
}

// The journal signal carries the task as JSON. Keys that spell password in any case are masked at
// any depth, while the other fields stay readable.
void TestKktList::taskJournalNeverHoldsPasswords()
{
    Kkt::IDevice *device = added(*m_factory, description("Бар"));
    QVERIFY(device);
    QSignalSpy started(m_factory.get(), &Kkt::IFactory::deviceStartExecute);
    QCOMPARE(answered(device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask))).errorCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return !started.isEmpty(); }, 30000));
    QCOMPARE(started.at(0).at(0).toString(), device->uuid);
    const QJsonObject task = started.at(0).at(3).toJsonDocument().object();
    QCOMPARE(task.value("password").toString(), QStringLiteral("***"));
    QCOMPARE(task.value("nested").toObject().value("Password").toString(), QStringLiteral("***"));
    QCOMPARE(task.value("type").toString(), QStringLiteral("XReport"));

    // Calls the masking directly with an array at the top, a number as one password and an object
    // as another: the whole value is replaced, whatever its kind.
    const QJsonValue masked = Kkt::BaseFactory::maskPasswords(
        QJsonArray{QJsonObject{{"PASSWORD", 1}, {"list", QJsonArray{QJsonObject{{"password", QJsonObject{}}}}}}});
    QCOMPARE(masked, QJsonValue(QJsonArray{
                         QJsonObject{{"PASSWORD", "***"}, {"list", QJsonArray{QJsonObject{{"password", "***"}}}}}}));
}

void TestKktList::endToEndWithTheMockRegister()
{
    // The settings page yields the description that upsert takes.
    FakeBluetoothAgent *agent = new FakeBluetoothAgent;
    StubKktSettings page(agent);
    page.load();
    page.item("name")->setValue(QStringLiteral("Касса"));
    page.item("atol_address")->setValue(QStringLiteral("10.0.0.5"));
    QVERIFY(page.validate(m_factory->getList()));
    QJsonObject json = page.toJson();
    // With this flag the type "atol" is built by the mock driver; without it the scripted one
    // would answer.
    json.insert("is_mock", true);

    Kkt::IDevice *device = added(*m_factory, json);
    QVERIFY(qobject_cast<Mock::KktDevice *>(device));
    QCOMPARE(device->type, QStringLiteral("atol"));
    QCOMPARE(device->data.value("atol_address").toString(), QStringLiteral("10.0.0.5"));
    QVERIFY(QTest::qWaitFor([&] { return !device->isScanning(); }, 30000));
    QVERIFY(device->kktConnected());

    // Reload keeps the very same object.
    QVERIFY(waitForFuture(m_factory->update()));
    QCOMPARE(m_factory->size(), 1);
    QCOMPARE(m_factory->kkt(0), device);

    // Several callers at once.
    auto *sale = new Kkt::BaseSellTask;
    sale->taxation = QStringLiteral("osn");
    // The lines add up to 12345 + 55 = 12400, the same as the payment. Amounts are in hundredths,
    // so the receipt total is read back as 124.0.
    for (int amount : {12345, 55}) {
        auto *line = new Kkt::ReceiptItem;
        line->priceAmount = line->totalAmount = amount;
        line->quantity = 1;
        sale->items << line;
    }
    sale->payments << Kkt::PaymentItem{0, 12400};
    QList<QFuture<PromiseAnswer>> futures{device->addTask(QSharedPointer<Kkt::ITask>(sale)),
                                          device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)),
                                          device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask))};
    // The call on the pool thread returns a future inside a future. Unwrapping it makes the wait
    // below cover the answer, not just the queuing.
    QFuture<PromiseAnswer> fromPool = QtConcurrent::run([device] {
        return device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::CloseShiftTask));
    }).unwrap();
    futures << fromPool;
    for (const auto &future : futures)
        QVERIFY(waitForFuture(future));
    const QJsonObject fiscal = futures.at(0).result().answer.object().value("fiscalParams").toObject();
    QCOMPARE(fiscal.value("total").toDouble(), 124.0);
    QCOMPARE(fiscal.value("fiscalReceiptNumber").toInt(), 1);
    QVERIFY(fiscal.value("fiscalDocumentSign").toString().size() == 10);
    // Starts at 1 because entry 0 is the sale, whose receipt was examined above.
    for (int i = 1; i < futures.size(); ++i) {
        QCOMPARE(futures.at(i).result().errorCode, 0);
        QCOMPARE(futures.at(i).result().answer.object().value("errors").toObject().value("fn").toObject()
                     .value("description").toString(),
                 QStringLiteral("Ошибок нет"));
    }

    // Edited through the page, then removed.
    QThreadPool::globalInstance()->waitForDone(); // the scans' saves are written
    page.load(device);
    QCOMPARE(page.item("name")->value().toString(), QStringLiteral("Касса"));
    QCOMPARE(page.item("atol_address")->value().toString(), QStringLiteral("10.0.0.5"));
    page.item("name")->setValue(QStringLiteral("Касса 2"));
    QVERIFY(page.validate(m_factory->getList()));
    QJsonObject edit = page.toJson();
    // Needed again, or the edited register would be built by the scripted driver.
    edit.insert("is_mock", true);
    QCOMPARE(edit.value("uuid").toString(), device->uuid);
    // The uuid in the description makes this a replacement, so device must not be used from here
    // on.
    Kkt::IDevice *edited = added(*m_factory, edit);
    QVERIFY(qobject_cast<Mock::KktDevice *>(edited));
    QCOMPARE(storedName(*m_db, edited->uuid), QStringLiteral("Касса 2"));
    // A scan in progress could make the register busy, and the remove would be refused.
    QVERIFY(QTest::qWaitFor([&] { return !edited->isScanning(); }, 30000));
    QCOMPARE(outcome(m_factory->remove(edited->uuid)), QStringLiteral("ok"));
    QCOMPARE(m_factory->size(), 0);
}

QTEST_GUILESS_MAIN(TestKktList)
#include "tst_kktfactory.moc"

/*
 * Checks how SyncModel journals records in the sync and http_sync tables and shows the number of
 * unsent rows in both as its row count. Each test starts on a new database, drives the model from
 * the main thread or a pool thread, and compares the count and the inserted signal with what the
 * tables hold. Count changes reach the main thread as queued events, so tests call settle() before
 * they read rowCount(). Inside a caller's transaction the count and the announcement wait for the
 * outermost commit, and a rollback leaves both untouched.
 */
#include "../repos/journalfixture.h"

#include "appenv.h"
#include "entities/kkttask.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/shift.h"
#include "entities/tablebooking.h"
#include "entities/user.h"
#include "models/syncmodel.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/logger.h"
#include "shared/sqltransaction.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <optional>

using namespace JournalFixture;

namespace {

// Lines the model logs, captured through the logger's sink.
struct LogCapture
{
    struct Line
    {
        QString text;
        int level;
    };
    // The sink is one global hook and these members are shared, so two captures must not live at
    // once: the second would clear the lines of the first, and whichever ends first would unhook
    // both.
    static inline QMutex mutex;
    static inline QList<Line> lines;

    LogCapture()
    {
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            // The model may log from a pool thread while the test reads on the main thread, hence
            // the lock here and in take().
            QMutexLocker lock(&mutex);
            lines.append({message, level});
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
    static QList<Line> take()
    {
        QMutexLocker lock(&mutex);
        // Hands the lines over and leaves the list empty, so a later take() returns just what was
        // logged since this one.
        return std::exchange(lines, {});
    }
};

// A hand-mapped record, as the device lists journal theirs.
class Device : public SyncEntity
{
public:
    QString name;
    QString tableName() const override { return QStringLiteral("kkt"); }
    void fromRow(const QSqlQuery &) override {}
    bool isValid() const override { return !uuid.isEmpty(); }
    QStringList columns() const override { return {QStringLiteral("uuid"), QStringLiteral("name")}; }
    QString toRow() const override { return {}; }
    QVariantList rowValues() const override { return {uuid, name}; }
    // The journal body of this record is expected to be this whole object, while the Order and
    // Shift cases below carry the uuid, the times and the fields marked as changed.
    QJsonObject toJson() const override { return {{"uuid", uuid}, {"name", name}}; }
    void fromJson(const QJsonObject &) override {}
};

// The two times are set without marking a field, so an order straight from here journals as uuid,
// created_at 10 and updated_at 20 and nothing else.
Order order(const QString &uuid)
{
    Order o;
    o.uuid = uuid;
    o.created_at = 10;
    o.updated_at = 20;
    return o;
}

// Runs `work` on a pool thread, as the flows do, and returns its result.
template <typename Work>
auto onPool(Work work)
{
    // If the work itself returns a future, as model.insert() does, the result is that inner
    // future: the caller still has to wait for it. An exception thrown by the work comes out of
    // result().
    auto f = QtConcurrent::run(std::move(work));
    waitForFuture(f, 60000);
    return f.result();
}

// Waits for a future and lets the main thread apply the count change queued before it finished.
template <typename T>
bool settle(const QFuture<T> &f)
{
    // True means finished, not succeeded: a future that holds an exception also settles. Tests
    // that care about the outcome call waitForFinished() afterwards, which throws the stored
    // exception.
    const bool done = waitForFuture(f, 60000);
    QCoreApplication::sendPostedEvents();
    return done;
}

const QRegularExpression kUuidShape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

} // namespace

class TestSyncModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void rowShape_data();
    void rowShape();
    void environmentJournalsWithItsSignedInUser();
    void bodyAcrossRecordKinds_data();
    void bodyAcrossRecordKinds();
    void insertedCarriesExactlyTheRowsWritten();
    void callersRowsAreStoredUnchanged();
    void countFollowsRowsChanged();
    void countIsTheTablesWhateverTheModelBelieved();
    void countStaysExactOverALongJournal();
    void readOnlyTouchesNothing();
    void readsInJournalOrder();
    void pruningKeepsNewestSentAndEveryUnsent();
    void failuresAreLoggedAndPassedOn();
    void failedJournalWriteRollsBackCallersTransaction();
    void countAndAnnouncementWaitForTheCallersCommit_data();
    void countAndAnnouncementWaitForTheCallersCommit();

private:
    QStringList rows(const QString &col) const { return column(*m_db, QStringLiteral("sync"), col); }

    TempDatabase *m_db = nullptr;
};

void TestSyncModel::init()
{
    m_db = new TempDatabase;
    QVERIFY(applySchema(*m_db));
}

void TestSyncModel::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

void TestSyncModel::rowShape_data()
{
    QTest::addColumn<int>("userKind"); // 0: no variable, 1: default user, 2: user 7
    QTest::addColumn<bool>("fromPool");
    QTest::addColumn<int>("expectedBy");
    // A missing user variable and a user without an id must both give 0, so the first two rows
    // differ in setup but not in the expected value.
    QTest::newRow("no user variable") << 0 << true << 0;
    QTest::newRow("default user") << 1 << true << 0;
    QTest::newRow("signed-in user, pool") << 2 << true << 7;
    QTest::newRow("signed-in user, main") << 2 << false << 7;
}

void TestSyncModel::rowShape()
{
    QFETCH(int, userKind);
    QFETCH(bool, fromPool);
    QFETCH(int, expectedBy);
    User signedIn;
    signedIn.id = 7;
    // Declared before the model, which is given its address, so the variable outlives the model at
    // the end of the test.
    EnvVariable<User> user(userKind == 2 ? signedIn : User());
    SyncModel model(userKind == 0 ? nullptr : &user);

    // The row's time is taken somewhere inside insert(), so it is checked against a range in whole
    // seconds rather than one value.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Order o = order(QStringLiteral("o-1"));
    QFuture<void> f = fromPool ? onPool([&] { return model.insert(o); }) : model.insert(o);
    QVERIFY(settle(f));
    // settle() has only shown that the write ended; this throws if it failed.
    f.waitForFinished();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    QSqlQuery q(m_db->db());
    QVERIFY(q.exec(QStringLiteral("SELECT uuid, entity_uuid, name, is_sync, typeof(is_sync), updated_by, updated_at FROM sync")));
    QVERIFY(q.next());
    QVERIFY2(kUuidShape.match(q.value(0).toString()).hasMatch(), qPrintable(q.value(0).toString()));
    QCOMPARE(q.value(1).toString(), QStringLiteral("o-1"));
    QCOMPARE(q.value(2).toString(), QStringLiteral("order"));
    QCOMPARE(q.value(3).toInt(), 0);
    // toInt() above would also turn a stored text '0' into 0, so the storage class is checked
    // separately.
    QCOMPARE(q.value(4).toString(), QStringLiteral("integer"));
    QCOMPARE(q.value(5).toInt(), expectedBy);
    QVERIFY(q.value(6).toLongLong() >= before && q.value(6).toLongLong() <= after);
    QVERIFY(!q.next());
    QCOMPARE(model.rowCount(), 1);
}

void TestSyncModel::environmentJournalsWithItsSignedInUser()
{
    AppEnv env;
    QVERIFY(env.syncModel);
    QVERIFY(settle(onPool([&] { return env.syncModel->insert(order("before")); })));
    User cashier;
    cashier.id = 42;
    env.user.set(cashier); // the sign-in after the model was built is what later rows carry
    QVERIFY(settle(onPool([&] { return env.syncModel->insert(order("after")); })));
    // The first row keeps the 0 it was written with: signing in affects rows written later and
    // does not rewrite older ones.
    QCOMPARE(rows("updated_by"), QStringList({"0", "42"}));
    QCOMPARE(env.syncModel->rowCount(), 2);
}

namespace {

struct BodyCase
{
    const char *name;
    // The record types differ from case to case, so each case wraps its own insert() call in a
    // function with one common signature.
    std::function<QFuture<void>(SyncModel &)> write;
    QString entity;
    QString table;
    QByteArray body;
};

const QList<BodyCase> &bodyCases()
{
    // Keys in the expected bodies are in alphabetical order, because QJsonObject keeps them
    // sorted. Write the bodies of new cases the same way, compact and without spaces.
    static const QList<BodyCase> cases = {
        {"order, nothing changed", [](SyncModel &m) { return m.insert(order("o-1")); }, "o-1", "order",
         "{\"created_at\":10,\"updated_at\":20,\"uuid\":\"o-1\"}"},
        {"order, status and comment changed",
         [](SyncModel &m) {
             // The status is expected because set_status() marks it, and the comment because it is
             // marked by hand. The number is assigned without a mark and must be missing from the
             // body.
             Order o = order("o-2");
             o.set_status(QStringLiteral("closed"));
             // The percent sign and the quotes would come out damaged if the body went through
             // string formatting or were pasted into the SQL text.
             o.comment = QStringLiteral("it's %5 \"hot\"");
             o.markChanged("comment");
             o.number = QStringLiteral("not marked");
             return m.insert(o);
         },
         "o-2", "order", "{\"comment\":\"it's %5 \\\"hot\\\"\",\"created_at\":10,\"status\":\"closed\",\"updated_at\":20,\"uuid\":\"o-2\"}"},
        {"shift, own times and a stored zero",
         [](SyncModel &m) {
             Shift s;
             s.uuid = QStringLiteral("s-1");
             s.created_at = 100;
             s.updated_at = 0;
             // The amount still has its default of zero, yet it is marked, so it must be sent as
             // 0. The field is chosen by its mark and not by its value.
             s.markChanged("closed_amount");
             return m.insert(s);
         },
         "s-1", "shift", "{\"closed_amount\":0,\"created_at\":100,\"updated_at\":0,\"uuid\":\"s-1\"}"},
        {"kkt task, own uuid",
         [](SyncModel &m) {
             KktTask t;
             t.uuid = QStringLiteral("k-1");
             t.is_completed = true;
             t.markChanged("is_completed");
             return m.insert(t);
         },
         "k-1", "kkt_task", "{\"created_at\":0,\"is_completed\":true,\"updated_at\":0,\"uuid\":\"k-1\"}"},
        {"table booking, text times",
         [](SyncModel &m) {
             // This record keeps its times as text, so created_at is sent as a string and the
             // unset updated_at as an empty string instead of 0.
             TableBooking b;
             b.uuid = QStringLiteral("b-1");
             b.created_at = QStringLiteral("2024-05-01 10:00:00");
             b.name = QStringLiteral("Ann's");
             b.markChanged("name");
             return m.insert(b);
         },
         "b-1", "table_booking", "{\"created_at\":\"2024-05-01 10:00:00\",\"name\":\"Ann's\",\"updated_at\":\"\",\"uuid\":\"b-1\"}"},
    };
    return cases;
}

} // namespace

void TestSyncModel::bodyAcrossRecordKinds_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < bodyCases().size(); ++i)
        QTest::newRow(bodyCases()[i].name) << i;
}

void TestSyncModel::bodyAcrossRecordKinds()
{
    QFETCH(int, index);
    // The data table carries an index because a BodyCase holds a function. bodyCases() returns the
    // same static list both times, so the index stays valid between the two calls.
    const BodyCase &c = bodyCases()[index];
    SyncModel model;
    QSignalSpy spy(&model, &SyncModel::inserted);

    QFuture<void> f = onPool([&] { return c.write(model); });
    QVERIFY(f.isFinished()); // a pool-thread caller gets a finished future
    f.waitForFinished();

    QCOMPARE(rows("entity_uuid"), QStringList{c.entity});
    QCOMPARE(rows("name"), QStringList{c.table});
    QCOMPARE(rows("body"), QStringList{QString::fromUtf8(c.body)});
    QCOMPARE(spy.size(), 1);
    // Listeners get the body from the signal and not from the table, so the announced object is
    // compared with the same expected text as the stored one.
    QCOMPARE(QJsonDocument(spy[0][0].value<QList<Sync>>().at(0).body).toJson(QJsonDocument::Compact), c.body);
}

void TestSyncModel::insertedCarriesExactlyTheRowsWritten()
{
    SyncModel model;
    QAbstractItemModelTester tester(&model);
    QSignalSpy inserted(&model, &SyncModel::inserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // A list, with one record twice: one write, one announcement, three distinct rows.
    Receipt r1, r2;
    r1.uuid = QStringLiteral("r-1");
    r2.uuid = QStringLiteral("r-2");
    QVERIFY(settle(onPool([&] { return model.insert(QList<Receipt>{r1, r2, r1}); })));
    QCOMPARE(inserted.size(), 1);
    const QList<Sync> announced = inserted.takeFirst()[0].value<QList<Sync>>();
    QStringList announcedUuids, announcedEntities;
    for (const Sync &s : announced) {
        announcedUuids << s.uuid;
        announcedEntities << s.entity_uuid;
        // The announced rows were built before the table numbered them, so a listener has to
        // identify a row by its uuid and cannot use the id.
        QCOMPARE(s.id, 0u);
        QVERIFY(!s.is_sync);
    }
    QCOMPARE(announcedUuids, rows("uuid"));
    QCOMPARE(announcedEntities, QStringList({"r-1", "r-2", "r-1"}));
    // The repeated receipt gives two rows for r-1, each with a uuid of its own, so repeats are
    // neither merged nor rejected.
    QCOMPARE(QSet<QString>(announcedUuids.begin(), announcedUuids.end()).size(), 3);
    QCOMPARE(model.rowCount(), 3);

    // A hand-mapped record: its whole JSON; silent writes and counts but announces nothing.
    Device device;
    device.uuid = QStringLiteral("d-1");
    device.name = QStringLiteral("Кассa 1");
    // The second argument asks for silence. The row is written and counted all the same, which is
    // why the count ends at 3 + 2 = 5 while one announcement arrives.
    QVERIFY(settle(model.insert(&device, true)));
    QCOMPARE(inserted.size(), 0);
    QVERIFY(settle(model.insert(&device, false)));
    QCOMPARE(inserted.size(), 1);
    const QList<Sync> one = inserted.takeFirst()[0].value<QList<Sync>>();
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0].uuid, rows("uuid").last());
    QCOMPARE(rows("body").last(), QString::fromUtf8(QJsonDocument(device.toJson()).toJson(QJsonDocument::Compact)));
    QCOMPARE(model.rowCount(), 5);

    // An empty list: nothing written, the count stays, the model still resets and announces nothing but an empty list.
    resets.clear();
    QFuture<void> empty = model.insert(QList<Order>());
    QVERIFY(empty.isFinished());
    QCOMPARE(resets.size(), 1);
    QCOMPARE(inserted.size(), 1);
    QVERIFY(inserted.takeFirst()[0].value<QList<Sync>>().isEmpty());
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(rows("uuid").size(), 5);
}

void TestSyncModel::callersRowsAreStoredUnchanged()
{
    SyncModel model;
    QSignalSpy inserted(&model, &SyncModel::inserted);
    // Both rows come with uuid, user and time already filled in. The first has an apostrophe in
    // its body, which must reach the table unchanged.
    const QList<Sync> peers{row("p-1", "e-1", "order", {{"status", "it's"}}), row("p-2", "e-2", "receipt")};

    QVERIFY(settle(onPool([&] { return model.insert(peers); })));
    QVERIFY(settle(onPool([&] { return model.insertMqttSyncs({row("p-3", "e-3", "order")}); })));
    QVERIFY(settle(onPool([&] { return model.insertHttpSyncs(peers); })));

    QCOMPARE(inserted.size(), 0); // other terminals' rows are never announced again
    QCOMPARE(rows("uuid"), QStringList({"p-1", "p-2", "p-3"}));
    // The model has no user, so a row stamped by it would show 0. The 3 is the user the rows came
    // with.
    QCOMPARE(rows("updated_by"), QStringList({"3", "3", "3"}));
    QCOMPARE(column(*m_db, "http_sync", "uuid"), QStringList({"p-1", "p-2"}));
    QCOMPARE(rows("body").first(), QStringLiteral("{\"status\":\"it's\"}"));
    // Three rows in sync and two in http_sync. The uuids p-1 and p-2 occur in both tables and are
    // counted in each.
    QCOMPARE(model.rowCount(), 5);
}

void TestSyncModel::countFollowsRowsChanged()
{
    SyncModel model;
    QAbstractItemModelTester tester(&model);
    // The direct connection runs the lambda on whichever thread emits the signal, so the list
    // records where the resets really happen. A queued one would hide a reset made on a pool
    // thread.
    QList<QThread *> resetThreads;
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this,
            [&] { resetThreads << QThread::currentThread(); }, Qt::DirectConnection);

    // These rows go in through the repository, past the model, so update() has to read them. Of
    // the eight, s1, s2 and h3 are already sent, which leaves u1 to u3, h1 and h2: 5.
    QVERIFY(waitForFuture(SyncRepo::insert({row("u1", "e1", "order"), row("u2", "e2", "order"), row("u3", "e3", "order"),
                                            row("s1", "e4", "order", {}, true), row("s2", "e5", "order", {}, true)})));
    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h1", "doc-1", "writeoff"), row("h2", "doc-1", "writeoff"),
                                                    row("h3", "doc-2", "writeoff", {}, true)})));
    QVERIFY(settle(model.update()));
    QCOMPARE(model.rowCount(), 5);

    QVERIFY(settle(onPool([&] { return model.insert(QList<Order>{order("o-1"), order("o-2")}); })));
    QCOMPARE(model.rowCount(), 7);

    // Only rows that really went from unsent to sent count: not sent ones, unknown ones or repeats.
    QVERIFY(settle(onPool([&] { return model.synced({"u1", "s1", "nope", "u1", "') OR ('1'='1"}); })));
    QCOMPARE(model.rowCount(), 6);
    QVERIFY(settle(model.synced({"u1"})));
    QCOMPARE(model.rowCount(), 6);
    // h1 goes from unsent to sent and h3 was sent before, so the count drops by one.
    QVERIFY(settle(model.httpSynced({"h1", "h3"})));
    QCOMPARE(model.rowCount(), 5);

    // Removing a document drops its unsent rows from the count; pruning only touches sent rows.
    QVERIFY(settle(model.removeHttpEntity(QStringLiteral("doc-1"))));
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM http_sync"), 1);
    QVERIFY(settle(model.removeOldEntity()));
    QCOMPARE(model.rowCount(), 4);

    QVERIFY(settle(model.update()));
    QCOMPARE(model.rowCount(), 4); // the incremental count agrees with the tables

    // Every count change happened on the model's own thread.
    QVERIFY(!resetThreads.isEmpty());
    for (QThread *t : resetThreads)
        QCOMPARE(t, model.thread());
}

void TestSyncModel::countIsTheTablesWhateverTheModelBelieved()
{
    QVERIFY(waitForFuture(SyncRepo::insert({row("u1", "e1", "order"), row("u2", "e2", "order")})));
    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h1", "doc", "writeoff")})));
    SyncModel model; // never counted: it believes there is nothing unsent
    // Three rows are unsent in the tables while the model shows 0. Subtracting the two marked rows
    // from that 0 could not give the expected 1; the result has to come from the tables.
    QVERIFY(settle(model.synced({"u1", "u2"})));
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(settle(model.removeHttpEntity(QStringLiteral("doc"))));
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(settle(model.insert(order("o"))));
    QCOMPARE(model.rowCount(), 1);
}

// A point that was long without the cloud: tens of thousands of unsent rows, and every way rows
// come, go or change state, the count the model shows is what the tables hold.
void TestSyncModel::countStaysExactOverALongJournal()
{
    // The recursive query makes %1 numbered rows in one statement: %2 is the table, %3 the uuid
    // prefix and %4 the sent state. The documents doc-0 to doc-99 share the rows evenly, so 30000
    // rows give 300 for each document.
    const QString fill = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
        " INSERT INTO %2 (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
        " SELECT '%3' || i, 'doc-' || (i % 100), 'writeoff', '{}', %4, 1, 1700000000 FROM n");
    QVERIFY(m_db->execAll({fill.arg(30000).arg("http_sync", "h", "0"), fill.arg(5000).arg("sync", "sent-", "1"),
                           fill.arg(2000).arg("sync", "unsent-", "0")}));
    // Counts both tables past the model, so the expected value does not depend on the code under
    // test.
    const auto truth = [this] {
        return count(*m_db, "SELECT (SELECT COUNT(*) FROM sync WHERE is_sync = 0)"
                            " + (SELECT COUNT(*) FROM http_sync WHERE is_sync = 0)");
    };
    // 30000 rows in http_sync and 2000 in sync are unsent; the 5000 sent ones do not count.
    QCOMPARE(truth(), 32000);
    SyncModel model;
    QVERIFY(settle(model.update()));
    QCOMPARE(model.rowCount(), 32000);

    // Whether the model learns of the step itself; the others are read again by hand.
    struct Step
    {
        const char *name;
        bool heard;
        std::function<QFuture<void>()> run;
    };
    // The order matters: the steps run one after another on the same journal, and later ones use
    // rows that earlier ones wrote, such as o-1, which is written first and removed near the end.
    const QList<Step> steps{
        {"own write", true,
         [&] { return onPool([&] { return model.insert(QList<Order>{order("o-1"), order("o-2")}); }); }},
        {"write from the main thread", true, [&] { return model.insert(order("o-3")); }},
        {"rows for the cloud's resources", true, [&] { return model.insertHttpSyncs({row("hx-1", "doc-x", "writeoff")}); }},
        {"rolled back with the caller's work", true,
         [&] {
             return onPool([&] {
                 // Left without a commit, so the transaction rolls back when the lambda ends and
                 // o-gone must not be counted. The insert is waited for first, so there is a
                 // finished write to undo.
                 SqlTransaction transaction;
                 model.insert(order("o-gone")).waitForFinished();
                 return QtFuture::makeReadyFuture();
             });
         }},
        {"marked sent, sent ones and unknown ones among them", true,
         [&] { return model.synced({"unsent-1", "unsent-2", "sent-1", "nope"}); }},
        {"documents marked sent", true, [&] { return onPool([&] { return model.httpSynced({"h1", "h2", "h3"}); }); }},
        {"a document removed", true, [&] { return model.removeHttpEntity(QStringLiteral("doc-7")); }},
        {"sent rows pruned", true, [&] { return model.removeOldEntity(); }},
        {"an order's rows removed", false, [&] { return SyncRepo::deleteOrderWithContentSyncs(QStringLiteral("o-1")); }},
        {"marked unsent again by hand", false,
         [&] {
             // sent-9 has to survive the pruning step before this one. If it were gone, the update
             // would change nothing and the final total would be one short.
             m_db->execAll({QStringLiteral("UPDATE sync SET is_sync = 0 WHERE uuid = 'sent-9'")});
             return QtFuture::makeReadyFuture();
         }},
    };
    for (const Step &step : steps) {
        QVERIFY2(settle(step.run()), step.name);
        if (!step.heard)
            QVERIFY(settle(model.update()));
        QVERIFY2(model.rowCount() == truth(), qPrintable(QStringLiteral("%1: shown %2, held %3")
                                                            .arg(QLatin1String(step.name))
                                                            .arg(model.rowCount())
                                                            .arg(truth())));
    }
    // The 4 are o-1, o-2, o-3 and hx-1; the 2 are unsent-1 and unsent-2; the 3 are h1 to h3; the
    // 300 are the rows of doc-7; the last two terms are o-1 removed and sent-9 unsent again. The
    // result is 31699.
    QCOMPARE(truth(), 32000 + 4 - 2 - 3 - 300 - 1 + 1);
}

void TestSyncModel::readOnlyTouchesNothing()
{
    QVERIFY(waitForFuture(SyncRepo::insert({row("u1", "e1", "order"), row("s1", "e2", "order", {}, true)})));
    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h1", "doc", "writeoff")})));
    SyncModel model;
    QVERIFY(settle(model.update()));
    QCOMPARE(model.rowCount(), 2);
    // Switched on after the count was read, so the checks below can tell a count that was kept, 2,
    // from one that was reset to 0.
    model.setReadOnly(true);
    QSignalSpy inserted(&model, &SyncModel::inserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    Device device;
    device.uuid = QStringLiteral("d");

    const QList<QFuture<void>> futures{model.insert(order("o")), model.insert(QList<Order>{order("o")}),
                                       model.insert(&device, false), model.insert({row("x", "e", "order")}),
                                       model.insertMqttSyncs({row("y", "e", "order")}),
                                       model.insertHttpSyncs({row("z", "e", "doc")}), model.synced({"u1"}),
                                       model.httpSynced({"h1"}), model.update(), model.removeOldEntity(),
                                       model.removeHttpEntity(QStringLiteral("doc"))};
    // A caller may wait on these futures or chain to them, so a skipped write must look finished
    // and not cancelled.
    for (const auto &f : futures)
        QVERIFY(f.isFinished() && !f.isCanceled());
    auto reads = model.unsyncEnities(100);
    QVERIFY(reads.isFinished());
    // Empty although u1 and h1 are unsent: a read-only model offers nothing for sending.
    QVERIFY(reads.result().isEmpty());
    QVERIFY(model.unsyncHttpEntities(100).result().isEmpty());

    QCoreApplication::sendPostedEvents();
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(rows("uuid"), QStringList({"u1", "s1"}));
    QCOMPARE(rows("is_sync"), QStringList({"0", "1"}));
    QCOMPARE(column(*m_db, "http_sync", "uuid"), QStringList({"h1"}));
}

void TestSyncModel::readsInJournalOrder()
{
    QList<Sync> journal;
    for (int i = 1; i <= 5; ++i)
        journal << row(QStringLiteral("u%1").arg(i), QStringLiteral("e%1").arg(i), "order", {{"n", i}});
    // Puts a sent row third, between u2 and u3, so a read that does not filter by state would show
    // it in the middle of the list.
    journal.insert(2, row("sent", "e", "order", {}, true));
    QVERIFY(waitForFuture(SyncRepo::insert(journal)));
    // Spoils the last row: a body that does not parse and a NULL user. The read must still return
    // it, with an empty object and 0 in their place.
    QVERIFY(m_db->execAll({QStringLiteral("UPDATE sync SET body = 'not json', updated_by = NULL WHERE uuid = 'u5'")}));
    SyncModel model;

    auto read = [&](int limit) {
        auto f = model.unsyncEnities(limit);
        waitForFuture(f);
        QStringList uuids;
        for (const Sync &s : f.result())
            uuids << s.uuid;
        return uuids;
    };
    QCOMPARE(read(2), QStringList({"u1", "u2"}));
    // Zero means no rows and a negative limit means no limit, so the two must not be treated
    // alike.
    QCOMPARE(read(0), QStringList());
    QCOMPARE(read(-1), QStringList({"u1", "u2", "u3", "u4", "u5"}));

    auto all = model.unsyncEnities(100);
    QVERIFY(waitForFuture(all));
    const QList<Sync> got = all.result();
    QCOMPARE(got[0].entity_uuid, QStringLiteral("e1"));
    QCOMPARE(got[0].name, QStringLiteral("order"));
    QCOMPARE(got[0].body, QJsonObject({{"n", 1}}));
    QCOMPARE(got[0].updated_by, 3);
    QCOMPARE(got[0].updated_at, 1700000000);
    QVERIFY(got[0].id > 0 && got[1].id > got[0].id);
    QCOMPARE(got[4].body, QJsonObject()); // not a JSON object
    QCOMPARE(got[4].updated_by, 0);

    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h1", "d", "doc"), row("h2", "d", "doc", {}, true)})));
    auto http = model.unsyncHttpEntities(10);
    QVERIFY(waitForFuture(http));
    QCOMPARE(http.result().size(), 1);
    QCOMPARE(http.result()[0].uuid, QStringLiteral("h1"));
}

void TestSyncModel::pruningKeepsNewestSentAndEveryUnsent()
{
    // Unsent rows among the oldest and the newest; 5003 sent rows in between.
    QList<Sync> journal;
    for (int i = 0; i < 5; ++i)
        journal << row(QStringLiteral("old-unsent-%1").arg(i), "e", "order");
    for (int i = 0; i < 5003; ++i)
        journal << row(QStringLiteral("sent-%1").arg(i), "e", "order", {}, true);
    for (int i = 0; i < 5; ++i)
        journal << row(QStringLiteral("new-unsent-%1").arg(i), "e", "order");
    QVERIFY(waitForFuture(SyncRepo::insert(journal)));
    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h1", "d", "doc", {}, true), row("h2", "d", "doc")})));
    SyncModel model;
    QVERIFY(settle(model.update()));

    // 5003 sent rows are cut to 5000, so the three oldest, sent-0 to sent-2, go and sent-3 becomes
    // the oldest kept. The ten unsent rows stay although five of them are older still.
    QVERIFY(settle(model.removeOldEntity(30)));
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE is_sync = 0"), 10);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE is_sync = 1"), 5000);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE uuid IN ('sent-0', 'sent-1', 'sent-2')"), 0);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE uuid = 'sent-3'"), 1);
    // No reserve of sent rows is kept in http_sync: h1 goes although it is the only sent one
    // there, and h3 goes the same way below.
    QCOMPARE(column(*m_db, "http_sync", "uuid"), QStringList({"h2"}));
    // Ten unsent rows in sync plus h2.
    QCOMPARE(model.rowCount(), 11);

    // With no more than the kept number of sent rows, `sync` loses nothing.
    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h3", "d", "doc", {}, true)})));
    QVERIFY(settle(model.removeOldEntity()));
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync"), 5010);
    QCOMPARE(column(*m_db, "http_sync", "uuid"), QStringList({"h2"}));
}

void TestSyncModel::failuresAreLoggedAndPassedOn()
{
    LogCapture log;
    SyncModel model;
    QVERIFY(waitForFuture(SyncRepo::insert({row("u1", "e1", "order")})));
    QVERIFY(settle(model.update()));
    QCOMPARE(model.rowCount(), 1);
    QSignalSpy inserted(&model, &SyncModel::inserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // The journal and the count its triggers keep.
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE sync"), QStringLiteral("DROP TABLE journal_unsent")}));

    struct Case
    {
        std::function<QFuture<void>()> call;
        // The operation name expected in the log line, which differs from the method names:
        // insert() logs save, update() logs load and synced() logs sync.
        QString op;
    };
    const QList<Case> cases{{[&] { return onPool([&] { return model.insert(order("o")); }); }, "save"},
                            {[&] { return model.insert(QList<Order>{order("o")}); }, "save"},
                            {[&] { return model.update(); }, "load"},
                            {[&] { return model.synced({"u1"}); }, "sync"}};
    for (const Case &c : cases) {
        QFuture<void> f = c.call();
        QVERIFY(settle(f));
        // The error is logged and also stays in the future, so a caller that waits on it still
        // learns that the write failed.
        QVERIFY_THROWS_EXCEPTION(DBException, f.waitForFinished());
        const auto lines = LogCapture::take();
        // One failure gives one line. take() empties the list on each pass, so lines of earlier
        // cases do not add up.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, 3);
        const QString prefix = QStringLiteral("[MODEL][SYNC] op=%1 status=error msg=\"").arg(c.op);
        QVERIFY2(lines[0].text.startsWith(prefix), qPrintable(lines[0].text));
        QVERIFY2(lines[0].text.contains(QStringLiteral("\" desc=\"")) && lines[0].text.endsWith(QLatin1Char('"')),
                 qPrintable(lines[0].text));
        QVERIFY(lines[0].text.contains(QStringLiteral("no such table")));
    }
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(resets.size(), 0);
    // The 1 read before the tables were dropped is still shown: a failed call leaves the last good
    // count and sends neither a reset nor an announcement.
    QCOMPARE(model.rowCount(), 1);

    // The removals log and finish without an error; on another file, whose journal lost only
    // `sync` (without the count, the triggers of http_sync fail every removal). Not the count
    // made again here: a pool connection that read the schema while the table was gone keeps
    // compiling those triggers against that schema, and SQLite does not look again for a table
    // only a trigger names.
    TempDatabase other(QStringLiteral("other.db"));
    QVERIFY(applySchema(other));
    QVERIFY(other.execAll({QStringLiteral("DROP TABLE sync")}));
    LogCapture::take(); // the schema's own lines
    for (const auto &call : QList<std::function<QFuture<void>()>>{[&] { return model.removeOldEntity(); },
                                                                   [&] { return model.removeHttpEntity("x"); }}) {
        QFuture<void> f = call();
        QVERIFY(settle(f));
        // Would throw if the removal had passed its error on, so getting past this line is the
        // check.
        f.waitForFinished();
    }
    QVERIFY(other.execAll({QStringLiteral("DROP TABLE http_sync")}));
    auto removal = model.removeHttpEntity(QStringLiteral("x"));
    QVERIFY(settle(removal));
    removal.waitForFinished();
    const auto lines = LogCapture::take();
    // One line is from removeOldEntity() without sync and one from the last call without
    // http_sync. The first removeHttpEntity() still had its table and logged nothing.
    QCOMPARE(lines.size(), 2);
    for (const auto &line : lines)
        QVERIFY2(line.text.startsWith(QStringLiteral("[MODEL][SYNC] op=remove status=error msg=\"")), qPrintable(line.text));
}

void TestSyncModel::failedJournalWriteRollsBackCallersTransaction()
{
    // The trigger refuses the entity boom2, which is the second row of the flow's list. By then
    // the note and the row for boom have been accepted, so the rollback has something to undo.
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TABLE note (uuid TEXT)"),
                           QStringLiteral("CREATE TRIGGER fail_boom BEFORE INSERT ON sync WHEN NEW.entity_uuid = 'boom2'"
                                          " BEGIN SELECT RAISE(ABORT, 'journal refused'); END")}));
    LogCapture log;
    SyncModel model;

    // A flow: writes its record and journals it in one transaction on its own connection.
    auto flow = [&model](const QString &uuid, bool failAfterJournal) {
        try {
            // Declared inside the try block, so an exception from either wait destroys it before
            // the handler runs, and without a commit the note and the journal rows are undone
            // together.
            SqlTransaction transaction;
            AsyncSQLQuery::exec(QStringLiteral("INSERT INTO note (uuid) VALUES (?)"), {uuid}).waitForFinished();
            model.insert(QList<Order>{order(uuid), order(uuid + QLatin1Char('2'))}).waitForFinished();
            if (failAfterJournal)
                throw TextException(QStringLiteral("later step"), QString());
            transaction.commit();
            return QString();
        } catch (const AppException &e) {
            // The database's own text is in the log description, so that is returned first and the
            // message serves when it is empty. An empty string from the flow means it committed.
            return logDescription(e).isEmpty() ? e.message() : logDescription(e);
        }
    };

    QVERIFY(onPool([&] { return flow(QStringLiteral("boom"), false); }).contains(QStringLiteral("journal refused")));
    QCOMPARE(onPool([&] { return flow(QStringLiteral("later"), true); }), QStringLiteral("later step"));
    QCOMPARE(onPool([&] { return flow(QStringLiteral("ok"), false); }), QString());

    // Neither a record without its journal row nor a journal row without its record.
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM note"), 1);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM note WHERE uuid = 'ok'"), 1);
    QCOMPARE(rows("entity_uuid"), QStringList({"ok", "ok2"}));
    // The line comes from the insert the trigger refused. In the second flow the journal write
    // itself succeeded, so the model had nothing to log.
    QCOMPARE(LogCapture::take().size(), 1);
}

void TestSyncModel::countAndAnnouncementWaitForTheCallersCommit_data()
{
    QTest::addColumn<bool>("innerScope");
    QTest::addColumn<bool>("commit");
    QTest::newRow("committed") << false << true;
    QTest::newRow("rolled back") << false << false;
    QTest::newRow("inner scope committed, outer rolled back") << true << false;
    QTest::newRow("inner scope committed, outer committed") << true << true;
}

void TestSyncModel::countAndAnnouncementWaitForTheCallersCommit()
{
    QFETCH(bool, innerScope);
    QFETCH(bool, commit);
    QVERIFY(waitForFuture(SyncRepo::insert({row("u1", "e1", "order")})));
    SyncModel model;
    QVERIFY(settle(model.update()));
    QSignalSpy inserted(&model, &SyncModel::inserted);

    // Journal two records and mark the older row sent inside the caller's transaction; what the
    // model announces before the end of the transaction is recorded there.
    const int announcedInside = onPool([&] {
        SqlTransaction transaction;
        {
            // Optional so that one body serves both variants. The inner scope closes before the
            // outer transaction ends, and its commit alone must neither change the count nor
            // announce anything.
            std::optional<SqlTransaction> inner;
            if (innerScope)
                inner.emplace();
            model.insert(QList<Order>{order("o-1"), order("o-2")}).waitForFinished();
            model.synced({"u1"}).waitForFinished();
            if (inner)
                inner->commit();
        }
        // Read on the pool thread before the outer commit; from the main thread it could not be
        // told whether an announcement came before or after that commit.
        const int announced = int(inserted.size());
        if (commit)
            transaction.commit();
        return announced;
    });
    QCOMPARE(announcedInside, 0);
    QCoreApplication::sendPostedEvents();

    // The list of two orders makes one announcement, and marking u1 as sent makes none.
    QCOMPARE(inserted.size(), commit ? 1 : 0);
    // With a commit, 1 unsent row plus two new ones less u1 gives 2. After a rollback u1 is unsent
    // again and the count stays at 1.
    QCOMPARE(model.rowCount(), commit ? 2 : 1);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE is_sync = 0"), commit ? 2 : 1);
    QVERIFY(settle(model.update()));
    QCOMPARE(model.rowCount(), commit ? 2 : 1); // the kept count agrees with the table
}

QTEST_GUILESS_MAIN(TestSyncModel)
#include "tst_syncmodel.moc"

// The one write path, SyncModel::store(): records, their journal rows and the announcement of
// their tables in one call, inside the caller's transaction, on a real point database.
#include "../repos/journalfixture.h"

#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/user.h"
#include "models/syncmodel.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtConcurrent>
#include <QtTest>

using namespace JournalFixture;

namespace {

// The marks decide what reaches the journal body: uuid, created_at and updated_at go along
// unmarked, quantity and used_quantity because they are marked here. writesJournalsAndAnnounces()
// compares the body with exactly these values, so a changed number or mark has to be changed there
// too.
Keg keg(const QString &uuid)
{
    Keg k;
    k.uuid = uuid;
    k.quantity = 30;
    k.used_quantity = 2.5;
    k.created_at = 10;
    k.updated_at = 20;
    k.mark({"quantity", "used_quantity"});
    return k;
}

// Passing a null `type` makes a record the table refuses, which is how failureLeavesNothing() gets
// a failing row without a trigger.
KegAction action(const QString &uuid, const QString &type = KegAction::TYPE_SPILL)
{
    KegAction a;
    a.uuid = uuid;
    a.keg_uuid = QStringLiteral("k1");
    a.type = type;
    a.quantity = 0.5;
    a.created_at = 30;
    a.updated_at = 30;
    a.mark({"keg_uuid", "type", "quantity"});
    return a;
}

Order order(const QString &uuid)
{
    Order o;
    o.uuid = uuid;
    o.set_status(QStringLiteral("new"));
    return o;
}

// Runs `work` on a pool thread (as a flow body does) while the main thread spins its loop, then
// delivers what the work queued for the main thread.
template <typename Work>
auto onPool(Work work) -> decltype(work())
{
    auto future = QtConcurrent::run(std::move(work));
    // Ends the process instead of returning: the callers' lambdas capture their locals by
    // reference, so leaving while the work still runs would let it touch a dead stack frame.
    if (!waitForFuture(future, 30000))
        qFatal("pool work did not finish");
    // Callers check m_inserted and rowCount() straight after this returns, without retrying, so
    // queued calls have to be delivered first.
    QCoreApplication::sendPostedEvents();
    return future.result();
}

// What the failed future carried: the DBException's text, or empty when it did not fail.
QString failure(QFuture<void> future)
{
    // waitForFinished() blocks until the store ends and rethrows what it threw. Only DBException
    // becomes text; another exception type passes on to the caller.
    try {
        future.waitForFinished();
    } catch (const DBException &e) {
        return e.description() + e.message();
    }
    return QString();
}

// The overloads of store() take different argument types, which a data row cannot carry, so the
// row names a shape and the test picks the call.
enum class Shape { OneRecord, SeveralTables };

} // namespace

// The macro specialises a Qt template and therefore has to stand at global scope, after the
// unnamed namespace is closed.
Q_DECLARE_METATYPE(Shape)

class TestSyncModelStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every data row, so each row starts from an empty
    // database and a new model.
    void init();
    void cleanup();

    void writesJournalsAndAnnounces_data();
    void writesJournalsAndAnnounces();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void announcesOnceAfterTheOutermostCommit();
    void readOnlyJournalStillWritesAndAnnounces();
    void fromTheMainThreadItRunsOnThePool();
    void documentsGoToTheRestJournal();
    void misspeltFieldAsserts();

private:
    int count(const QString &sql) const { return JournalFixture::count(*m_db, sql); }
    // Returns a copy taken under the lock, because the list is read from pool lambdas as well as
    // from the main thread.
    QList<TableSet> announced() const
    {
        QMutexLocker lock(&m_mutex);
        return m_announced;
    }

    TempDatabase *m_db = nullptr;
    // The model is given a pointer to this holder, so it is a plain member that outlives each
    // model; init() only replaces the user inside it.
    EnvVariable<User> m_user;
    SyncModel *m_model = nullptr;
    QSignalSpy *m_inserted = nullptr;
    // Mutable so that the const announced() can lock it.
    mutable QMutex m_mutex;
    // One entry for each call of the announcer, so the list's length counts announcements and each
    // set shows the tables one of them named.
    QList<TableSet> m_announced;
};

void TestSyncModelStore::init()
{
    m_db = new TempDatabase;
    QVERIFY(applySchema(*m_db));
    User cashier;
    // This id is what the journals are expected to hold as updated_by: "42" in sync, 42 in
    // http_sync.
    cashier.id = 42;
    m_user.set(cashier);
    m_model = new SyncModel(&m_user);
    // The test object is shared by all rows, so unlike the database, the model and the spy, this
    // list has to be emptied by hand.
    m_announced.clear();
    m_model->setAnnouncer([this](const TableSet &tables) {
        QMutexLocker lock(&m_mutex);
        m_announced.append(tables);
    });
    m_inserted = new QSignalSpy(m_model, &SyncModel::inserted);
}

void TestSyncModelStore::cleanup()
{
    // Reverse order of creation: the spy goes before the model it watches, and the database last,
    // after the model that writes to it.
    delete m_inserted;
    delete m_model;
    delete m_db;
}

void TestSyncModelStore::writesJournalsAndAnnounces_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<bool>("inCallersTransaction");
    QTest::newRow("one record, own transaction") << Shape::OneRecord << false;
    QTest::newRow("one record, in the caller's transaction") << Shape::OneRecord << true;
    QTest::newRow("several tables, own transaction") << Shape::SeveralTables << false;
    QTest::newRow("several tables, in the caller's transaction") << Shape::SeveralTables << true;
}

void TestSyncModelStore::writesJournalsAndAnnounces()
{
    QFETCH(Shape, shape);
    QFETCH(bool, inCallersTransaction);

    const QString error = onPool([&] {
        // An optional lets the transaction be opened only in some rows and still live until the
        // end of the lambda, around the whole call.
        std::optional<SqlTransaction> caller;
        if (inCallersTransaction)
            caller.emplace();
        const QFuture<void> stored = shape == Shape::OneRecord
            ? m_model->store(keg("k1"))
            : m_model->store(keg("k1"), QList<KegAction>{action("a1"), action("a2")}, QList<Receipt>());
        // The store has to be finished before the commit below, and failure() is what waits for
        // it.
        const QString text = failure(stored);
        if (caller) {
            // Nothing is counted or announced before the caller's commit.
            if (!announced().isEmpty())
                return QStringLiteral("announced before the commit");
            caller->commit();
        }
        return text;
    });
    QCOMPARE(error, QString());

    const bool several = shape == Shape::SeveralTables;
    QCOMPARE(count("SELECT COUNT(*) FROM keg WHERE used_quantity = 2.5"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM keg_action"), several ? 2 : 0);
    // Journal rows are expected in argument order: the keg first, then a1 and a2.
    const QStringList names = several ? QStringList{"keg", "keg_action", "keg_action"} : QStringList{"keg"};
    const QStringList entities = several ? QStringList{"k1", "a1", "a2"} : QStringList{"k1"};
    QCOMPARE(column(*m_db, "sync", "name"), names);
    QCOMPARE(column(*m_db, "sync", "entity_uuid"), entities);
    QCOMPARE(column(*m_db, "sync", "updated_by"), QStringList(several ? 3 : 1, QStringLiteral("42")));
    // The first journal row is the keg's. Taking updated_changes out of it leaves a body that can
    // be compared whole, without knowing the time of the run.
    QJsonObject body = QJsonDocument::fromJson(column(*m_db, "sync", "body").first().toUtf8()).object();
    // The change's version: the first of its second, made here.
    const QJsonObject version = body.take(QStringLiteral("updated_changes")).toObject();
    // Two entries: "by" holds a name, and that name is itself the key of the counter. With "by"
    // equal to X the object is {by: X, X: 1}, hence the nested lookup below.
    QCOMPARE(version.size(), 2);
    QCOMPARE(version.value(version.value("by").toString()).toInt(), 1);
    QCOMPARE(body, (QJsonObject{{"uuid", "k1"}, {"quantity", 30}, {"used_quantity", 2.5}, {"created_at", 10},
                                {"updated_at", 20}}));

    // One announcement naming every table given, the empty list's too; one journal notice.
    const TableSet tables = several ? TableSet{"keg", "keg_action", "receipt"} : TableSet{"keg"};
    QCOMPARE(announced(), QList<TableSet>{tables});
    QCOMPARE(m_inserted->size(), 1);
    // The notice is a single signal carrying all rows of the call: three for the keg and its two
    // actions, not three signals.
    QCOMPARE(m_inserted->first().first().value<QList<Sync>>().size(), several ? 3 : 1);
    QCOMPARE(m_model->rowCount(), several ? 3 : 1);
}

void TestSyncModelStore::failureLeavesNothing_data()
{
    // SQL of a trigger to install before the call. An empty value installs nothing, and the second
    // action is built without a type instead.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("inCallersTransaction");
    // Refuses only the call's journal rows: the caller's own work before it is journalled.
    const QString journal = QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sync WHEN NEW.name = 'keg_action'"
                                           " BEGIN SELECT RAISE(ABORT, 'journal refused'); END");
    // Fires on the first action, when the keg has already been given, so there is earlier work of
    // the same call to undo.
    const QString trigger = QStringLiteral("CREATE TRIGGER refuse AFTER INSERT ON keg_action"
                                           " BEGIN SELECT RAISE(ABORT, 'trigger refused'); END");
    // An action without a type: the row breaks the table's NOT NULL.
    QTest::newRow("row write, own transaction") << QString() << false;
    QTest::newRow("row write, in the caller's transaction") << QString() << true;
    QTest::newRow("journal write, own transaction") << journal << false;
    QTest::newRow("journal write, in the caller's transaction") << journal << true;
    QTest::newRow("trigger, own transaction") << trigger << false;
    QTest::newRow("trigger, in the caller's transaction") << trigger << true;
}

void TestSyncModelStore::failureLeavesNothing()
{
    QFETCH(QString, refusal);
    QFETCH(bool, inCallersTransaction);
    if (!refusal.isEmpty())
        QVERIFY(m_db->execAll({refusal}));
    // The keg and a1 are valid in every row. Without a trigger it is a2, the last record, that
    // fails, so the test also shows that good records before it do not stay.
    const KegAction second = action("a2", refusal.isEmpty() ? QString() : KegAction::TYPE_SPILL);

    const QString error = onPool([&] {
        std::optional<SqlTransaction> caller;
        if (inCallersTransaction) {
            caller.emplace();
            // The caller's own work before the call survives the call's failure.
            m_model->store(order("o1")).waitForFinished();
        }
        // The failure is swallowed here and the caller commits all the same. Were the call to
        // leave its half-done rows to the caller's rollback, this commit would make them permanent
        // and the counts below would show them.
        const QString text = failure(m_model->store(keg("k1"), QList<KegAction>{action("a1"), second}));
        if (caller)
            caller->commit();
        return text;
    });
    QVERIFY2(!error.isEmpty(), "the store did not fail");

    QCOMPARE(count("SELECT COUNT(*) FROM keg"), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM keg_action"), 0);
    // A list built with a count of 0 is empty, so the same line expects just the order's row in
    // the caller's transaction and no row at all otherwise.
    QCOMPARE(column(*m_db, "sync", "name"), QStringList(inCallersTransaction ? 1 : 0, QStringLiteral("order")));
    QCOMPARE(count("SELECT COUNT(*) FROM `order`"), inCallersTransaction ? 1 : 0);
    const QList<TableSet> tables = inCallersTransaction ? QList<TableSet>{TableSet{"order"}} : QList<TableSet>();
    QCOMPARE(announced(), tables);
    QCOMPARE(m_inserted->size(), inCallersTransaction ? 1 : 0);
    QCOMPARE(m_model->rowCount(), inCallersTransaction ? 1 : 0);
}

// Three stores under one outer transaction: directly in it, in a nested scope that commits, and in
// a nested scope that rolls back. Only the outermost commit may announce, once, for what survived.
void TestSyncModelStore::announcesOnceAfterTheOutermostCommit()
{
    const QString seenInside = onPool([&] {
        SqlTransaction outer;
        m_model->store(keg("k1")).waitForFinished();
        {
            SqlTransaction inner;
            m_model->store(order("o1")).waitForFinished();
            inner.commit();
        }
        {
            SqlTransaction undone;
            m_model->store(action("a1")).waitForFinished();
            undone.rollback();
        }
        // Read before the commit and handed out as text: QCOMPARE returns without a value on
        // failure, which does not fit a lambda returning a string, so the comparison is made on
        // the main thread.
        const int before = int(announced().size());
        outer.commit();
        return QStringLiteral("%1 announcements before the outermost commit").arg(before);
    });
    QCOMPARE(seenInside, QStringLiteral("0 announcements before the outermost commit"));

    // The rolled-back scope took its record, journal row and table with it.
    QCOMPARE(announced(), (QList<TableSet>{TableSet{"keg", "order"}}));
    QCOMPARE(column(*m_db, "sync", "name"), (QStringList{"keg", "order"}));
    QCOMPARE(count("SELECT COUNT(*) FROM keg_action"), 0);
    QCOMPARE(m_model->rowCount(), 2);
}

// Read-only stops the journal alone: no sync row, no inserted signal and no model row, while
// records are still written and their tables announced.
void TestSyncModelStore::readOnlyJournalStillWritesAndAnnounces()
{
    m_model->setReadOnly(true);
    QCOMPARE(onPool([&] { return failure(m_model->store(keg("k1"), QList<KegAction>{action("a1")})); }), QString());

    QCOMPARE(count("SELECT COUNT(*) FROM keg"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM keg_action"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(announced(), (QList<TableSet>{TableSet{"keg", "keg_action"}}));
    QCOMPARE(m_inserted->size(), 0);
    QCOMPARE(m_model->rowCount(), 0);
}

void TestSyncModelStore::fromTheMainThreadItRunsOnThePool()
{
    // Called without onPool(), so the test's own thread starts the store. Journal::Skip writes the
    // record and leaves sync empty.
    const QFuture<void> stored = m_model->store(SyncModel::Journal::Skip, keg("k1"));
    QVERIFY(waitForFuture(stored));
    QCOMPARE(failure(stored), QString());
    QCOMPARE(count("SELECT COUNT(*) FROM keg"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM sync"), 0);
    // Retried because the announcement may come after the future has finished; a plain comparison
    // here would depend on timing.
    QTRY_COMPARE(announced(), QList<TableSet>{TableSet{"keg"}});
    QCOMPARE(m_inserted->size(), 0);
}

// A document goes to http_sync instead of sync. It is neither announced nor signalled through
// inserted, yet the model still counts it as a row.
void TestSyncModelStore::documentsGoToTheRestJournal()
{
    CloudDocument document;
    document.uuid = QStringLiteral("doc-1");
    document.resource = QStringLiteral("warehouse_invoice");
    // The apostrophe checks that the body reaches the table and comes back unchanged, whatever
    // quotes it holds.
    document.body = QJsonObject{{"type_operation", "post"}, {"number", "it's 7"}};
    document.updatedAt = 1700000000;
    QCOMPARE(onPool([&] { return failure(m_model->store(document)); }), QString());

    QSqlQuery q(m_db->db());
    QVERIFY(q.exec("SELECT entity_uuid, name, body, is_sync, updated_by, updated_at FROM http_sync") && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("doc-1"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("warehouse_invoice"));
    QCOMPARE(QJsonDocument::fromJson(q.value(2).toByteArray()).object(), document.body);
    QCOMPARE(q.value(3).toInt(), 0);
    QCOMPARE(q.value(4).toInt(), 42);
    QCOMPARE(q.value(5).toLongLong(), 1700000000);
    QCOMPARE(count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(announced(), QList<TableSet>());
    QCOMPARE(m_inserted->size(), 0);
    QCOMPARE(m_model->rowCount(), 1);
}

void TestSyncModelStore::misspeltFieldAsserts()
{
#ifdef QT_NO_DEBUG
    // Q_ASSERT compiles to nothing in such builds, so the child would run on, print "marked" and
    // exit with 0.
    QSKIP("the check is an assertion: debug and sanitizer builds only");
#endif
    // In a child process: the assertion ends it.
    QProcess child;
    // The assertion's message goes to stderr and "marked" to stdout; merged, one read covers both.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--mark-misspelt-field")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    // An assertion may end a process by a signal or by a nonzero exit code, depending on platform
    // and build, so either is accepted.
    QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Keg has no property \"usedquantity\"")), qPrintable(output));
    QVERIFY(!output.contains(QStringLiteral("marked")));

    // The base fields are always carried and need no mark of their own, so they pass.
    Keg k;
    k.mark({"uuid", "created_at", "updated_at", "used_quantity"});
    // Four names are marked but only one bit is set: the three base fields leave the mask alone.
    QCOMPARE(k.changedMask, Keg::changedBit("used_quantity"));
}

int main(int argc, char **argv)
{
    // Handled before the application and qExec(), which would reject the unknown option.
    // misspeltFieldAsserts() starts this same binary with the flag; reaching the puts() means that
    // mark() accepted the wrong name.
    if (argc > 1 && qstrcmp(argv[1], "--mark-misspelt-field") == 0) {
        Keg k;
        k.mark("usedquantity");
        std::puts("marked");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSyncModelStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_syncmodelstore.moc"

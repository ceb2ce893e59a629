// The list models' writes: the held rows change only after the outermost commit, one row edit
// is one row signal, and a write's future never needs the model's thread to finish.
#include "modeltestsupport.h"

#include "entities/chzlog.h"
#include "entities/menu.h"
#include "entities/shift.h"
#include "flows/flowbody.h"
#include "models/chzlogmodel.h"
#include "models/menumodel.h"
#include "models/shiftmodel.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QAbstractItemModelTester>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

using namespace ModelTest;

namespace {

// Type, number and created_at equal those of the g1 row that init() stores, so shift("g1", 1, 99)
// writes a held shift back with a new closed_at, and the expected role list can be ClosedAtRole
// alone.
Shift shift(const QString &uuid, int number, qint64 closedAt = 0)
{
    Shift s;
    s.uuid = uuid;
    s.type = Shift::GENERAL_TYPE;
    s.number = number;
    s.created_at = 10;
    s.closed_at = closedAt;
    return s;
}

// The uuid follows the id, so menu(1, false) addresses the stored row m1, while menu(3, true) is a
// new position sorted after the two that init() adds.
Menu menu(int id, bool active)
{
    Menu m;
    m.id = id;
    m.uuid = QStringLiteral("m%1").arg(id);
    m.name = QStringLiteral("Эль");
    m.price = 300;
    m.is_active = active;
    m.sort_position = id;
    m.created_at = 1;
    m.updated_at = 1;
    return m;
}

// Every kind of change notice a model sends, counted.
struct Notices
{
    // The spies count from construction on. Build a Notices after the first update() has settled,
    // or the notices of that load end up in the counts.
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy changed;
    QSignalSpy resets;
    explicit Notices(QAbstractItemModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , changed(model, &QAbstractItemModel::dataChanged)
        , resets(model, &QAbstractItemModel::modelReset)
    {
    }
    // "inserted,removed,changed,resets"
    QString counts() const
    {
        return QStringLiteral("%1,%2,%3,%4").arg(inserted.size()).arg(removed.size()).arg(changed.size()).arg(resets.size());
    }
};

enum class Edit { NewShift, ClosedShift, SameShift, NewMenu, RetiredMenu, ChzLogRow };

} // namespace

// QTest keeps the data columns by metatype, and this lets Edit be one of them. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class TestModelWrites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void failedFlowLeavesTheModel();
    void oneRowEditIsOneRowSignal_data();
    void oneRowEditIsOneRowSignal();
    void writeFinishesWithoutTheModelsThread();

private:
    TempDatabase *m_db = nullptr;
};

void TestModelWrites::init()
{
    // init() runs before each data row as well as each plain test, so an edit in one row cannot
    // reach the next: one shift and two active menu positions are the start every time.
    m_db = new TempDatabase;
    QVERIFY(createSchema(*m_db));
    QVERIFY(m_db->execAll({
        "INSERT INTO shift (uuid, type, number, created_at) VALUES ('g1', 'general', 1, 10)",
        "INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at,"
        " updated_at) VALUES (1, 'm1', 'a', 1, 0, 1, 0, 1, 1, 1), (2, 'm2', 'b', 1, 0, 1, 0, 2, 1, 1)",
    }));
}

void TestModelWrites::cleanup()
{
    delete m_db;
}

void TestModelWrites::failedFlowLeavesTheModel()
{
    ShiftModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(settle(model.update()));
    const Notices notices(&model);

    // A flow body stores a shift, then fails: the write is rolled back with the body.
    const QFuture<QList<QJSValue>> failed =
        FlowBody::onPool(VT_FLOW_FAILURE("TESTFLOW", 2), [&model]() -> QList<QJSValue> {
            // Waiting inside the body makes sure the insert has run before the exception is
            // thrown, so what is tested is the undoing of a finished write and not a write that
            // had yet to start.
            model.insert(shift("g2", 2)).waitForFinished();
            throw TextException(QStringLiteral("Смена закрыта"), QString());
        });
    QVERIFY(settle(failed));
    // Delivers whatever is queued for the model first. Without this a row change wrongly posted by
    // the failed body could still be waiting, and the checks below would pass too early.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM shift").toInt(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(notices.counts(), QStringLiteral("0,0,0,0"));

    // The same body without the failure: the shift shows once the body has committed.
    const QFuture<QList<QJSValue>> done = FlowBody::onPool(VT_FLOW_FAILURE("TESTFLOW", 2), [&model] {
        model.insert(shift("g2", 2)).waitForFinished();
        return QList<QJSValue>();
    });
    QVERIFY(settle(done));
    // The body's future can finish before the main thread has applied the row change, so the count
    // is polled instead of compared once.
    QTRY_COMPARE(model.rowCount(), 2);
    QCOMPARE(model.at(0).uuid, QStringLiteral("g2"));
    QCOMPARE(notices.counts(), QStringLiteral("1,0,0,0"));
}

void TestModelWrites::oneRowEditIsOneRowSignal_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("counts");     // inserted,removed,changed,resets
    QTest::addColumn<int>("row");            // the row the signal names
    QTest::addColumn<QList<int>>("roles");   // of dataChanged
    QTest::newRow("new shift goes to row 0") << Edit::NewShift << "1,0,0,0" << 0 << QList<int>();
    QTest::newRow("held shift closed") << Edit::ClosedShift << "0,0,1,0" << 0
                                       << QList<int>{ShiftModel::ClosedAtRole};
    // Row -1 is a filler: with no signal expected, none of the row comparisons in the test is
    // reached.
    QTest::newRow("held shift written unchanged") << Edit::SameShift << "0,0,0,0" << -1 << QList<int>();
    // Row 2 follows from init(), whose two positions hold rows 0 and 1.
    QTest::newRow("new menu position appended") << Edit::NewMenu << "1,0,0,0" << 2 << QList<int>();
    QTest::newRow("inactive menu position leaves") << Edit::RetiredMenu << "0,1,0,0" << 0 << QList<int>();
    QTest::newRow("marking-check row appended") << Edit::ChzLogRow << "1,0,0,0" << 0 << QList<int>();
}

void TestModelWrites::oneRowEditIsOneRowSignal()
{
    QFETCH(Edit, edit);
    QFETCH(QString, counts);
    QFETCH(int, row);
    QFETCH(QList<int>, roles);

    ShiftModel shifts;
    MenuModel menus;
    ChzLogModel logs;
    // The menu and log pointers have no common type of their own, so the casts give the
    // conditional one. The plain &shifts then converts to it.
    QAbstractItemModel *model = edit == Edit::NewMenu || edit == Edit::RetiredMenu ? static_cast<QAbstractItemModel *>(&menus)
        : edit == Edit::ChzLogRow                                              ? static_cast<QAbstractItemModel *>(&logs)
                                                                                : &shifts;
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(settle(shifts.update()));
    QVERIFY(settle(menus.update()));
    // Both loads are done by now. The log model is not loaded, because its table starts empty in a
    // new database and the first record lands in row 0.
    const Notices notices(model);

    QFuture<void> written;
    switch (edit) {
    case Edit::NewShift: written = shifts.insert(shift("g2", 2)); break;
    case Edit::ClosedShift: written = shifts.insert(shift("g1", 1, 99)); break;
    // Writes the held row back as it is, so no role differs and no signal is due.
    case Edit::SameShift: written = shifts.insert(shifts.at(0)); break;
    case Edit::NewMenu: written = menus.insert(menu(3, true)); break;
    case Edit::RetiredMenu: written = menus.insert(menu(1, false)); break;
    case Edit::ChzLogRow: written = logs.insert(ChzLog(QStringLiteral("r1"), 1LL, QStringLiteral("010"), {}, {})); break;
    }
    // From the model's own thread the future finishes once the change is shown.
    QVERIFY(settle(written));
    QCOMPARE(notices.counts(), counts);
    // The counts were compared above, so these conditions only pick the signal that has arguments
    // to check. In rowsInserted and rowsRemoved argument 1 is the first row; in dataChanged
    // argument 0 is the top left index and argument 2 the roles.
    if (!notices.inserted.isEmpty())
        QCOMPARE(notices.inserted.first().at(1).toInt(), row);
    if (!notices.removed.isEmpty())
        QCOMPARE(notices.removed.first().at(1).toInt(), row);
    if (!notices.changed.isEmpty()) {
        QCOMPARE(notices.changed.first().at(0).toModelIndex().row(), row);
        QCOMPARE(notices.changed.first().at(2).value<QList<int>>(), roles);
    }
}

void TestModelWrites::writeFinishesWithoutTheModelsThread()
{
    ShiftModel model;
    QVERIFY(settle(model.update()));

    // The main thread blocks without its event loop while a pool thread writes and waits for
    // the write's future, as the peer updater does: the future must not need the main thread.
    QSemaphore written;
    const QFuture<void> writer = QtConcurrent::run([&] {
        model.insert(QList<Shift>{shift("g2", 2), shift("g3", 3)}).waitForFinished();
        written.release();
    });
    // Blocks the main thread without handling events. If the write's future needed that thread,
    // both would wait for each other, and the 60 second limit turns this into a failed test
    // instead of a hang.
    QVERIFY(written.tryAcquire(1, 60000));
    // The table already has g1, g2 and g3 here, although the main thread has not run its event
    // loop since the write began.
    QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM shift").toInt(), 3);
    QVERIFY(settle(writer));
    QTRY_COMPARE(model.rowCount(), 3);
    QCOMPARE(model.at(0).uuid, QStringLiteral("g3"));
}

QTEST_MAIN(TestModelWrites)
#include "tst_modelwrites.moc"

// The life cycle shared by the order list models: how a new list is announced, when loads
// start, how they coalesce and how a failed one ends.
#include "appfixture.h"
#include "entities/hall.h"
#include "entities/order.h"
#include "entities/receiptitem.h"
#include "pages/orderspage/models/abstractviewmodelv2.h"

#include <QAbstractItemModelTester>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Two rows are the same line when their keys match, and have the same content when they are equal.
// A row with a known key and a new value is therefore a change, not a removal and an insert.
struct Row
{
    int value = 0;
    // The row's name across loads; the value's text unless a test names it.
    QString name;

    // A name that was never set is null, so Row{100, {}} has the key "100", while Row{1, "b"} has
    // the key "b".
    QString key() const { return name.isNull() ? QString::number(value) : name; }
    bool operator==(const Row &) const = default;
};

enum { KeyRole = Qt::UserRole };

// Each load waits at a gate the test opens, so the test decides when a load is "under way".
class GatedModel : public AbstractViewModelV2<Row>
{
public:
    explicit GatedModel(const AppEnv *env) : AbstractViewModelV2(env, "TEST", nullptr)
    {
        setEnabled(true);
        watchTables<Order, ReceiptItem>();
    }

    // A load still waiting at the gate would hold its pool thread for good. The permits let it
    // through, and as the load shares ownership of the gate, the semaphore stays alive after the
    // model is gone.
    ~GatedModel() override { gate->release(1000); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return QVariant();
        const Row &row = rows.at(index.row());
        return role == Qt::DisplayRole ? QVariant(row.value) : role == KeyRole ? QVariant(row.key()) : QVariant();
    }

    int started = 0;
    // Read when a load starts, so a new value set while one waits at the gate counts only for the
    // next.
    int nextSize = 3;
    bool failNext = false;
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();

protected:
    // The lambda takes copies and never this, so it can finish after the model is destroyed.
    // failNext is cleared as it is read, so setting it once fails one load. The gate comes before
    // the failure, so a failing load also ends only when the test allows it.
    QFuture<QList<Row>> templateUpdate() override
    {
        ++started;
        const bool fail = std::exchange(failNext, false);
        return QtConcurrent::run([gate = gate, size = nextSize, fail] {
            gate->acquire();
            if (fail)
                throw TextException(QStringLiteral("no such table: order"), QStringLiteral("say \"why\""));
            QList<Row> rows;
            for (int i = 0; i < size; ++i)
                rows.append(Row{i, {}});
            return rows;
        });
    }
};

// The structural and data signals of a model, in order, as short texts.
class SignalLog : public QObject
{
public:
    explicit SignalLog(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int f, int l) { log << QStringLiteral("inserted %1-%2").arg(f).arg(l); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int f, int l) { log << QStringLiteral("removed %1-%2").arg(f).arg(l); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &f, const QModelIndex &l, const QList<int> &roles) {
                    // An empty role list means that every role may have changed. A narrower one
                    // adds " some roles", and then no expected text matches.
                    log << QStringLiteral("changed %1-%2%3")
                               .arg(f.row())
                               .arg(l.row())
                               .arg(roles.isEmpty() ? QString() : QStringLiteral(" some roles"));
                });
        // Qt gives the target as the row before which the block goes, counted before the move.
        // Moving a behind b in "a b" is therefore "moved 0-0 to 2", not to 1.
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int f, int l, const QModelIndex &, int to) {
                    log << QStringLiteral("moved %1-%2 to %3").arg(f).arg(l).arg(to);
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { log << QStringLiteral("reset"); });
    }
    QStringList log;
};

QList<Row> rowsOf(int count)
{
    QList<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.append(Row{100 + i, {}});
    return rows;
}

// Rows written as names, a quote marking a new value: "a b' c".
QList<Row> rowsNamed(const QString &text)
{
    QList<Row> rows;
    // Skipping empty parts makes "" an empty list instead of one nameless row.
    for (QString name : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The number of quotes is the row's value: b gives 0 and b' gives 1, and the key is "b"
        // for both once the quotes are removed.
        const int version = int(name.count(QLatin1Char('\'')));
        name.remove(QLatin1Char('\''));
        rows.append(Row{version, name});
    }
    return rows;
}

// Lets every queued call already posted run (the model schedules its loads that way).
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestViewModelBase : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newListSignals_data();
    void newListSignals();
    void listFromPoolThreadIsAppliedOnMainThread();
    void noticesStartLoads_data();
    void noticesStartLoads();
    void changesDuringLoadCauseExactlyOneMoreLoad_data();
    void changesDuringLoadCauseExactlyOneMoreLoad();
    void switchedOffModelLoadsOnceWhenSwitchedOn();
    void switchedOffDuringLoadStillApplies();
    void failedLoadIsLoggedAndLaterChangesStillLoad();

private:
    AppEnv env;
};

void TestViewModelBase::newListSignals_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("signalsSeen");

    QTest::newRow("filled") << "" << "a b c" << QStringList{"inserted 0-2"};
    QTest::newRow("insert at the top") << "b c" << "a b c" << QStringList{"inserted 0-0"};
    QTest::newRow("insert in the middle") << "a d" << "a b c d" << QStringList{"inserted 1-2"};
    QTest::newRow("insert at the end") << "a b" << "a b c" << QStringList{"inserted 2-2"};
    QTest::newRow("remove at the top") << "a b c" << "b c" << QStringList{"removed 0-0"};
    QTest::newRow("remove in the middle") << "a b c d e" << "a e" << QStringList{"removed 1-3"};
    QTest::newRow("remove one further down") << "a b c d e f g" << "a b c d e g" << QStringList{"removed 5-5"};
    // Rows go from the bottom up, so the numbers of those still to be removed hold.
    QTest::newRow("remove here and there") << "a b c d e" << "b d" << QStringList{"removed 4-4", "removed 2-2", "removed 0-0"};
    QTest::newRow("emptied") << "a b c" << "" << QStringList{"removed 0-2"};
    QTest::newRow("nothing changes") << "a b c" << "a b c" << QStringList{};
    QTest::newRow("empty stays empty") << "" << "" << QStringList{};
    QTest::newRow("values change") << "a b c d" << "a' b c' d'" << QStringList{"changed 0-0", "changed 2-3"};
    QTest::newRow("move to the end") << "a b c d" << "b c d a" << QStringList{"moved 0-0 to 4"};
    QTest::newRow("move to the top") << "a b c d" << "d a b c" << QStringList{"moved 3-3 to 0"};
    QTest::newRow("swap") << "a b" << "b a" << QStringList{"moved 0-0 to 2"};
    // From "a b c d", moving c to the end gives a b d c, then b gives a d c b, then a gives d c b
    // a. The row d itself is never moved.
    QTest::newRow("reverse") << "a b c d" << "d c b a"
                             << QStringList{"moved 2-2 to 4", "moved 1-1 to 4", "moved 0-0 to 4"};
    // Removals come first, then moves, inserts and changes. e and c go, leaving a b d; b moves to
    // the end, then a, giving d b a; f goes in at 0 and g at 3, giving f d b g a; last, b at row 2
    // has its new value announced.
    QTest::newRow("mixed") << "a b c d e" << "f d b' g a"
                           << QStringList{"removed 4-4", "removed 2-2", "moved 1-1 to 3", "moved 0-0 to 3",
                                          "inserted 0-0", "inserted 3-3", "changed 2-2"};
    // Keys a list should not repeat still leave a consistent model.
    QTest::newRow("a repeated key") << "a a b" << "b a a'" << QStringList{"moved 2-2 to 0", "changed 2-2"};
}

// A new list reaches the views row by row as its keys name them, and no row ever reads another
// row's values: a view that keeps a row keeps it on its own key through every signal.
void TestViewModelBase::newListSignals()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, signalsSeen);

    GatedModel model(&env);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.endUpdateModel(rowsNamed(before));

    // A persistent index is carried along as the model moves its rows. Each is kept with the key
    // it had at first, so checkHeld can catch a row that reads another's values even in the middle
    // of an update. Indexes of removed rows turn invalid and are passed over.
    QList<std::pair<QPersistentModelIndex, QString>> held;
    for (int row = 0; row < model.rowCount(); ++row)
        held.append({QPersistentModelIndex(model.index(row, 0)), model.index(row, 0).data(KeyRole).toString()});
    QStringList shifted;
    const auto checkHeld = [&] {
        for (const auto &[index, key] : held) {
            if (index.isValid() && index.data(KeyRole).toString() != key)
                shifted << key + " read " + index.data(KeyRole).toString();
        }
    };
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&model, signal, this, checkHeld);
    connect(&model, &QAbstractItemModel::rowsMoved, this, checkHeld);
    connect(&model, &QAbstractItemModel::dataChanged, this, checkHeld);

    SignalLog log(&model);
    model.endUpdateModel(rowsNamed(after));
    QCOMPARE(log.log, signalsSeen);
    QCOMPARE(shifted, QStringList{});

    const QList<Row> expected = rowsNamed(after);
    QCOMPARE(model.rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        QCOMPARE(model.index(row, 0).data(KeyRole).toString(), expected.at(row).name);
        QCOMPARE(model.index(row, 0).data().toInt(), expected.at(row).value);
    }
    // A flat list: rows have no children.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

void TestViewModelBase::listFromPoolThreadIsAppliedOnMainThread()
{
    GatedModel model(&env);
    QThread *appliedOn = nullptr;
    // Without the direct connection Qt would queue the call to this object's thread, and the
    // answer would be the main thread whatever happened. Direct, it runs where the signal is
    // emitted.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { appliedOn = QThread::currentThread(); },
            Qt::DirectConnection);

    QtConcurrent::run([&model] { model.endUpdateModel(rowsOf(4)); }).waitForFinished();
    // The wait above does not run the event loop, so the list has been handed over but not yet
    // applied.
    QCOMPARE(model.rowCount(), 0);
    QTRY_COMPARE(model.rowCount(), 4);
    QCOMPARE(appliedOn, QThread::currentThread());
}

void TestViewModelBase::noticesStartLoads_data()
{
    QTest::addColumn<QList<TableSet>>("notices");
    QTest::addColumn<int>("loads");

    QTest::newRow("a watched table") << QList<TableSet>{{"order"}} << 1;
    QTest::newRow("an unwatched table") << QList<TableSet>{{"hall"}} << 0;
    QTest::newRow("one watched among others") << QList<TableSet>{{"hall", "table", "receipt_item"}} << 1;
    QTest::newRow("a burst of notices") << QList<TableSet>{{"order"}, {"receipt_item"}, {"order"}, {"hall"}} << 1;
}

void TestViewModelBase::noticesStartLoads()
{
    QFETCH(QList<TableSet>, notices);
    QFETCH(int, loads);

    GatedModel model(&env);
    model.gate->release(100);
    // Announced together from a pool thread, as a cloud sync writing several tables does.
    QtConcurrent::run([this, notices] {
        for (const TableSet &tables : notices)
            QMetaObject::invokeMethod(&env, [this, tables] { Q_EMIT env.tablesChanged(tables); },
                                      Qt::QueuedConnection);
    }).waitForFinished();

    // With no load expected this passes at once, before the notices are delivered. The rounds of
    // settle() deliver them, and started then shows that no load began, not only that none ended.
    QTRY_COMPARE(model.finishedLoads(), loads);
    settle();
    QCOMPARE(model.started, loads);
    QCOMPARE(model.rowCount(), loads > 0 ? 3 : 0);
}

void TestViewModelBase::changesDuringLoadCauseExactlyOneMoreLoad_data()
{
    QTest::addColumn<int>("change");
    // The switch in the test uses the plain numbers 0, 1 and 2, so the order here must stay in
    // step with its cases.
    enum { Notices, ExplicitRequests, SwitchOffOnWithNotice };
    QTest::newRow("notices from pool threads") << int(Notices);
    QTest::newRow("change requests") << int(ExplicitRequests);
    QTest::newRow("a notice while off, then switched on") << int(SwitchOffOnWithNotice);
}

void TestViewModelBase::changesDuringLoadCauseExactlyOneMoreLoad()
{
    QFETCH(int, change);

    GatedModel model(&env);
    model.requestUpdate();
    QTRY_COMPARE(model.started, 1);
    QVERIFY(model.updating());

    switch (change) {
    case 0:
        notifyFromPool<Order>(env);
        notifyFromPool<ReceiptItem, Hall>(env);
        notifyFromPool<Order>(env);
        break;
    case 1:
        model.requestUpdate();
        model.requestUpdate();
        break;
    case 2:
        // Switched off, the model only notes the change as dirty. Switching on finds the first
        // load still at the gate, so the missed change must wait for it like any other.
        settle();
        model.setEnabled(false);
        notifyFromPool<Order>(env);
        settle();
        QVERIFY(model.dirty());
        model.setEnabled(true);
        break;
    }
    settle();
    QCOMPARE(model.started, 1); // nothing starts beside the running load

    // This load was started before the changes: its list alone must not be the last word.
    model.nextSize = 5;
    // One permit lets just the running load through. It took its size of 3 before nextSize became
    // 5, so 3 rows followed by 5 tell the old list from the new. The second load then stops at the
    // gate until its own permit comes.
    model.gate->release();
    QTRY_COMPARE(model.finishedLoads(), 1);
    QCOMPARE(model.rowCount(), 3);
    QTRY_COMPARE(model.started, 2);

    model.gate->release();
    QTRY_COMPARE(model.finishedLoads(), 2);
    QCOMPARE(model.rowCount(), 5);
    settle();
    QCOMPARE(model.started, 2);
    QVERIFY(!model.dirty());
}

void TestViewModelBase::switchedOffModelLoadsOnceWhenSwitchedOn()
{
    GatedModel model(&env);
    model.gate->release(100);
    model.setEnabled(false);
    notifyFromPool<Order>(env);
    notifyFromPool<ReceiptItem>(env);
    // An explicit request is held back by the switch just as the notices are, and all three
    // together make one load later.
    model.requestUpdate();
    settle();
    QCOMPARE(model.started, 0);
    QVERIFY(model.dirty());

    model.setEnabled(true);
    QTRY_COMPARE(model.finishedLoads(), 1);
    QCOMPARE(model.rowCount(), 3);

    // Switching a clean model on loads nothing.
    model.setEnabled(false);
    model.setEnabled(true);
    settle();
    QCOMPARE(model.started, 1);
}

void TestViewModelBase::switchedOffDuringLoadStillApplies()
{
    GatedModel model(&env);
    model.requestUpdate();
    QTRY_COMPARE(model.started, 1);
    model.setEnabled(false);
    // Switching off holds back new loads only. The load already running is let finish and its list
    // is applied, and as no change came in meanwhile, nothing is left to catch up on.
    model.gate->release();
    QTRY_COMPARE(model.finishedLoads(), 1);
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(!model.dirty());
}

void TestViewModelBase::failedLoadIsLoggedAndLaterChangesStillLoad()
{
    GatedModel model(&env);
    model.gate->release(100);
    // Two rows from before, a number no load here gives, so that the failed load can be seen to
    // leave them in place and the next good one to bring 3.
    model.endUpdateModel(rowsOf(2));

    model.failNext = true;
    // The texts are quoted, with the quote inside the description escaped.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(
                                           R"([VMODEL][TEST] op=load status=error msg=\"no such table: order\")")
                                           + R"( desc=\\"say \\\\\\"why)"));
    notifyFromPool<Order>(env);
    QTRY_COMPARE(model.finishedLoads(), 1);
    QCOMPARE(model.rowCount(), 2);
    QVERIFY(!model.updating());

    notifyFromPool<Order>(env);
    QTRY_COMPARE(model.finishedLoads(), 2);
    QCOMPARE(model.rowCount(), 3);
}

QTEST_MAIN(TestViewModelBase)
#include "tst_viewmodelbase.moc"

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

struct Row
{
    int value = 0;
};

// Each load waits at a gate the test opens, so the test decides when a load is "under way".
class GatedModel : public AbstractViewModelV2<Row>
{
public:
    explicit GatedModel(const AppEnv *env) : AbstractViewModelV2(env, "TEST", nullptr)
    {
        setEnabled(true);
        watchTables<Order, ReceiptItem>();
    }

    ~GatedModel() override { gate->release(1000); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size() || role != Qt::DisplayRole)
            return QVariant();
        return rows.at(index.row()).value;
    }

    int started = 0;
    int nextSize = 3;
    bool failNext = false;
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();

protected:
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
                rows.append(Row{i});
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
                    log << QStringLiteral("changed %1-%2%3")
                               .arg(f.row())
                               .arg(l.row())
                               .arg(roles.isEmpty() ? QString() : QStringLiteral(" some roles"));
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { log << QStringLiteral("reset"); });
    }
    QStringList log;
};

QList<Row> rowsOf(int count)
{
    QList<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.append(Row{100 + i});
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
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<QStringList>("signalsSeen");

    QTest::newRow("0 to 5") << 0 << 5 << QStringList{"inserted 0-4"};
    QTest::newRow("2 to 5") << 2 << 5 << QStringList{"inserted 0-2", "changed 3-4"};
    QTest::newRow("5 to 2") << 5 << 2 << QStringList{"removed 0-2", "changed 0-1"};
    QTest::newRow("5 to 0") << 5 << 0 << QStringList{"removed 0-4"};
    QTest::newRow("0 to 0") << 0 << 0 << QStringList{};
    QTest::newRow("3 to 3") << 3 << 3 << QStringList{"changed 0-2"};
}

void TestViewModelBase::newListSignals()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(QStringList, signalsSeen);

    GatedModel model(&env);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.endUpdateModel(rowsOf(before));

    // An index a view took before the list shrank reads nothing once its row is gone.
    const QModelIndex stale = before > 0 ? model.index(before - 1, 0) : QModelIndex();

    SignalLog log(&model);
    model.endUpdateModel(rowsOf(after));
    QCOMPARE(log.log, signalsSeen);
    QCOMPARE(model.rowCount(), after);
    if (after > 0)
        QCOMPARE(model.index(after - 1, 0).data().toInt(), 100 + after - 1);
    // A flat list: rows have no children, past the end there is nothing.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.data(stale, Qt::DisplayRole).isValid(), before > 0 && before <= after);
}

void TestViewModelBase::listFromPoolThreadIsAppliedOnMainThread()
{
    GatedModel model(&env);
    QThread *appliedOn = nullptr;
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&] { appliedOn = QThread::currentThread(); },
            Qt::DirectConnection);

    QtConcurrent::run([&model] { model.endUpdateModel(rowsOf(4)); }).waitForFinished();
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

    QTRY_COMPARE(model.finishedLoads(), loads);
    settle();
    QCOMPARE(model.started, loads);
    QCOMPARE(model.rowCount(), loads > 0 ? 3 : 0);
}

void TestViewModelBase::changesDuringLoadCauseExactlyOneMoreLoad_data()
{
    QTest::addColumn<int>("change");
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
    model.gate->release();
    QTRY_COMPARE(model.finishedLoads(), 1);
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(!model.dirty());
}

void TestViewModelBase::failedLoadIsLoggedAndLaterChangesStillLoad()
{
    GatedModel model(&env);
    model.gate->release(100);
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

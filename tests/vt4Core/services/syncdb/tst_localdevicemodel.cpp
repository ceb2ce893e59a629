/*
 * Checks a list model of local devices through what a view would see of it: row texts read by
 * role, and the signals for rows inserted, changed and removed. Helpers build a device from a few
 * values and flatten the model into strings, so that a test can compare all rows and their order
 * at once. In the insert and remove tests a table function supplies the cases and its partner runs
 * each on a fresh model, so no rows carry over. The last test needs no model: it fills a device
 * from JSON and checks its fields.
 */
#include "services/syncdb/localdevicemodel.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// An empty `name` is replaced by the uuid, so device("b", "terminal") reads back as
// "b/terminal/b". A case about the name has to pass one.
LocalDevice device(const QString &uuid, const QString &type, const QString &name = QString(), bool master = false,
                   qint64 heartbeat = 0)
{
    LocalDevice d;
    d.uuid = uuid;
    d.type = type;
    d.name = name.isEmpty() ? uuid : name;
    d.is_master = master;
    d.lastHeartbeat = heartbeat;
    return d;
}

// "uuid/type/name" of every row, in order.
QStringList rows(const LocalDeviceModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex i = model.index(r);
        out << QStringLiteral("%1/%2/%3").arg(i.data(LocalDeviceModel::UuidRole).toString(),
                                              i.data(LocalDeviceModel::TypeRole).toString(),
                                              i.data(LocalDeviceModel::NameRole).toString());
    }
    return out;
}

// Lets a test forge an index for a row the model does not hold, as a stale view might.
struct ForgingModel : LocalDeviceModel {
    using LocalDeviceModel::createIndex;
};

} // namespace

class TestLocalDeviceModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void insert_data();
    void insert();
    void refreshKeepsPositionAndTakesEveryField();
    void remove_data();
    void remove();
    void roles();
    void deviceFromJson_data();
    void deviceFromJson();
};

// A row is identified by uuid and type together, so `insertSignals` is the number of distinct
// pairs, not of devices inserted: "a/terminal" given twice makes one row and one signal, and the
// later name stays.
void TestLocalDeviceModel::insert_data()
{
    QTest::addColumn<QList<LocalDevice>>("inserted");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("insertSignals");

    QTest::newRow("two devices in order of arrival")
        << QList<LocalDevice>{device("b", "terminal"), device("a", "terminal")}
        << QStringList{"b/terminal/b", "a/terminal/a"} << 2;
    QTest::newRow("same device twice is one row")
        << QList<LocalDevice>{device("a", "terminal", "Bar"), device("a", "terminal", "Kitchen")}
        << QStringList{"a/terminal/Kitchen"} << 1;
    QTest::newRow("same uuid, another type is another row")
        << QList<LocalDevice>{device("a", "terminal"), device("a", "waiter")}
        << QStringList{"a/terminal/a", "a/waiter/a"} << 2;
    QTest::newRow("uuid and type compared exactly")
        << QList<LocalDevice>{device("a", "terminal"), device("A", "terminal"), device("a", "Terminal")}
        << QStringList{"a/terminal/a", "A/terminal/A", "a/Terminal/a"} << 3;
    // The names are given here because the helper would otherwise fall back to the empty uuid, and
    // the two devices could not be told apart.
    QTest::newRow("empty uuid and type still match each other")
        << QList<LocalDevice>{device("", "", "x"), device("", "", "y")} << QStringList{"//y"} << 1;
}

void TestLocalDeviceModel::insert()
{
    QFETCH(QList<LocalDevice>, inserted);
    QFETCH(QStringList, expected);
    QFETCH(int, insertSignals);

    LocalDeviceModel model;
    // Rechecks the model's consistency whenever it signals a change and reports a breach as a test
    // failure. Declared after the model, it is destroyed before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy added(&model, &QAbstractItemModel::rowsInserted);
    for (const LocalDevice &d : inserted)
        model.insert(d);
    QCOMPARE(rows(model), expected);
    QCOMPARE(added.count(), insertSignals);
}

void TestLocalDeviceModel::refreshKeepsPositionAndTakesEveryField()
{
    LocalDeviceModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.insert(device("a", "terminal", "A1", true, 100));
    model.insert(device("b", "terminal", "B1", false, 100));
    // The spies start after the two setup inserts, so they count only what the refresh below
    // emits.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy added(&model, &QAbstractItemModel::rowsInserted);

    model.insert(device("b", "terminal", "B2", true, 250));
    QCOMPARE(added.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1));
    // An empty role list in dataChanged tells views that any role may have changed, which fits a
    // refresh that replaces name, master flag and heartbeat together.
    QVERIFY(changed.at(0).at(2).value<QList<int>>().isEmpty());

    const QModelIndex b = model.index(1);
    QCOMPARE(b.data(LocalDeviceModel::NameRole).toString(), QStringLiteral("B2"));
    QCOMPARE(b.data(LocalDeviceModel::IsMasterRole).toBool(), true);
    QCOMPARE(b.data(LocalDeviceModel::LastHeartbeatRole).toLongLong(), 250);
    QCOMPARE(model.index(0).data(LocalDeviceModel::NameRole).toString(), QStringLiteral("A1"));
}

// Removal goes by uuid alone, though rows are told apart by uuid and type. With "b" held at rows 1
// and 2, one call takes row 1 and leaves "b/waiter/b".
void TestLocalDeviceModel::remove_data()
{
    QTest::addColumn<QList<LocalDevice>>("held");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("removedRow"); // -1: nothing removed

    const QList<LocalDevice> three{device("a", "terminal"), device("b", "terminal"), device("b", "waiter")};
    QTest::newRow("first of two rows with the uuid") << three << "b" << QStringList{"a/terminal/a", "b/waiter/b"} << 1;
    QTest::newRow("single row") << three << "a" << QStringList{"b/terminal/b", "b/waiter/b"} << 0;
    QTest::newRow("unknown uuid") << three << "c" << QStringList{"a/terminal/a", "b/terminal/b", "b/waiter/b"} << -1;
    QTest::newRow("empty model") << QList<LocalDevice>{} << "a" << QStringList{} << -1;
}

void TestLocalDeviceModel::remove()
{
    QFETCH(QList<LocalDevice>, held);
    QFETCH(QString, uuid);
    QFETCH(QStringList, expected);
    QFETCH(int, removedRow);

    LocalDeviceModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const LocalDevice &d : held)
        model.insert(d);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.remove(uuid);
    QCOMPARE(rows(model), expected);
    // Neither count can be negative, so a zero sum means both are zero: a removal may not show up
    // as a reset or as a data change.
    QCOMPARE(changed.count() + reset.count(), 0);
    if (removedRow < 0) {
        QCOMPARE(removed.count(), 0);
    } else {
        QCOMPARE(removed.count(), 1);
        // Arguments 1 and 2 of rowsRemoved are the first and last row removed; both equal to
        // `removedRow` means exactly one row went.
        QCOMPARE(removed.at(0).at(1).toInt(), removedRow);
        QCOMPARE(removed.at(0).at(2).toInt(), removedRow);
    }
}

// Role numbers are written out instead of taken from the enum, so that renumbering the roles fails
// here. They start at 257, one past Qt::UserRole.
void TestLocalDeviceModel::roles()
{
    ForgingModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QHash<int, QByteArray> names{{257, "name"}, {258, "uuid"}, {259, "type"}, {260, "isMaster"}, {261, "lastHeartbeat"}};
    QCOMPARE(model.roleNames(), names);

    // The heartbeat does not fit in 32 bits, so a narrowing to int on the way through data() would
    // show.
    model.insert(device("u1", "terminal", "Bar", true, 1700000000123));
    const QModelIndex i = model.index(0);
    QCOMPARE(i.data(257), QVariant(QStringLiteral("Bar")));
    QCOMPARE(i.data(258), QVariant(QStringLiteral("u1")));
    QCOMPARE(i.data(259), QVariant(QStringLiteral("terminal")));
    QCOMPARE(i.data(260), QVariant(true));
    QCOMPARE(i.data(261), QVariant(qint64(1700000000123)));

    // 256 and 262 lie just outside the roles on either side.
    QVERIFY(!i.data(256).isValid());
    QVERIFY(!i.data(262).isValid());
    QVERIFY(!i.data(Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.createIndex(1, 0), 257).isValid()); // row == count
    QVERIFY(!model.data(model.createIndex(-1, 0), 257).isValid());
}

void TestLocalDeviceModel::deviceFromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("master");

    QTest::newRow("heartbeat") << QByteArray(R"({"from":"pk-u1","type":"terminal","uuid":"u1","name":"Bar","is_master":true})")
                               << "Bar" << "u1" << "terminal" << true;
    QTest::newRow("keys missing") << QByteArray("{}") << "" << "" << "" << false;
    // A value of the wrong type counts as absent and is not converted: the number 5 gives an empty
    // name, the string "true" gives false.
    QTest::newRow("wrong JSON types") << QByteArray(R"({"name":5,"uuid":["u"],"type":null,"is_master":"true"})")
                                      << "" << "" << "" << false;
    QTest::newRow("master as number") << QByteArray(R"({"uuid":"u2","is_master":1})") << "" << "u2" << "" << false;
}

void TestLocalDeviceModel::deviceFromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(QString, uuid);
    QFETCH(QString, type);
    QFETCH(bool, master);

    // Every field starts with a value no case expects, so a key that is missing must clear its
    // field rather than leave the old one.
    LocalDevice d = device("old", "old", "old", true, 1);
    // The heartbeat is the clock's time in seconds when fromJson runs, not a value from the JSON.
    // Reading the clock before and after allows for a second ticking over in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    d.fromJson(QJsonDocument::fromJson(json).object());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(d.name, name);
    QCOMPARE(d.uuid, uuid);
    QCOMPARE(d.type, type);
    QCOMPARE(d.is_master, master);
    QVERIFY(d.lastHeartbeat >= before && d.lastHeartbeat <= after);
}

QTEST_GUILESS_MAIN(TestLocalDeviceModel)
#include "tst_localdevicemodel.moc"

// What particular list models do with their records: finding users by PIN, the category
// tree, storing menu items, shifts and marking-check rows, the discount views and their
// schedules, the promotional images and the payment objects.

#include "modeltestsupport.h"

#include "appenv.h"
#include "models/chzlogmodel.h"
#include "models/discountmodel.h"
#include "models/discountviewmodel.h"
#include "models/kktpaymentobjectmodel.h"
#include "models/menucategoriesmodel.h"
#include "models/menumodel.h"
#include "models/promoimagemodel.h"
#include "models/shiftmodel.h"
#include "models/usermodel.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ModelTest;

namespace {

// Both a failed statement and an empty result come back as the text "no row", which is not a null
// QVariant. An isNull() check on the result therefore fails when the row is absent and passes only
// for a stored NULL.
QVariant scalar(const TempDatabase &db, const QString &sql)
{
    QSqlQuery q(db.db());
    return q.exec(sql) && q.next() ? q.value(0) : QVariant(QStringLiteral("no row"));
}

// Runs `work` on a pool thread (as the flows do) while the main thread spins its loop.
template <typename Work>
auto onPool(Work work) -> decltype(work())
{
    // If `work` returns a future itself, as the insert() lambdas do, this one finishes as soon as
    // insert() has returned. The caller still has to settle the inner future before looking at its
    // outcome.
    auto future = QtConcurrent::run(std::move(work));
    // There is no value to return without a finished future, so a timeout of 30 seconds ends the
    // whole test program instead of failing one test.
    if (!waitForFuture(future, 30000))
        qFatal("pool work did not finish");
    // result() also rethrows an exception that `work` let escape on the pool thread, so it
    // surfaces in the calling test.
    return future.result();
}

// Whether the future failed with a DBException.
bool failedWithDb(QFuture<void> future)
{
    try {
        // waitForFinished() rethrows the exception stored in the future, which is how the failure
        // is recognised. It blocks the calling thread without running its event loop, so the tests
        // settle the future first. An exception of another type passes through to the caller.
        future.waitForFinished();
    } catch (const DBException &) {
        return true;
    }
    return false;
}

// Derives the texts and the price from the id, so a row can be recognised by any of them: id 9
// gives "m9", "Item 9" and a price of 900. The record is active and not deleted unless the test
// changes it, and fields not set here keep the defaults of Menu.
Menu menuRecord(int id, int position)
{
    Menu menu;
    menu.id = id;
    menu.uuid = QStringLiteral("m%1").arg(id);
    menu.name = QStringLiteral("Item %1").arg(id);
    menu.price = 100 * id;
    menu.is_active = true;
    menu.sort_position = position;
    menu.created_at = 1;
    menu.updated_at = 1;
    return menu;
}

// Leaves closed_at and the id unset. shiftInsert() relies on the former when it expects NULL in
// the closed_at column of a shift built here.
Shift shiftRecord(const QString &uuid, const QString &type, int number)
{
    Shift shift;
    shift.uuid = uuid;
    shift.type = type;
    shift.number = number;
    shift.created_at = 100;
    shift.updated_at = 100;
    return shift;
}

// Collects the ids in row order, so one comparison checks which items are held, their order and
// that none is held twice.
QStringList menuIds(const MenuModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(QString::number(model.at(row).id));
    return ids;
}

// Goes by uuid because shifts built by shiftRecord() carry no id of their own. As with menuIds(),
// the row order is part of what gets compared.
QStringList shiftUuids(const ShiftModel &model)
{
    QStringList uuids;
    for (int row = 0; row < model.rowCount(); ++row)
        uuids.append(model.at(row).uuid);
    return uuids;
}

} // namespace

// Each test writes its rows with plain SQL through m_db, lets a model load them with update() and
// compares the model's rows and lookups with the table. The models are not handed a connection,
// yet they read what m_db holds, so the database and its schema must exist before a model is
// updated. Writes made through a model are checked twice: in the list as it stands right after,
// and again after a reload.
class TstListModelRecords : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees what an earlier one wrote. A failed check here makes Qt Test skip the test body.
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(createSchema(*m_db));
    }

    // Drops the database after each run, also a failed one. Without it the old database would live
    // until the assignment in init(), which builds the new one first, so two would exist for a
    // moment.
    void cleanup() { m_db.reset(); }

    // ---- users ------------------------------------------------------------------------

    void pinLogin_data()
    {
        QTest::addColumn<QString>("pin");
        // The expected user id. 0 stands for no match, being the id of the record byPinCode()
        // hands back when it finds nobody.
        QTest::addColumn<int>("user");
        QTest::newRow("active, live") << "1111" << 1;
        QTest::newRow("inactive") << "2222" << 0;
        QTest::newRow("soft-deleted") << "3333" << 0;
        QTest::newRow("empty PIN matches nobody") << "" << 0;
        QTest::newRow("duplicate: the first in the list") << "5555" << 5;
        QTest::newRow("without the stored trailing blank") << "7777" << 0;
        QTest::newRow("with the stored trailing blank") << "7777 " << 7;
        QTest::newRow("unknown") << "0000" << 0;
    }

    void pinLogin()
    {
        // All eight users are present for every data row. Dan has an empty PIN and Fiscal a NULL
        // one, so the empty input does have stored counterparts and must still match nobody. Eve
        // and Fay share 5555, and Eve, listed first, wins.
        QFETCH(QString, pin);
        QFETCH(int, user);
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO user_general (id, firstname, pin, is_active, deleted_at) VALUES"
            " (1, 'Ann', '1111', 1, NULL), (2, 'Bob', '2222', 0, NULL), (3, 'Cid', '3333', 1, 9),"
            " (4, 'Dan', '', 1, NULL), (5, 'Eve', '5555', 1, NULL), (6, 'Fay', '5555', 1, NULL),"
            " (7, 'Gus', '7777 ', 1, NULL), (8, 'Fiscal', NULL, 1, NULL)")}));
        LogCapture log;
        UserModel model;
        QVERIFY(settle(model.update()));
        QCOMPARE(model.byPinCode(pin).id, user);
    }

    // Every user is held, so the register's fiscal user without a PIN is found by id; the PIN
    // reaches neither a role nor a log line, also when the table is gone.
    void usersWithoutPinAndNoPinInLogs()
    {
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO user_general (id, firstname, pin, is_active) VALUES"
                                              " (1, 'Ann', '4821', 1), (8, 'Fiscal', NULL, 1)")}));
        LogCapture log;
        UserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(settle(model.update()));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.byId(8).firstname, QStringLiteral("Fiscal"));
        QCOMPARE(model.byPinCode(QStringLiteral("4821")).id, 1);
        // The role name stays registered, as the next check shows, but data() gives an invalid
        // value for it, so a view that asks for the PIN gets nothing.
        QVERIFY(!model.index(0, 0).data(UserModel::PinRole).isValid());
        QCOMPARE(model.roleNames().value(UserModel::PinRole), QByteArray("pinRole"));

        // With the table gone both calls below run into a database error. settle() still returns
        // true for them, since it tells that the future has finished and not that it succeeded.
        QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE user_general")}));
        QVERIFY(settle(model.update()));
        QVERIFY(settle(model.removeOldEntity()));
        const QList<LogCapture::Line> lines = LogCapture::take();
        // The failed update and the failed removal leave two lines in total. The count matters
        // because the loop below would pass without checking anything if no line had been
        // captured.
        QCOMPARE(lines.size(), 2);
        for (const LogCapture::Line &line : lines)
            QVERIFY2(!line.text.contains(QLatin1String("4821")), qPrintable(line.text));
        // A failed reload keeps the list from the last good one, so users can still log in by PIN.
        QCOMPARE(model.byPinCode(QStringLiteral("4821")).id, 1);
    }

    // ---- categories -------------------------------------------------------------------

    void categories_data()
    {
        QTest::addColumn<bool>("migrated");
        QTest::newRow("fresh schema, TEXT positions") << false;
        QTest::newRow("migrated schema, INTEGER positions") << true;
    }

    // Which categories are listed, in numeric position order, and what lies under them.
    void categories()
    {
        QFETCH(bool, migrated);
        if (migrated) {
            // Swaps the TEXT column for an INTEGER one before any row is written. In the TEXT
            // column the positions 2, 10 and 100 would sort as "10", "100", "2", so the expected
            // order holds for both schemas only if the model compares them as numbers.
            QVERIFY(m_db->execAll({QStringLiteral("ALTER TABLE menu_category DROP COLUMN sort_position"),
                                   QStringLiteral("ALTER TABLE menu_category ADD COLUMN sort_position INTEGER")}));
        }
        // root 1 > child 2 > grandchild 3 (listed before its parent); 4 and 5 name each other;
        // 6 lives under the soft-deleted 7; 8 holds only soft-deleted items; 9 only a deleted
        // child; 10 is empty; 11 holds no items but the live (and empty) child 12.
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO menu_category (id, uuid, parent_id, name, sort_position, deleted_at) VALUES"
                           " (1, 'c1', NULL, 'Root', 2, NULL), (2, 'c2', 1, 'Child', 100, NULL),"
                           " (3, 'c3', 2, 'Grandchild', 10, NULL), (4, 'c4', 5, 'Loop A', 30, NULL),"
                           " (5, 'c5', 4, 'Loop B', 20, NULL), (6, 'c6', 7, 'Orphan', 9, NULL),"
                           " (7, 'c7', NULL, 'Deleted parent', 1, 5), (8, 'c8', NULL, 'Sold out', 3, NULL),"
                           " (9, 'c9', NULL, 'Lost child', 4, NULL), (13, 'c13', 9, 'Gone', 5, 7),"
                           " (10, 'c10', NULL, 'Empty', 6, NULL), (11, 'c11', NULL, 'Holder', 7, NULL),"
                           " (12, 'c12', 11, 'Empty child', 8, NULL)"),
            QStringLiteral("INSERT INTO menu (id, uuid, category_id, name, price, is_bulk, is_active, is_free_price,"
                           " sort_position, created_at, updated_at, deleted_at) VALUES"
                           " (1, 'm1', 1, 'a', 1, 0, 1, 0, 1, 1, 1, NULL), (2, 'm2', 2, 'b', 1, 0, 1, 0, 1, 1, 1, NULL),"
                           " (3, 'm3', 3, 'c', 1, 0, 1, 0, 1, 1, 1, NULL), (4, 'm4', 4, 'd', 1, 0, 1, 0, 1, 1, 1, NULL),"
                           " (5, 'm5', 5, 'e', 1, 0, 1, 0, 1, 1, 1, NULL), (6, 'm6', 6, 'f', 1, 0, 1, 0, 1, 1, 1, NULL),"
                           " (7, 'm7', 8, 'g', 1, 0, 1, 0, 1, 1, 1, 9)"),
        }));
        MenuCategoriesModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(settle(model.update()));

        QList<int> ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(model.at(row).id);
        // By position: 1 at 2, 8 at 3, 11 at 7, 6 at 9, 3 at 10, 5 at 20, 4 at 30 and 2 at 100.
        // Soft-deleted items are enough to keep 8 listed, and a live child is enough for 11. Left
        // out are the deleted 7 and 13, and 9, 10 and 12, which have neither an item nor a live
        // child.
        QCOMPARE(ids, (QList<int>{1, 8, 11, 6, 3, 5, 4, 2}));
        QCOMPARE(model.at(0).sort_position, 2);

        // The ids reach down through all levels: 3 is a child of 2 and so also lies under 1. The
        // category asked for is not part of its own result.
        QCOMPARE(model.childIds(1), (QList<int>{2, 3}));
        QCOMPARE(model.childIds(2), (QList<int>{3}));
        // Categories 4 and 5 name each other as parent. The walk must stop when it comes back to
        // its start, so each yields just the other one.
        QCOMPARE(model.childIds(4), (QList<int>{5}));
        QCOMPARE(model.childIds(5), (QList<int>{4}));
        // 7 is deleted and not in the list, yet 6 still names it as parent, so the lookup works
        // from the children's parent ids and does not need the parent to be held.
        QCOMPARE(model.childIds(7), (QList<int>{6}));
        QCOMPARE(model.childIds(3), QList<int>());
        // 0 stands for the top level, where parent_id is NULL. The roots come first and then level
        // by level what lies under them: 1, 8, 11, then 2, then 3. 4 and 5 cannot be reached from
        // a root, and neither can 6, whose parent is not listed. 12 lies under 11 but is itself
        // not listed.
        QCOMPARE(model.childIds(0), (QList<int>{1, 8, 11, 2, 3}));
        QCOMPARE(model.parentIdById(6), 7);
        QVERIFY(!model.byId(7).isValid());
        QList<int> top;
        for (const MenuCategories &category : model.byParentId(0))
            top.append(category.id);
        QCOMPARE(top, (QList<int>{1, 8, 11}));
    }

    // ---- menu inserts -----------------------------------------------------------------

    void menuInsert_data()
    {
        QTest::addColumn<bool>("fromPool");
        QTest::newRow("from a flow's pool thread") << true;
        QTest::newRow("from the main thread") << false;
    }

    // New rows are appended, held rows replaced in place, inactive or soft-deleted rows
    // removed (and never appended) yet written; row by row, never a reset.
    void menuInsert()
    {
        QFETCH(bool, fromPool);
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at,"
            " updated_at) VALUES (1, 'm1', 'a', 1, 0, 1, 0, 1, 1, 1), (2, 'm2', 'b', 1, 0, 1, 0, 2, 1, 1),"
            " (3, 'm3', 'c', 1, 0, 1, 0, 3, 1, 1)")}));
        MenuModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(settle(model.update()));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        auto insert = [&](const Menu &menu) {
            // On the pool path onPool() returns once insert() has handed over its future, so both
            // paths end with the same kind of future to settle.
            QFuture<void> f = fromPool ? onPool([&model, menu] { return model.insert(menu); }) : model.insert(menu);
            // A future that holds an exception counts as cancelled, so this is true only for a
            // write that succeeded. The order matters, as the state is final only once the future
            // has settled.
            const bool done = settle(f) && !f.isCanceled();
            QCoreApplication::sendPostedEvents(); // the change a pool write queued after its commit
            return done;
        };

        // Position 0 would put this item first in sort order, yet the insert adds it at the end.
        // Only the reload at the end of the test moves it to the front.
        Menu fresh = menuRecord(9, 0);
        QVERIFY(insert(fresh));
        QCOMPARE(menuIds(model), (QStringList{"1", "2", "3", "9"}));
        QCOMPARE(model.byId(9).uuid, QStringLiteral("m9"));

        Menu changed = model.byId(2);
        changed.is_favorite = true;
        changed.favorite_by = 4;
        // The apostrophe, the "%1" and the non-ASCII quotes would be changed or break the
        // statement if the text were pasted into the SQL, so the check on the stored comment below
        // shows that it arrives as a plain value.
        changed.stopped_comment = QStringLiteral("it's %1 «стоп»");
        QVERIFY(insert(changed));
        QCOMPARE(menuIds(model), (QStringList{"1", "2", "3", "9"}));
        QCOMPARE(model.at(1).favorite_by, 4);

        Menu inactive = model.byId(1);
        inactive.is_active = false;
        QVERIFY(insert(inactive));
        QCOMPARE(menuIds(model), (QStringList{"2", "3", "9"}));
        QVERIFY(!model.byId(1).isValid());
        // Removing the first row moves the others up by one. The lookups by id must follow, or
        // they would give a neighbour's record or none.
        QCOMPARE(model.byId(9).id, 9);
        QCOMPARE(model.byId(3).id, 3);

        Menu deletedNew = menuRecord(10, 5);
        deletedNew.deleted_at = 77;
        QVERIFY(insert(deletedNew));
        QCOMPARE(menuIds(model), (QStringList{"2", "3", "9"}));

        QCOMPARE(resets.count(), 0);
        QCOMPARE(scalar(*m_db, QStringLiteral("SELECT is_active FROM menu WHERE id = 1")).toInt(), 0);
        QCOMPARE(scalar(*m_db, QStringLiteral("SELECT deleted_at FROM menu WHERE id = 10")).toInt(), 77);
        QCOMPARE(scalar(*m_db, QStringLiteral("SELECT stopped_comment FROM menu WHERE id = 2")).toString(),
                 QStringLiteral("it's %1 «стоп»"));
        // The three rows from the start plus 9 and 10. The items that left the list, or were not
        // admitted to it, are still in the table.
        QCOMPARE(scalar(*m_db, QStringLiteral("SELECT count(*) FROM menu")).toInt(), 5);

        // The table and the list agree after a reload (in sort order again).
        QVERIFY(settle(model.update()));
        // By position 9 is at 0, 2 at 2 and 3 at 3. The inactive 1 and the deleted 10 are filtered
        // out by the load just as the inserts did.
        QCOMPARE(menuIds(model), (QStringList{"9", "2", "3"}));
    }

    // A write the database refuses changes neither the list nor the views, logs one op=save
    // line and fails the future; a flow's rollback after a good write leaves the table and
    // the list as they were.
    void menuInsertRefusedOrRolledBack()
    {
        // The trigger refuses id 66 alone, so the later write of id 5 succeeds and what undoes it
        // is the rollback, not the trigger.
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at,"
            " updated_at) VALUES (1, 'm1', 'a', 1, 0, 1, 0, 1, 1, 1)"),
                               QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON menu WHEN NEW.id = 66"
                                              " BEGIN SELECT RAISE(ABORT, 'refused \"66\"'); END")}));
        MenuModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(settle(model.update()));
        LogCapture log;
        // This signal comes at the start of a reset, so a reset that was merely begun would be
        // counted too.
        QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);

        const QFuture<void> refused = onPool([&model] { return model.insert(menuRecord(66, 1)); });
        QVERIFY(settle(refused));
        QVERIFY(failedWithDb(refused));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(menuIds(model), QStringList{"1"});
        const QList<LogCapture::Line> lines = LogCapture::take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().text.startsWith(QLatin1String("[MODEL][MENU] op=save status=error msg=\"")),
                 qPrintable(lines.first().text));
        // The quotes inside the database's message are escaped in the log, so that they do not end
        // the quoted msg value early.
        QVERIFY(lines.first().text.contains(QLatin1String("refused \\\"66\\\"")));

        // A flow writes inside its transaction, waits for the insert and then rolls back.
        const bool written = onPool([&model] {
            // The transaction is opened on the pool thread, and the insert is called from that
            // same thread so that it takes part in it. The insert's future finishes before the
            // transaction ends, otherwise the wait below would not return.
            SqlTransaction transaction;
            QFuture<void> f = model.insert(menuRecord(5, 9));
            f.waitForFinished();
            transaction.rollback();
            // The outcome goes back to the main thread for checking, since QVERIFY leaves its
            // function with a plain return and so does not fit into a lambda that returns bool.
            return f.isFinished() && !f.isCanceled();
        });
        QVERIFY(written);
        // Delivers a list change the pool thread might have queued. Without this the list could
        // look untouched merely because the change had not arrived yet.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(scalar(*m_db, QStringLiteral("SELECT count(*) FROM menu")).toInt(), 1);
        QCOMPARE(menuIds(model), QStringList{"1"});
        QVERIFY(settle(model.update()));
        QCOMPARE(menuIds(model), QStringList{"1"});
    }

    // ---- shift inserts ----------------------------------------------------------------

    void shiftInsert()
    {
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO shift (id, uuid, type, number, user_id, created_at, closed_at) VALUES"
            " (1, 'g1', 'general', 1, NULL, 10, 20), (2, 'p1', 'personal', 4, 5, 11, NULL)")}));
        ShiftModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(settle(model.update()));
        // A load puts the highest number first: p1 has number 4, g1 has number 1.
        QCOMPARE(shiftUuids(model), (QStringList{"p1", "g1"}));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        // A new general shift goes to row 0 whatever its number, and is the last general one.
        const QFuture<void> opened = onPool([&model] { return model.insert(shiftRecord("g2", "general", 2)); });
        QVERIFY(settle(opened));
        QCoreApplication::sendPostedEvents(); // the change the pool write queued after its commit
        QCOMPARE(shiftUuids(model), (QStringList{"g2", "p1", "g1"}));
        QCOMPARE(model.lastGeneral().uuid, QStringLiteral("g2"));

        // A held shift is overwritten in place; new ones arrive in front in reverse order, and
        // a uuid repeated in one call leaves the later values.
        Shift closed = model.byUuid(QStringLiteral("p1"));
        closed.closed_at = 50;
        Shift a = shiftRecord("a", "personal", 5);
        Shift b = shiftRecord("b", "personal", 2);
        Shift b2 = b;
        b2.number = 3;
        // Taken one by one: p1 is held and keeps its row, a goes to the front, then b goes in
        // front of a, and b2 finds the uuid "b" already held and only changes its number from 2 to
        // 3.
        const QFuture<void> batch = onPool([&] { return model.insert(QList<Shift>{closed, a, b, b2}); });
        QVERIFY(settle(batch));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(shiftUuids(model), (QStringList{"b", "a", "g2", "p1", "g1"}));
        QCOMPARE(model.indexOf(QStringLiteral("p1")), 3);
        QCOMPARE(model.byUuid(QStringLiteral("p1")).closed_at, 50);
        QCOMPARE(model.byUuid(QStringLiteral("b")).number, 3);

        // An empty list writes nothing and changes nothing; no insert resets the list.
        QVERIFY(settle(model.insert(QList<Shift>())));
        QCOMPARE(resets.count(), 0);
        // g1 and p1 from the start, then g2, a and b. The repeated uuid and the held p1 added no
        // rows of their own.
        QCOMPARE(scalar(*m_db, QStringLiteral("SELECT count(*) FROM shift")).toInt(), 5);
        // A shift that is still open is stored with NULL and not with 0 as its closing time.
        QVERIFY(scalar(*m_db, QStringLiteral("SELECT closed_at FROM shift WHERE uuid = 'a'")).isNull());

        // The stored order is by number again after a reload.
        QVERIFY(settle(model.update()));
        // The numbers are 5 for a, 4 for p1, 3 for b, 2 for g2 and 1 for g1.
        QCOMPARE(shiftUuids(model), (QStringList{"a", "p1", "b", "g2", "g1"}));
    }

    void shiftInsertRefused()
    {
        // The trigger has no condition, so it turns down every insert into the table.
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON shift"
                                              " BEGIN SELECT RAISE(ABORT, 'no'); END")}));
        ShiftModel model;
        QVERIFY(settle(model.update()));
        LogCapture log;
        QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
        // This insert is called on the main thread, unlike the refused menu insert, and has to
        // report in the same way: the failure in the future, one log line and an untouched list.
        const QFuture<void> refused = model.insert(shiftRecord("g1", "general", 1));
        QVERIFY(settle(refused));
        QVERIFY(failedWithDb(refused));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(resets.count(), 0);
        const QList<LogCapture::Line> lines = LogCapture::take();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().text.startsWith(QLatin1String("[MODEL][SHIFT] op=save status=error msg=")));
    }

    // ---- marking-check log ------------------------------------------------------------

    void chzLogInsert()
    {
        ChzLogModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        LogCapture log;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        // The code is given with blanks around it and read back without them below, and the
        // timestamp, passed as a number, is read back as text.
        const QFuture<void> first = model.insert(ChzLog(QStringLiteral("req1"), 1700000000LL, QStringLiteral(" 010 "),
                                                        QString(), QStringLiteral("v1")));
        QVERIFY(settle(first));
        QVERIFY(!failedWithDb(first));
        QCOMPARE(resets.count(), 0); // a row inserted, not a reset
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data(ChzLogModel::CodeRole).toString(), QStringLiteral("010"));
        QCOMPARE(model.index(0, 0).data(ChzLogModel::ReqTimestampRole).toString(), QStringLiteral("1700000000"));

        // The second row repeats the request id "req1", which the table refuses. The failure is
        // reported through the future alone: unlike the menu and shift inserts, this one writes no
        // log line.
        const QFuture<void> duplicate =
            onPool([&model] { return model.insert(ChzLog(QStringLiteral("req1"), 1LL, QStringLiteral("x"), {}, {})); });
        QVERIFY(settle(duplicate));
        QVERIFY(failedWithDb(duplicate));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(LogCapture::take().isEmpty());

        QVERIFY(settle(model.update()));
        // Only the reload resets the model, which confirms that the spy does see resets and that
        // the zero counts above mean something.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 1);
    }

    // ---- discount views ---------------------------------------------------------------

    void discountViews_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("target");
        QTest::addColumn<qlonglong>("deletedAt");
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("inReceipt");
        QTest::addColumn<bool>("inItem");

        // 2024-01-01 is a Monday.
        auto at = [](int day, const char *time) {
            // Without a time zone the value is local time, the same clock the opening hours are
            // written in.
            return QDateTime(QDate(2024, 1, day), QTime::fromString(QLatin1String(time), QStringLiteral("hh:mm:ss.zzz")));
        };
        // A schedule maps a lower-case weekday name to a list of windows, each a pair of start and
        // end in hours and minutes.
        const QString workday = QStringLiteral("{\"monday\":[[\"09:00\",\"18:00\"]]}");
        const QString split = QStringLiteral("{\"monday\":[[\"09:00\",\"12:00\"],[\"14:00\",\"18:00\"]]}");
        // The start is later than the end, so the window runs over midnight. The "note" entry is
        // not a weekday and must not disturb the reading, nor must its non-ASCII text.
        const QString night = QStringLiteral("{\"monday\":[[\"22:00\",\"02:00\"]],\"note\":\"ночь\"}");

        QTest::newRow("receipt, no schedule") << "simple" << "receipt" << 0LL << "" << at(1, "12:00:00.000") << true << false;
        QTest::newRow("item, no schedule") << "simple" << "receipt_item" << 0LL << "" << at(1, "12:00:00.000") << false << true;
        // Type and target are compared exactly, case included, so "Simple" and, further down,
        // "Receipt" match neither view.
        QTest::newRow("Simple") << "Simple" << "receipt" << 0LL << "" << at(1, "12:00:00.000") << false << false;
        QTest::newRow("client_simple") << "client_simple" << "receipt" << 0LL << "" << at(1, "12:00:00.000") << false << false;
        QTest::newRow("no target") << "simple" << "" << 0LL << "" << at(1, "12:00:00.000") << false << false;
        QTest::newRow("Receipt") << "simple" << "Receipt" << 0LL << "" << at(1, "12:00:00.000") << false << false;
        // The value is 2 to the power of 32, whose lower 32 bits are all zero. Cut down to a
        // 32-bit integer it would read as 0, and the discount would look as if it were not
        // deleted.
        QTest::newRow("soft-deleted, beyond 32 bits") << "simple" << "receipt" << 4294967296LL << "" << at(1, "12:00:00.000") << false << false;
        // A schedule that cannot be read as a JSON object sets no limits, so the discount applies
        // at any hour. The same goes for an empty object.
        QTest::newRow("broken JSON") << "simple" << "receipt" << 0LL << "{" << at(1, "03:00:00.000") << true << false;
        QTest::newRow("JSON array") << "simple" << "receipt" << 0LL << "[]" << at(1, "03:00:00.000") << true << false;
        QTest::newRow("empty object") << "simple" << "receipt" << 0LL << "{}" << at(1, "03:00:00.000") << true << false;
        QTest::newRow("opens at 09:00:00.000") << "simple" << "receipt" << 0LL << workday << at(1, "09:00:00.000") << true << false;
        // Both ends belong to the window, to the millisecond: 18:00:00.000 is still in,
        // 18:00:00.001 is out.
        QTest::newRow("closes after 18:00:00.000") << "simple" << "receipt" << 0LL << workday << at(1, "18:00:00.000") << true << false;
        QTest::newRow("not yet at 08:59:59.999") << "simple" << "receipt" << 0LL << workday << at(1, "08:59:59.999") << false << false;
        QTest::newRow("over at 18:00:00.001") << "simple" << "receipt" << 0LL << workday << at(1, "18:00:00.001") << false << false;
        // A day without a key is unrestricted and not closed, so 03:00 on Tuesday is fine although
        // Monday opens at 09:00.
        QTest::newRow("tuesday has no key") << "simple" << "receipt" << 0LL << workday << at(2, "03:00:00.000") << true << false;
        QTest::newRow("between two windows") << "simple" << "receipt" << 0LL << split << at(1, "13:00:00.000") << false << false;
        QTest::newRow("in the second window") << "simple" << "receipt" << 0LL << split << at(1, "15:00:00.000") << true << false;
        // The Monday entry covers both ends of Monday itself: with 22:00 to 02:00 the discount
        // applies up to 02:00 and again from 22:00, but not at noon.
        QTest::newRow("over midnight, early") << "simple" << "receipt" << 0LL << night << at(1, "01:30:00.000") << true << false;
        QTest::newRow("over midnight, late") << "simple" << "receipt" << 0LL << night << at(1, "23:00:00.000") << true << false;
        QTest::newRow("over midnight, noon") << "simple" << "receipt" << 0LL << night << at(1, "12:00:00.000") << false << false;
        // An empty list counts like an absent key. Contrast this with the next row, where an
        // incomplete window does count and, as it matches no time, closes the day.
        QTest::newRow("empty monday") << "simple" << "receipt" << 0LL << "{\"monday\":[]}" << at(1, "03:00:00.000") << true << false;
        QTest::newRow("start only") << "simple" << "receipt" << 0LL << "{\"monday\":[[\"09:00\"]]}" << at(1, "10:00:00.000") << false << false;
        // The results for unreadable times fit a time that sorts before 00:00, as an invalid QTime
        // does. With a bad start the window reaches from the beginning of the day to 12:00.
        QTest::newRow("bad start, before end") << "simple" << "receipt" << 0LL << "{\"monday\":[[\"x\",\"12:00\"]]}" << at(1, "00:00:00.000") << true << false;
        QTest::newRow("bad start, after end") << "simple" << "receipt" << 0LL << "{\"monday\":[[\"x\",\"12:00\"]]}" << at(1, "12:00:00.001") << false << false;
        // A bad end sorts before the start, which makes the window one over midnight: 23:59:59.999
        // is past 09:00 and in, 08:00 is out. With both times bad, start and end are equal and no
        // real time lies between them.
        QTest::newRow("bad end, late") << "simple" << "receipt" << 0LL << "{\"monday\":[[\"09:00\",7]]}" << at(1, "23:59:59.999") << true << false;
        QTest::newRow("bad end, early") << "simple" << "receipt" << 0LL << "{\"monday\":[[\"09:00\",7]]}" << at(1, "08:00:00.000") << false << false;
        QTest::newRow("both bad") << "simple" << "receipt" << 0LL << "{\"monday\":[[\"x\",\"y\"]]}" << at(1, "12:00:00.000") << false << false;
        QTest::newRow("capital key") << "simple" << "receipt" << 0LL << "{\"Monday\":[[\"09:00\",\"10:00\"]]}" << at(1, "12:00:00.000") << true << false;
    }

    void discountViews()
    {
        QFETCH(QString, type);
        QFETCH(QString, target);
        QFETCH(qlonglong, deletedAt);
        QFETCH(QString, schedule);
        QFETCH(QDateTime, now);
        QFETCH(bool, inReceipt);
        QFETCH(bool, inItem);

        QSqlQuery insert(m_db->db());
        // The row is stored with is_active 0 and still has to show up in the views, so that flag
        // plays no part in the choice. `for` is an SQL keyword and needs its quotes.
        QVERIFY(insert.prepare(QStringLiteral(
            "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, `for`, is_active,"
            " schedule, deleted_at) VALUES (1, ?, 'd', 500, 0, 'non_entity', 'in', 'percent', ?, 0, ?, ?)")));
        insert.addBindValue(type);
        insert.addBindValue(target);
        insert.addBindValue(schedule);
        // A discount that is not deleted has NULL in this column, so 0 from the data row is turned
        // into a null value.
        insert.addBindValue(deletedAt ? QVariant(deletedAt) : QVariant());
        QVERIFY(insert.exec());

        DiscountModel discounts;
        DiscountReceiptViewModel receiptView;
        DiscountReceiptItemViewModel itemView;
        // The element type is spelled out because the two pointers have different types, from
        // which no common list type could be deduced.
        for (DiscountViewModel *view : std::initializer_list<DiscountViewModel *>{&receiptView, &itemView}) {
            // The clock is fixed before the source is attached, so the rows are judged by the
            // test's time from the start. The views are attached while the source is still empty
            // and must take in the row when the update below loads it.
            view->setClock([now] { return now; });
            view->setSourceModel(&discounts);
        }
        QAbstractItemModelTester receiptTester(&receiptView, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester itemTester(&itemView, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(settle(discounts.update()));
        // The table holds a single discount, so a view has either one row or none.
        QCOMPARE(receiptView.rowCount() == 1, inReceipt);
        QCOMPARE(itemView.rowCount() == 1, inItem);
    }

    // The built service offers both views over the environment's discounts; a discount leaves
    // its view when its window closes, with no reload. Its menu caps a discount.
    void mathCoreServiceViews()
    {
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type,"
                           " `for`, schedule) VALUES"
                           " (1, 'simple', 'Day', 500, 0, 'non_entity', 'in', 'percent', 'receipt',"
                           " '{\"monday\":[[\"09:00\",\"18:00\"]]}'),"
                           " (2, 'simple', 'Item', 500, 0, 'non_entity', 'in', 'percent', 'receipt_item', NULL)"),
            QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position,"
                           " max_discount_percent, created_at, updated_at) VALUES"
                           " (7, 'm7', 'Capped', 1000, 0, 1, 0, 1, 10, 1, 1)"),
        }));
        AppEnv env;
        QVERIFY(settle(env.menuModel.update()));
        QVERIFY(settle(env.discountModel.update()));
        MathCoreService service(&env.menuModel, &env.discountModel, nullptr);

        auto *receiptView = service.property("discountReceiptViewModel").value<DiscountReceiptViewModel *>();
        auto *itemView = service.property("discountReceiptItemViewModel").value<DiscountReceiptItemViewModel *>();
        // The view has no QObject parent, so its lifetime does not hang on one.
        QVERIFY(receiptView && itemView && receiptView->parent() == nullptr);
        QVERIFY(receiptView->isMinuteTimerActive() && itemView->isMinuteTimerActive());
        // The two views name the same role differently, and the item view leaves the schedule role
        // out altogether. Whatever binds to these names depends on the exact spelling of each.
        QCOMPARE(receiptView->roleNames().value(DiscountModel::DescriptionRole), QByteArray("descriptionRole"));
        QCOMPARE(itemView->roleNames().value(DiscountModel::DescriptionRole), QByteArray("description"));
        QVERIFY(!itemView->roleNames().contains(DiscountModel::ScheduleRole));
        // Discount 2 has no schedule and can be counted under the real clock. The receipt view is
        // counted only after its clock is set, because discount 1 depends on weekday and hour.
        QCOMPARE(itemView->rowCount(), 1);

        // One second before the window closes on a Monday; the next turn of the minute comes
        // a second later, when the clock already reads past 18:00.
        std::atomic<qint64> nowMs{QDateTime(QDate(2024, 1, 1), QTime(17, 59, 59)).toMSecsSinceEpoch()};
        QAbstractItemModelTester tester(receiptView, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The lambda reads nowMs anew on each call, so the test can move time on later without
        // setting the clock again.
        receiptView->setClock([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
        QCOMPARE(receiptView->rowCount(), 1);
        // Half a second past the end, because 18:00:00.000 itself still lies inside the window.
        nowMs = QDateTime(QDate(2024, 1, 1), QTime(18, 0, 0, 500)).toMSecsSinceEpoch();
        // Changing nowMs notifies nobody. The row goes when the view's minute timer makes it check
        // the schedule again, about a second after the clock was set, and the ten seconds leave
        // room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(receiptView->rowCount(), 0, 10000);

        MathCoreInput input;
        input.order.uuid = QStringLiteral("o1");
        Receipt receipt;
        receipt.uuid = QStringLiteral("r1");
        // Item, receipt and order are tied together by their uuids, and menu_id leads to the item
        // with max_discount_percent 10 loaded above.
        receipt.order_uuid = input.order.uuid;
        input.receipts.append(receipt);
        ReceiptItem item;
        item.uuid = QStringLiteral("i1");
        item.receipt_uuid = receipt.uuid;
        item.menu_id = 7;
        item.menu_price = item.price = item.total = 1000;
        item.quantity = 1;
        input.items.append(item);
        input.params.type = QStringLiteral("percent");
        input.params.percent = 5000;
        input.params.mode = 0;
        // The cap decides, not the percentage asked for: 10 percent of the total of 1000 is 100.
        QCOMPARE(service.distributeDiscount(input).items.first().discount_amount, 100);
    }

    // ---- promotional images, payment objects -------------------------------------------

    void promoImages()
    {
        // Four rows, two of which reach the signal. The one with an empty uuid and the one not
        // meant for the order screen are left out, while p2 stays in although it is inactive and
        // deleted.
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO promo_image (uuid, name, is_active, image, is_order_screen, is_queue, start_at, end_at,"
            " schedule, timeout, created_by, created_at, deleted_at) VALUES"
            " ('p2', 'Two', 0, 'two.png', 1, 0, '2024-01-01T10:00:00Z', 'junk', '[1]', 5, 'abc',"
            "  '2024-01-01T09:00:00Z', '2024-02-01T00:00:00Z'),"
            " ('p1', NULL, 1, 'one.png', 1, 1, NULL, NULL, '{\"monday\":[]}', NULL, '7', NULL, NULL),"
            " ('', 'Blank', 1, 'b.png', 1, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
            " ('p3', 'Queue only', 1, 'q.png', 0, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")}));
        PromoImageModel model;
        QSignalSpy updated(&model, &PromoImageModel::updated);
        QVERIFY(settle(model.update()));
        QCOMPARE(updated.count(), 1);
        const QJsonArray images = updated.first().first().toJsonObject().value(QStringLiteral("promo_images")).toArray();
        QCOMPARE(images.size(), 2);
        const QJsonObject two = images.at(0).toObject();
        QCOMPARE(two.value(QStringLiteral("uuid")).toString(), QStringLiteral("p2"));
        QCOMPARE(two.value(QStringLiteral("is_active")).toBool(), false);
        // Values that cannot be read are replaced, and the image is kept: "junk" as a date gives
        // an empty text, a JSON array as schedule gives an empty object and "abc" as creator gives
        // 0.
        QCOMPARE(two.value(QStringLiteral("end_at")).toString(), QString());
        QCOMPARE(two.value(QStringLiteral("schedule")).toObject(), QJsonObject());
        QCOMPARE(two.value(QStringLiteral("created_by")).toInt(), 0);
        QCOMPARE(two.value(QStringLiteral("timeout")).toInt(), 5);
        // The getters above also give empty defaults for a key that is absent. Counting the keys
        // catches a field that was dropped or added.
        QCOMPARE(two.keys().size(), 14);
        const QJsonObject one = images.at(1).toObject();
        // toInt() gives 0 for a JSON string, so the 7 shows that the text from the table was
        // turned into a number.
        QCOMPARE(one.value(QStringLiteral("created_by")).toInt(), 7);
        QCOMPARE(one.value(QStringLiteral("schedule")).toObject().keys(), QStringList{"monday"});

        LogCapture log;
        QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE promo_image")}));
        const QFuture<void> failed = model.update();
        QVERIFY(settle(failed));
        QVERIFY(failedWithDb(failed));
        // A failed load does not emit updated(), so receivers keep the images they have. The
        // failure shows in the future only, and no log line is written.
        QCOMPARE(updated.count(), 1);
        QVERIFY(LogCapture::take().isEmpty());
    }

    void paymentObjectsByIdOrder()
    {
        // CREATE TABLE AS SELECT takes over the columns and the rows but not the keys and
        // constraints, which is what lets id 7 be inserted twice below.
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TABLE kpo_copy AS SELECT * FROM kkt_payment_object"),
                               QStringLiteral("DROP TABLE kkt_payment_object"),
                               // Without its unique key the table can hold two rows of one id.
                               QStringLiteral("ALTER TABLE kpo_copy RENAME TO kkt_payment_object"),
                               QStringLiteral("INSERT INTO kkt_payment_object (id, system_code, system_name, name)"
                                              " VALUES (7, '1', 'A', 'a'), (3, '2', 'B', 'b'), (7, '3', 'C', 'later')")}));
        KktPaymentObjectModel model;
        QVERIFY(settle(model.update()));
        // Three rows become two, as the list holds one entry per id. The rows are ordered by id,
        // so 3 comes before 7 although it was inserted after it, and of the two rows with id 7 the
        // later one stays.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0, 0).data(KktPaymentObjectModel::IdRole).toInt(), 3);
        QCOMPARE(model.byId(7).name, QStringLiteral("later"));
        QCOMPARE(model.byId(7).system_code, 3);
    }
};

// Supplies main() with an application object, which the event loop and the timers need. The moc
// file is included after the class because the class is declared in a source file and not in a
// header.
QTEST_MAIN(TstListModelRecords)
#include "tst_listmodelrecords.moc"

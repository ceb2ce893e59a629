// The keg, client, menu and warehouse flows as another terminal runs them: a peer request
// reaching the application core, run on the core's own point database.

#include "appcore.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QPromise>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Opens the sync service to the test and keeps AppCore's constructors.
class TestCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::localSyncDBService;

protected:
    // Left empty, so whatever the base class does in this step does not run. The test needs only
    // the request signal, which it emits itself.
    void runService() override {}
};

// Far in the future: a spoil time the attach accepts.
constexpr qint64 kLater = 4102444800;

} // namespace

// One core and one database serve all rows, in table order, and some rows build on what earlier
// ones left behind. Reordering, inserting or running single rows can therefore change expected
// values.
class TestRemoteStockFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void peerRequestRunsTheFlow_data();
    void peerRequestRunsTheFlow();

private:
    // Gives an invalid QVariant when the query fails or finds no row; toString() then turns it
    // into empty text, as it does an SQL NULL.
    QVariant value(const QString &sql) const
    {
        QSqlQuery q(ThreadStorage::instance()->database());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }

    // Declared before the core so that the directory is removed after the core is gone.
    QTemporaryDir m_home;
    std::unique_ptr<TestCore> m_core;
};

void TestRemoteStockFlows::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    // Built after the paths are redirected and before the inserts below: the home directory is
    // new, so the tables exist only once the core has set up its database.
    m_core = std::make_unique<TestCore>();

    // Each row of the table works on entities of its own.
    QSqlQuery q(ThreadStorage::instance()->database());
    // Parents come first: the menu and the kegs refer to nomenclature 10, the kegs to menu 1. Only
    // 'r-det' begins on a tap, tap 1, which leaves taps 2 and 3 free for the create and attach
    // rows.
    for (const char *sql : {
             "INSERT INTO nomenclature (id, uuid, name, sale_specification, created_at, updated_at)"
             " VALUES (10, 'n10', 'Пиво', 'keg_alcohol', 1, 1)",
             "INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, created_at,"
             " updated_at, nomenclature_id) VALUES (1, 'm1', 'Пиво', 100, 0, 1, 0, 1, 1, 1, 10),"
             " (2, 'm2', 'Квас', 100, 0, 1, 0, 2, 1, 1, 10)",
             "INSERT INTO tap (id, name) VALUES (1, 'Кран 1'), (2, 'Кран 2'), (3, 'Кран 3')",
             "INSERT INTO keg (uuid, menu_id, nomenclature_id, quantity, used_quantity, tap_id, created_at, updated_at)"
             " VALUES ('r-edit', 1, 10, 30, 0, NULL, 1, 1), ('r-del', 1, 10, 30, 0, NULL, 1, 1),"
             " ('r-spill', 1, 10, 30, 0, NULL, 1, 1), ('r-att', 1, 10, 30, 0, NULL, 1, 1),"
             " ('r-det', 1, 10, 30, 0, 1, 1, 1)",
             "INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync) VALUES ('h1', 'w3', 'warehouse_writeoff', '{}', 0)",
         })
        QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));
}

void TestRemoteStockFlows::cleanupTestCase()
{
    m_core.reset();
}

// Rows: the name, its arguments, the failure it answers ("message|description", empty for
// success), and a query with the value it gives afterwards.
void TestRemoteStockFlows::peerRequestRunsTheFlow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");

    QTest::newRow("create_keg_flow") << "create_keg_flow" << QJsonObject{{"menu_id", 1}, {"quantity", 20}, {"tap_id", 2}}
                                     << "" << "SELECT COUNT(*) FROM keg WHERE tap_id = 2" << "1";
    QTest::newRow("edit_keg_flow") << "edit_keg_flow" << QJsonObject{{"keg_uuid", "r-edit"}, {"menu_id", 1}, {"quantity", 40}}
                                   << "" << "SELECT quantity FROM keg WHERE uuid = 'r-edit'" << "40";
    // Deletion is soft: the keg's row remains and gets a deletion time, so the query tests
    // deleted_at and not a missing row.
    QTest::newRow("delete_keg_flow") << "delete_keg_flow" << QJsonObject{{"keg_uuid", "r-del"}} << ""
                                     << "SELECT deleted_at > 0 FROM keg WHERE uuid = 'r-del'" << "1";
    // Takes 2.5 out of 30, leaving 27.5. The next row asks for 99, is refused, and must find the
    // 2.5 written here unchanged.
    QTest::newRow("spill_keg_flow") << "spill_keg_flow" << QJsonObject{{"keg_uuid", "r-spill"}, {"quantity", 2.5}} << ""
                                    << "SELECT used_quantity FROM keg WHERE uuid = 'r-spill'" << "2.5";
    QTest::newRow("spill_keg_flow refused") << "spill_keg_flow" << QJsonObject{{"keg_uuid", "r-spill"}, {"quantity", 99}}
                                            << "Нельзя списать больше, чем осталось|"
                                            << "SELECT used_quantity FROM keg WHERE uuid = 'r-spill'" << "2.5";
    // The tap id is sent as text here but as a number in the create row; both forms have to work.
    QTest::newRow("attach_keg_flow") << "attach_keg_flow"
                                     << QJsonObject{{"keg_uuid", "r-att"}, {"tap_id", "3"}, {"rotted_at", kLater}} << ""
                                     << "SELECT tap_id FROM keg WHERE uuid = 'r-att'" << "3";
    // The count of 3 is what the rows above have logged in keg_action; a refused attach must not
    // add a fourth. Any new row placed earlier that logs an action changes this number.
    QTest::newRow("attach_keg_flow refused") << "attach_keg_flow"
                                             << QJsonObject{{"keg_uuid", "nope"}, {"tap_id", "3"}, {"rotted_at", kLater}}
                                             << "Неудалось найти кег|" << "SELECT COUNT(*) FROM keg_action" << "3";
    // A detached keg has a NULL tap, which IFNULL turns into the empty text expected here.
    QTest::newRow("detach_keg_flow") << "detach_keg_flow" << QJsonObject{{"keg_uuid", "r-det"}} << ""
                                     << "SELECT IFNULL(tap_id, '') FROM keg WHERE uuid = 'r-det'" << "";
    // The full name is split with the surname first, so the second word, "Клиент", ends up as
    // firstname.
    QTest::newRow("create_client") << "create_client" << QJsonObject{{"fullname", "Удалённый Клиент"}, {"phone", "+7901"}}
                                   << "" << "SELECT firstname FROM client WHERE phone_number = '+7901'" << "Клиент";
    // Uses the phone number taken by the row above, so it depends on that row. The single client
    // left proves that nothing was added, and the line break belongs to the answer.
    QTest::newRow("create_client refused") << "create_client" << QJsonObject{{"fullname", "Другой"}, {"phone", "+7901"}}
                                           << "Невозможно создать|Данный номер телефона занят.\n"
                                           << "SELECT COUNT(*) FROM client" << "1";
    QTest::newRow("change_favorite_menu_flow") << "change_favorite_menu_flow" << QJsonObject{{"menu_id", 1}} << ""
                                               << "SELECT is_favorite FROM menu WHERE id = 1" << "1";
    QTest::newRow("change_stop_list_menu_flow") << "change_stop_list_menu_flow"
                                                << QJsonObject{{"menu_ids", QJsonArray{2}}, {"comment", "нет"}} << ""
                                                << "SELECT stopped_comment FROM menu WHERE id = 2" << "нет";
    // The fixture has no row for 'w1', so exactly one means that the flow queued the document
    // once.
    QTest::newRow("save_warehouse_api_flow") << "save_warehouse_api_flow"
                                             << QJsonObject{{"args", QJsonObject{{"uuid", "w1"}}}, {"tableName", "warehouse_writeoff"}}
                                             << "" << "SELECT COUNT(*) FROM http_sync WHERE entity_uuid = 'w1'" << "1";
    // With no id given, the document is known by uuid only, and its unsent row 'h1' from the
    // fixture is deleted.
    QTest::newRow("remove_warehouse_api_flow") << "remove_warehouse_api_flow"
                                               << QJsonObject{{"uuid", "w3"}, {"tableName", "warehouse_writeoff"}} << ""
                                               << "SELECT COUNT(*) FROM http_sync WHERE entity_uuid = 'w3'" << "0";
}

void TestRemoteStockFlows::peerRequestRunsTheFlow()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, args);
    QFETCH(QString, failure);
    QFETCH(QString, query);
    QFETCH(QString, expected);

    auto promise = QSharedPointer<QPromise<FlowResult>>::create();
    // Marks the future as started before the request is handed over.
    promise->start();
    // The local sync service's request signal is the peer road into AppCore::runRemoteDispatch.
    Q_EMIT m_core->localSyncDBService.runFlow(name, args, promise);
    const QFuture<FlowResult> future = promise->future();
    QVERIFY(waitForFuture(future, 20000));
    QString got;
    try {
        // result() rethrows a refusal stored in the future, so a refused flow goes straight to the
        // catch block. On success "got" stays empty, which is what the success rows expect.
        const FlowResult result = future.result();
        QVERIFY(!result.isFailure());
    } catch (const AppException &e) {
        // The bar is added even when the description is empty, which is why some expected failures
        // end in "|".
        got = e.message() + "|" + e.description();
    }
    QCOMPARE(got, failure);
    // Delivers events already posted to this thread, so work the flow left in the queue is done
    // before the database is read.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(value(query).toString(), expected);
}

QTEST_MAIN(TestRemoteStockFlows)
#include "tst_remotestockflows.moc"

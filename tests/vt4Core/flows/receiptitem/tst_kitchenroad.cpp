// A line's way to the kitchen asked by another terminal: a peer on this terminal's WebSocket
// link adds lines (modifiers, a keg sale), sends them to work (one ticket per department on
// two printer simulators) and moves a line's kitchen status twice; the journal rows of all of
// it reach the peer.

#include "appcore.h"
#include "appenv.h"
#include "entities/shift.h"
#include "flows/flowclock.h"
#include "loopbackpeer.h"
#include "printingfixtures.h"
#include "rawwebsocket.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/websocket/websocketpeer.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWait = 60000; // a bound on waits, never a pass condition
// Seconds since the epoch, handed to the flows as the current time. It lies before the keg's
// expired_at and rotted_at of 1800000000, and the second kitchen step runs 60 seconds later, at
// 1700001060.
constexpr qint64 kNow = 1700001000;

// The using lines make the three services public here, so the test can configure, start and stop
// them itself.
class TestCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::localSyncDBService;
    using AppCore::logicService;
    using AppCore::printService;

protected:
    // Left empty so that this hook starts nothing: the test runs the print service and the link by
    // hand, once the rows and the environment they work from are in place.
    void runService() override {}
};

// Text for the data column of a printer row. The department list holds a single id, which is what
// ties a simulator's port to one department's tickets.
QString printerData(quint16 port, int department)
{
    const QJsonObject data{{"ip_address", "127.0.0.1"}, {"ip_port", port},      {"type_print", "text"},
                           {"tape_width", 80},          {"tape_width_pix", 512}, {"connect_timeout_ms", 5000},
                           {"chunks_delay_ms", 1},      {"for_department", true}, {"dapartment_ids", QJsonArray{department}},
                           {"for_predcheck", false}};
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

// Builds a predicate for waitFor. The keys are captured by value, so it stays valid after the
// temporary object passed in is gone. Keys the message has beyond those asked for are ignored, and
// a missing key reads as undefined, which does not equal a wanted string.
std::function<bool(const QJsonObject &)> having(const QJsonObject &keys)
{
    return [keys](const QJsonObject &message) {
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (message.value(it.key()) != it.value())
                return false;
        }
        return true;
    };
}

} // namespace

// The scenario's steps lean on one another: rows and environment first, then the print service and
// the link, then the peer's requests one at a time. A failed QVERIFY or QCOMPARE returns from the
// test function, so each step may rely on the ones above it. m_home is a member so that the
// temporary directory lasts as long as the test object.
class TestKitchenRoad : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // Runs the statements in list order and stops at the first failure, with the failing SQL in
    // the log. No transaction is opened here, so the order of the list matters and earlier
    // statements are not undone by this helper.
    static bool exec(const QStringList &statements)
    {
        QSqlQuery q(ThreadStorage::instance()->database());
        for (const QString &sql : statements) {
            if (!q.exec(sql)) {
                qWarning() << sql << q.lastError().text();
                return false;
            }
        }
        return true;
    }
    // First column of the first row, or an invalid QVariant when the query fails or finds nothing.
    // That converts to 0 or an empty string, so the comparisons below expect non-zero or non-empty
    // values and a failed query cannot satisfy them.
    static QVariant value(const QString &sql)
    {
        QSqlQuery q(ThreadStorage::instance()->database());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Both variables are set before a core exists, so paths resolved from them land in the
        // temporary directory. HOME matters as well as XDG_DATA_HOME, because Qt's test mode
        // places its locations under the home directory on Linux.
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        // The peer's handshake carries the same pair, pk and package, as its short_name and
        // long_name.
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    }
    // Qt Test calls this after a test function even when a check made it return early, so the
    // fixed clock does not outlive the test.
    void cleanup() { FlowClock::set({}); }

    void peerSendsLinesToTheKitchen()
    {
        // With the clock standing still, the times the flows record can be compared exactly
        // instead of within a tolerance.
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
        TestCore core;
        AppEnv &env = *core.appEnv();
        PrinterSimulatorProcess kitchen;
        PrinterSimulatorProcess bar;
        QVERIFY(kitchen.isRunning() && bar.isRunning());

        // The kitchen cooks soup with a topping; the bar pours beer from a keg.
        QVERIFY(exec({
            "INSERT INTO department (id, name) VALUES (1, 'Кухня'), (2, 'Бар')",
            "INSERT INTO nomenclature (id, uuid, name, sale_specification, created_at, updated_at) VALUES"
            " (1, 'n1', 'Суп', 'simple', 1, 1), (2, 'n2', 'Пиво', 'keg_alcohol', 1, 1), (3, 'n3', 'Сметана', 'simple', 1, 1)",
            "INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price, is_stopped,"
            " sort_position, nomenclature_id, legal_entity_uuid, taxation, created_at, updated_at) VALUES"
            " (1, 'm1', 1, 'Суп', 300, 0, 1, 0, 0, 1, 1, 'le1', 'osn', 1, 1),"
            " (2, 'm2', 2, 'Пиво', 200, 0, 1, 0, 0, 1, 2, 'le1', 'osn', 1, 1)",
            "INSERT INTO recipe_change (id, uuid, name, type) VALUES (6, 'rc6', 'Добавки', 'add')",
            "INSERT INTO recipe_change_to (id, recipe_change_id, nomenclature_id, price) VALUES (60, 6, 3, 50)",
            "INSERT INTO keg (uuid, quantity, used_quantity, expired_at, rotted_at, created_at, updated_at)"
            " VALUES ('k1', 30, 0, 1800000000, 1800000000, 1, 1)",
            "INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at)"
            " VALUES ('o1', 'g1', '1', 'new', 0, 100, 100)",
        }));
        // Printer p1 serves department 1 on the kitchen's port and p2 serves department 2 on the
        // bar's. The terminal_user_id of 12 has to equal the user_id given to this terminal's
        // config below.
        for (const auto &[department, port] : {std::pair{1, kitchen.port()}, std::pair{2, bar.port()}}) {
            QSqlQuery q(ThreadStorage::instance()->database());
            q.prepare("INSERT INTO printer (uuid, terminal_user_id, type, name, data, created_at, updated_at)"
                      " VALUES (?, 12, 'pos', ?, ?, 100, 100)");
            q.addBindValue(QStringLiteral("p%1").arg(department));
            q.addBindValue(QStringLiteral("Принтер %1").arg(department));
            q.addBindValue(printerData(port, department));
            QVERIFY(q.exec());
        }

        env.terminalUuid.set(QStringLiteral("u-core"));
        env.domain.set(QStringLiteral("cafe"));
        // The config is read, changed in a local copy and set again, so the fields not touched
        // here keep their values. Point 7 and the domain cafe are repeated in the peer's
        // handshake.
        PointConfig point = env.pointConfig.get();
        point.id = 7;
        env.pointConfig.set(point);
        TermianlConfig terminal = env.terminalConfig.get();
        terminal.user_id = 12;
        terminal.terminalName = QStringLiteral("u-core");
        env.terminalConfig.set(terminal);
        // The same uuid as the shift_uuid of the seeded order.
        Shift shift;
        shift.uuid = QStringLiteral("g1");
        shift.created_at = 1000;
        env.generalShift.set(shift);
        // The requests that create lines and send them to work name no order in their arguments,
        // so o1 is loaded and made current before the first of them.
        const QFuture<Order> order = core.logicService.order(QStringLiteral("o1")).order();
        QVERIFY(waitForFuture(order));
        env.currentOrder.set(order.result());

        // The spy is connected before run(), so a model reset that happens during the call is
        // counted too. Requests wait for that reset because tickets need the printers to be
        // loaded.
        QSignalSpy printers(core.printService.getPrintFactory(), &QAbstractItemModel::modelReset);
        core.printService.run();
        QVERIFY(QTest::qWaitFor([&] { return printers.count() > 0; }, kWait));

        // Options go in before run(), and the transport is fetched after it. The cast gives null
        // for another kind of transport, which the check below turns into a plain failure instead
        // of a crash at link->port().
        WebSocketPeer::Options options = loopbackPeerOptions(freeTcpPort(), freeUdpPort());
        options.batchDelayMs = 100;
        core.localSyncDBService.setPeerOptions(options);
        core.localSyncDBService.run();
        auto *link = qobject_cast<WebSocketPeer *>(core.localSyncDBService.transport());
        QVERIFY(link);

        // The peer has the lower user id: it is the master, to which this terminal publishes.
        RawWebSocket peer;
        QVERIFY(peer.open(QHostAddress(QStringLiteral("127.0.0.2")), link->port()));
        peer.send({{"type", "handshake"}, {"from", "u-peer-pk"},  {"role", "peer"},     {"terminal_user_id", 1},
                   {"short_name", "pk"},  {"long_name", "package"}, {"terminal_name", "u-peer"}, {"domain", "cafe"},
                   {"point_id", 7},       {"port", 1}});
        // The handshake is answered before the first request goes out; an empty object here means
        // that no such message came within kWait.
        QVERIFY(!peer.waitFor(having({{"type", "handshake"}}), kWait).isEmpty());

        int requests = 0;
        // Sends one request and waits for the response with its id, so the flows run strictly one
        // after another. It returns an empty string for ok and otherwise the whole answer as JSON,
        // so a failed QCOMPARE prints the reason. An empty answer becomes the text {}, which also
        // fails the comparison.
        const auto runFlow = [&](const QString &name, const QJsonObject &args) {
            const QString id = QStringLiteral("kitchen-%1").arg(++requests);
            peer.send({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", id}, {"from", "u-peer-pk"},
                       {"flow_name", name}, {"args", args}});
            const QJsonObject answer = peer.waitFor(having({{"type", "response"}, {"request_id", id}}), kWait);
            return answer.value("status").toString() == QLatin1String("ok")
                       ? QString()
                       : QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        };

        // Id 60 is the recipe_change_to row seeded above, and the price of 50 matches it.
        const QJsonObject topping{{"modItems", QJsonArray{QJsonObject{{"recipeChangeToId", 60}, {"price", 50}, {"qty", 1}}}}};
        QCOMPARE(runFlow("create_receipt_item",
                         {{"id", 1}, {"qty", 1}, {"is_mod", true}, {"mod_items", topping}, {"receipt_item_uuid", "soup"}}),
                 QString());
        QCOMPARE(runFlow("create_receipt_item", {{"id", 2}, {"qty", 0.5}, {"keg_uuid", "k1"}, {"receipt_item_uuid", "beer"}}),
                 QString());
        // The keg starts with 0 used of 30, so a sale of 0.5 must leave exactly 0.5. That value is
        // exact in binary, so comparing doubles is sound here.
        QCOMPARE(value("SELECT used_quantity FROM keg").toDouble(), 0.5);

        QCOMPARE(runFlow("change_receipt_item_in_work", {}), QString());
        // A ticket may arrive after the flow's answer, hence the waits before the exact counts.
        // Soup belongs to department 1 and beer to department 2, so each simulator gets one
        // connection.
        QVERIFY(kitchen.waitForConnections(1, kWait));
        QVERIFY(bar.waitForConnections(1, kWait));
        QCOMPARE(kitchen.connections(), 1);
        QCOMPARE(bar.connections(), 1);
        // Soup and beer; the topping does not count as a third line in work.
        QCOMPARE(value("SELECT COUNT(*) FROM receipt_item WHERE in_work = 1").toInt(), 2);

        // No receipt is seeded: it comes into being with the lines, so its uuid has to be read
        // back.
        const QString receipt = value("SELECT receipt_uuid FROM receipt_item WHERE uuid = 'soup'").toString();
        // The step names no target status. Sending it twice moves the line on from where it
        // stands, first to preparing and then to ready.
        const QJsonObject step{{"uuid", "soup"}, {"receipt_uuid", receipt}, {"menu_id", 1}};
        QCOMPARE(runFlow("receipt_item_status", step), QString());
        // The first step has been answered by now, so moving the clock affects only the second
        // one.
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow + 60); });
        QCOMPARE(runFlow("receipt_item_status", step), QString());
        QCOMPARE(value("SELECT status FROM receipt_item WHERE uuid = 'soup'").toString(), QStringLiteral("ready"));
        // Expected is 1700001000/1700001060. In SQL, joining with a NULL gives NULL, so a missing
        // time yields an empty string and fails the comparison.
        QCOMPARE(value("SELECT preparing_at || '/' || ready_at FROM receipt_item_status_at WHERE receipt_item_uuid = 'soup'")
                     .toString(),
                 QStringLiteral("%1/%2").arg(kNow).arg(kNow + 60));

        // Every journal row reaches the peer in the published batches.
        const int journalled = value("SELECT COUNT(*) FROM sync").toInt();
        QVERIFY(journalled > 0);
        QSet<QString> seen;
        QStringList soupStatuses;
        QJsonObject soupReady; // the kitchen-times row of the ready step
        // qWaitFor calls this again and again, so the set and the list are rebuilt on each pass;
        // otherwise a status would be listed once per pass. soupReady keeps the last matching row.
        const auto collect = [&] {
            seen.clear();
            soupStatuses.clear();
            for (const QJsonObject &message : peer.messages()) {
                if (message.value("cmd") != QLatin1String("sync") || message.value("type") != QLatin1String("request"))
                    continue;
                // The data object maps a table name to an array of its rows. A seen key has the
                // form table/uuid/updated_at.
                const QJsonObject data = message.value("payload").toObject().value("data").toObject();
                for (auto it = data.begin(); it != data.end(); ++it) {
                    for (const QJsonValue &row : it.value().toArray()) {
                        const QJsonObject body = row.toObject();
                        seen.insert(it.key() + '/' + body.value("uuid").toString() + '/'
                                    + QString::number(body.value("updated_at").toInteger()));
                        // Rows for the line that carry no status are skipped, as they would add
                        // empty strings to the sequence.
                        if (it.key() == QLatin1String("receipt_item") && body.value("uuid") == QLatin1String("soup")
                            && body.contains("status"))
                            soupStatuses << body.value("status").toString();
                        if (it.key() == QLatin1String("receipt_item_status_at") && body.contains("ready_at"))
                            soupReady = body;
                    }
                }
            }
            return soupStatuses.contains(QStringLiteral("ready"));
        };
        QVERIFY(QTest::qWaitFor(collect, kWait));
        // Statuses published before the first preparing are cut off; from there on the list must
        // be exactly preparing, then ready, with no repeats and in that order.
        QCOMPARE(soupStatuses.mid(soupStatuses.indexOf("preparing")), (QStringList{"preparing", "ready"}));
        // With the start it holds: a view that lacks the record gets both times from this row.
        QVERIFY(QTest::qWaitFor([&] { return collect() && !soupReady.isEmpty(); }, kWait));
        QCOMPARE(soupReady.value("preparing_at").toInteger(), kNow);
        QCOMPARE(soupReady.value("ready_at").toInteger(), kNow + 60);
        for (const QString &table : QStringList{"receipt", "receipt_item", "receipt_item_recipe_change", "keg",
                                                "keg_action", "receipt_item_status_at"}) {
            // The slash closes the table name, so a key such as receipt_item/soup/... does not
            // count for receipt.
            const bool reached = std::any_of(seen.cbegin(), seen.cend(),
                                             [&](const QString &key) { return key.startsWith(table + '/'); });
            QVERIFY2(reached, qPrintable(table));
        }
        // Both services stop while the simulators and the core are still alive; locals are
        // destroyed in reverse order, so the simulators go before the core.
        core.localSyncDBService.stop();
        core.printService.stop();
    }
};

// The generated main creates the application object that initTestCase sets properties on. The moc
// include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestKitchenRoad)
#include "tst_kitchenroad.moc"

// The application core against the cloud simulator: login to the demonstration point, first
// synchronisation, services, full load, a menu change reaching the menu model, the final
// upload of the journal at quit, the local network after a removal of the data and a new
// login (also with the domain typed in capitals), a terminal moved to another point by a
// removal and a login there, a support session that ends with a removal or a restart (also on a
// point that does not know the terminal, the cloud reachable at the start or not), one whose
// data a sign-in to another point removes first, and one that stays off the point's local
// network, and kitchen times set on either terminal of a pair, cut off from each other or not.
// Its local network is on 127.0.0.1 only.
#include "appcore.h"
#include "buildpath.h"
#include "cloudsimulatorprocess.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemstatus.h"
#include "flows/auth/authdomainflow.h"
#include "loopbackpeer.h"
#include "models/menumodel.h"
#include "models/syncmodel.h"
#include "repos/envrepo.h"
#include "rawwebsocket.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/syncconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/websocket/peeridentity.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

constexpr int kCloudWaitMs = 60000;
// Another restaurant on the same cloud: the demonstration point's rows under its own domain
// and point id.
const QString kOtherDomain = QStringLiteral("cafe2");
constexpr int kOtherPoint = 2;
// The uuid of the point's other terminal (a test terminal process).
const QString kOtherTerminal = QStringLiteral("5d0c1a52-7e21-4c3b-9a40-000000000002");
// The uuid of a third terminal on the cores' local network, the one support signs in on.
const QString kSupportTerminal = QStringLiteral("5d0c1a52-7e21-4c3b-9a40-000000000003");
// A uuid of the point's other terminal that sorts before any machine id. Of two links under one
// identity, a terminal keeps the one dialled by the smaller identity, so this one keeps the link
// it has over a new one from the master.
const QString kFirstSortingTerminal = QStringLiteral("00000000-0000-4000-8000-000000000002");

class CloudCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::dbService;
    using AppCore::env;
    using AppCore::localSyncDBService;
    using AppCore::logService;
    using AppCore::syncDBService;

    void quit() { QMetaObject::invokeMethod(this, "prepareQuit"); }
};

Sync journalRow(const QString &uuid)
{
    Sync row;
    row.uuid = uuid;
    row.entity_uuid = uuid;
    row.name = QStringLiteral("menu");
    row.body = QJsonObject{{"id", 9100}, {"uuid", uuid}, {"name", "Квас"}};
    row.updated_by = 1;
    row.updated_at = 1700000000;
    return row;
}

QJsonObject rowOf(const QJsonArray &rows, const QString &key, const QString &value)
{
    for (const QJsonValue &row : rows) {
        if (row.toObject().value(key).toString() == value)
            return row.toObject();
    }
    return {};
}

// The status of the order `uuid` in the terminal's database ("" when it holds none).
QString storedStatus(const QString &uuid)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    query.prepare(QStringLiteral("SELECT status FROM `order` WHERE uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

bool hasUuid(const QJsonArray &rows, const QString &uuid)
{
    return !rowOf(rows, "uuid", uuid).isEmpty();
}

// Rows of a few tables a download fills, in the terminal's database.
int downloadedRows()
{
    QSqlQuery query(ThreadStorage::instance()->database());
    if (!query.exec(QStringLiteral("SELECT (SELECT count(*) FROM `order`) + (SELECT count(*) FROM menu)"
                                   " + (SELECT count(*) FROM user_general)"))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Something accepts connections on the loopback port.
bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

// The message of a failed flow, empty when it succeeded.
QString failureOf(const QFuture<FlowResult> &flow)
{
    try {
        flow.result();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

// The message of a failed write, empty when it succeeded.
QString failureOf(QFuture<void> write)
{
    try {
        write.waitForFinished();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

// What `read` gives once it gives `expected`, or what it last gave when the wait ran out.
template <typename Read>
qint64 awaited(Read read, qint64 expected)
{
    qint64 seen = 0;
    if (QTest::qWaitFor([&] { return (seen = read()) == expected; }, kCloudWaitMs))
        return expected;
    return seen;
}

// A waiter links to the terminal listening on `port` and asks it to run a flow: "ok", or
// "error" with the flow's message, or "no answer".
QString askedByAWaiter(quint16 port, const QString &flow, const QJsonObject &args)
{
    const QString waiter = QStringLiteral("wt-kitchen");
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    RawWebSocket link;
    if (!link.open(QHostAddress::LocalHost, port))
        return QStringLiteral("no link");
    link.send(waiterHandshake(waiter));
    link.send({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", id}, {"from", waiter},
               {"flow_name", flow}, {"args", args}});
    const QJsonObject answer = link.waitFor(
        [&](const QJsonObject &message) { return message["type"] == "response" && message["request_id"] == id; },
        kCloudWaitMs);
    if (answer.isEmpty())
        return QStringLiteral("no answer");
    const QString status = answer["status"].toString();
    return status == QLatin1String("ok") ? status : status + QLatin1Char(' ') + answer["error_message"].toString();
}

// The uuid of the kitchen-times record of the line `item` in the terminal's database.
QString statusAtOf(const QString &item)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    query.prepare(QStringLiteral("SELECT uuid FROM receipt_item_status_at WHERE receipt_item_uuid = ?"));
    query.addBindValue(item);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

// A time ("preparing_at", "ready_at") of the kitchen-times record `uuid` in the terminal's
// database; 0 while unset.
qint64 statusAtTime(const QString &uuid, const QString &column)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    query.prepare(QStringLiteral("SELECT preparing_at, ready_at FROM receipt_item_status_at WHERE uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec() || !query.next())
        return 0;
    return query.value(column).toLongLong();
}

// A time of that record in the other terminal's database; 0 while unset.
qint64 statusAtTime(TerminalProcess &other, const QString &uuid, const QString &column)
{
    const QString answer = other.ask(QStringLiteral("select receipt_item_status_at ") + uuid);
    if (!answer.startsWith(QLatin1String("select ")))
        return 0;
    return QJsonDocument::fromJson(answer.mid(7).toUtf8()).object().value(column).toInteger();
}

// "PATH DOMAIN" of each request that named another domain than `domain`.
QStringList namingOtherThan(const QJsonArray &requests, const QString &domain)
{
    QStringList elsewhere;
    for (const QJsonValue &request : requests) {
        if (request["domain"].toString() != domain)
            elsewhere << request["path"].toString() + QLatin1Char(' ') + request["domain"].toString();
    }
    return elsewhere;
}

// "PATH" of each request that carried the support header.
QStringList inSupportMode(const QJsonArray &requests)
{
    QStringList support;
    for (const QJsonValue &request : requests) {
        if (request["headers"].toObject().contains(QStringLiteral("x-support-mode")))
            support << request["path"].toString();
    }
    return support;
}

// "PATH UUID" of each registration or token request (by terminal uuid) that named another
// terminal than `terminal`, and how many such requests there were in `asked`.
QStringList namingOtherTerminalThan(const QJsonArray &requests, const QString &terminal, int *asked)
{
    QStringList others;
    *asked = 0;
    for (const QJsonValue &request : requests) {
        const QString path = request["path"].toString();
        const bool registration = path.endsWith(QLatin1String("/v1/registration"));
        const bool token = path.endsWith(QLatin1String("/v1/oauth/token"))
            && request["body"]["grant_type"].toString() == QLatin1String("uuid");
        if (!registration && !token)
            continue;
        ++*asked;
        if (request["body"]["uuid"].toString() != terminal)
            others << path + QLatin1Char(' ') + request["body"]["uuid"].toString();
    }
    return others;
}

// Journal rows of the record `uuid` in the terminal's database.
int journalRowsOf(const QString &uuid)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    query.prepare(QStringLiteral("SELECT count(*) FROM sync WHERE entity_uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}

// A new order's receipt with one kitchen line still to start, stored and journalled by `core`.
bool journalNewLine(CloudCore &core, const QString &order, ReceiptItem *item)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Receipt receipt;
    receipt.uuid = order + QStringLiteral("-r");
    receipt.order_uuid = order;
    receipt.shift_uuid = QStringLiteral("s-ready");
    receipt.type = Receipt::TYPE_FULL;
    receipt.total_amount = 15000;
    receipt.created_by = 2;
    receipt.created_at = receipt.updated_at = now;
    receipt.markAllChanged();
    item->uuid = order + QStringLiteral("-1");
    item->receipt_uuid = receipt.uuid;
    item->menu_id = 1;
    item->price = item->total = 15000;
    item->quantity = 1;
    item->in_work = true;
    item->status = ReceiptItemStatus::PENDING_STATUS;
    item->created_by = 2;
    item->created_at = item->updated_at = now;
    item->markAllChanged();
    const QFuture<void> stored = core.env.syncModel->store(receipt, *item);
    return waitForFuture(stored, kCloudWaitMs) && failureOf(stored).isEmpty();
}

// An exchange a second, so that a test sees the cycle at work within seconds.
void syncEverySecond(AppEnv &env)
{
    SyncConfig config = env.syncConfig.get();
    config.http_sync_ms = 1000;
    env.syncConfig.set(config);
}

} // namespace

class TestAppCoreCloud : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void loginSyncsLoadsAndFollowsMenuChanges();
    void quitDeliversTheJournalOnlyWhileOnline_data();
    void quitDeliversTheJournalOnlyWhileOnline();
    void goesWhileAnUploadWaitsForTheCloud();
    void removalAndLoginRejoinTheLocalNetwork();
    void domainTypedWithCapitalsLinksThePoint();
    void removalKeepsTheOrdersThisTerminalWrote_data();
    void removalKeepsTheOrdersThisTerminalWrote();
    void removalLosesNoChangeOfTheOtherTerminal_data();
    void removalLosesNoChangeOfTheOtherTerminal();
    void removalLeavesTheMastersChangeWithThePoint();
    void readyTimeReachesEveryTerminalAndTheCloud_data();
    void readyTimeReachesEveryTerminalAndTheCloud();
    void removalAfterAnOutageSendsTheJournalAndStaysSignedOut();
    void failedRemovalLeavesTheTerminalSyncing();
    void removalThenSignInToAnotherPoint_data();
    void removalThenSignInToAnotherPoint();
    void movedTerminalNamesTheNewPointOnlyAfterAnOutage();
    void removalEndsTheSupportSession_data();
    void removalEndsTheSupportSession();
    void restartEndsTheSupportSession_data();
    void restartEndsTheSupportSession();
    void readyTimeSetWhileCutOffReachesEveryView();
    void restartOnAPointThatDoesNotKnowTheTerminal();
    void signInToAnotherPointAfterASupportSession();
    void offlineStartAfterSupportRegistersOnceTheCloudIsBack();
    void supportSessionStaysOffTheLocalNetwork();

private:
    // A core on the cloud simulator and the loopback local network, not signed in; on the last
    // core's ports when `samePorts` (that terminal started again).
    std::unique_ptr<CloudCore> cloudCore(bool samePorts = false);
    // The data an earlier test left of the other restaurant removed from `core`, not signed in,
    // as an operator would remove them: a test that starts on the demonstration point must not
    // find them. True when none are left.
    bool withoutOtherPointsData(CloudCore &core);
    // A core logged in to "demo" through the login flow, whose first synchronisation and full
    // load have ended; null (with the reason in `failure`) otherwise.
    std::unique_ptr<CloudCore> loggedInCore(QString *failure);
    // The login flow for `domain` until its first synchronisation has ended; false (with the
    // reason in `failure`) otherwise.
    static bool logIn(CloudCore &core, QString *failure, const QString &domain = QStringLiteral("demo"));
    // The second terminal of the point `core` is signed in to (under `domain`), a test terminal
    // in `dir` on the cores' local network, whose user id makes `core` its master; true once it runs.
    bool startOtherTerminal(TerminalProcess &other, const QString &dir, const CloudCore &core,
                            const QStringList &extra = {}, const QString &domain = QStringLiteral("demo"),
                            const QString &uuid = kOtherTerminal) const;
    // "Удалить все данные" on `core` until its last word to the point has gone; the requests
    // logged so far are cleared.
    bool removeAllData(CloudCore &core);
    // The same on `core`, signed in to "demo", with the other restaurant set up in the cloud
    // (knowing `core` when `known`).
    bool removeForTheOtherPoint(CloudCore &core, bool known);
    // That terminal, once it has taken `core` for its master. It pings every 2 s: its pongs
    // confirm what it sent, and three unanswered pings end the link, while the core shares this
    // test's thread, which waits for each of that terminal's answers.
    bool startLinkedOtherTerminal(TerminalProcess &other, const QString &dir, const CloudCore &core,
                                  const QString &uuid = kOtherTerminal) const;
    // After a new login, the order `uuid` ends "packaged" in `core` and, once `core` has
    // exchanged with it, in the cloud (of `domain`).
    bool packagedHereAndInTheCloud(CloudCore &core, const QString &uuid,
                                   const QString &domain = QStringLiteral("demo")) const;
    // A support session of a new terminal `core` (its data removed) on the other restaurant,
    // which knows only the point's other terminal and approves no registration by itself; then
    // the program ends and starts again on the same data, not signed in.
    std::unique_ptr<CloudCore> restartAfterSupportOnTheOtherPoint(std::unique_ptr<CloudCore> core);
    // The other restaurant knows `terminals`.
    void otherPointKnowing(const QJsonArray &terminals);

    QTemporaryDir m_home;
    // The discovery port and the listening port of the cores' local network.
    quint16 m_discovery = 0;
    quint16 m_lanPort = 0;
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
};

void TestAppCoreCloud::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    // The identity the cloud asks of every request.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
    QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
    QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

void TestAppCoreCloud::init()
{
    m_cloud->reset();
    m_cloud->clearFaults();
    m_cloud->clearRequests();
}

std::unique_ptr<CloudCore> TestAppCoreCloud::cloudCore(bool samePorts)
{
    auto core = std::make_unique<CloudCore>();
    core->env.useHttps.set(false);
    core->env.host.set(m_cloud->host());
    // The local network the first synchronisation starts: loopback only.
    if (!samePorts) {
        m_discovery = freeUdpPort();
        m_lanPort = reservedTcpPort();
    }
    WebSocketPeer::Options lan = loopbackPeerOptions(m_lanPort, m_discovery);
    lan.reconnectIntervalMs = 300;
    core->localSyncDBService.setPeerOptions(lan);
    return core;
}

bool TestAppCoreCloud::withoutOtherPointsData(CloudCore &core)
{
    if (AuthDomainFlow::heldPointOtherThan(QStringLiteral("demo")).isEmpty())
        return true;
    QFuture<FlowResult> removal = core.dispatch(QStringLiteral("remove_db"), {});
    return waitForFuture(removal, kCloudWaitMs) && failureOf(removal).isEmpty();
}

std::unique_ptr<CloudCore> TestAppCoreCloud::loggedInCore(QString *failure)
{
    auto core = cloudCore();
    if (!withoutOtherPointsData(*core)) {
        *failure = QStringLiteral("the other restaurant's data could not be removed");
        return nullptr;
    }
    // A terminal that knows its point: the login flow asks for a token.
    core->env.domain.set(QStringLiteral("demo"));
    if (!logIn(*core, failure))
        return nullptr;
    if (!QTest::qWaitFor([&] { return !core->env.isFirstLoad && !core->env.isFullLoadRunning(); }, kCloudWaitMs)) {
        *failure = QStringLiteral("the full load did not end");
        return nullptr;
    }
    return core;
}

bool TestAppCoreCloud::startOtherTerminal(TerminalProcess &other, const QString &dir, const CloudCore &core,
                                          const QStringList &extra, const QString &domain, const QString &uuid) const
{
    return other.start(dir, uuid, 2, freeTcpPort(), m_discovery,
                       QStringList{"--domain", domain, "--point", QString::number(core.env.pointConfig.get().id),
                                   "--reconnect-ms", "300", "--backoff-max-ms", "1000"}
                           + extra);
}

bool TestAppCoreCloud::startLinkedOtherTerminal(TerminalProcess &other, const QString &dir,
                                                const CloudCore &core, const QString &uuid) const
{
    return startOtherTerminal(other, dir, core, {"--ping-ms", "2000"}, QStringLiteral("demo"), uuid)
        && other.waitFor("state", "state 0 1", kCloudWaitMs);
}

bool TestAppCoreCloud::packagedHereAndInTheCloud(CloudCore &core, const QString &uuid, const QString &domain) const
{
    const auto packaged = QLatin1String("packaged");
    if (!QTest::qWaitFor([&] { return storedStatus(uuid) == packaged; }, kCloudWaitMs))
        return false;
    // One whole exchange at a time until the cloud holds it.
    const QDeadlineTimer deadline(kCloudWaitMs);
    while (!deadline.hasExpired()) {
        waitForFuture(core.syncDBService.forciblySync(), int(deadline.remainingTime()));
        if (rowOf(m_cloud->rows(domain, "order"), "uuid", uuid).value("status").toString() == packaged)
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool TestAppCoreCloud::logIn(CloudCore &core, QString *failure, const QString &domain)
{
    QSignalSpy firstSync(&core.syncDBService, &ISyncDBService::firstSyncFinished);
    // A terminal without a domain is registered first (a failed answer, "Запрос на регистрацию
    // отправлен") and presses "Войти" again.
    bool loggedIn = false;
    for (int press = 0; press < 2 && !loggedIn; ++press) {
        QFuture<FlowResult> login = core.dispatch(QStringLiteral("auth_domain"), {{"domain", domain}});
        if (!waitForFuture(login, kCloudWaitMs)) {
            *failure = QStringLiteral("the login did not answer");
            return false;
        }
        const QString refusal = failureOf(login);
        loggedIn = refusal.isEmpty();
        if (!loggedIn)
            *failure = QStringLiteral("the login failed: %1").arg(refusal);
    }
    if (!loggedIn)
        return false;
    if (!QTest::qWaitFor([&] { return !firstSync.isEmpty(); }, kCloudWaitMs)) {
        *failure = QStringLiteral("no first synchronisation");
        return false;
    }
    return true;
}

void TestAppCoreCloud::loginSyncsLoadsAndFollowsMenuChanges()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(core->env.isOnline.get());
    QCOMPARE(core->env.domain.get(), QStringLiteral("demo"));
    // The demonstration point's menu came down and the full load filled the model.
    const int before = core->env.menuModel.rowCount();
    QVERIFY(before > 0);

    QList<QStringList> announced;
    bool offMainThread = false;
    connect(&core->env, &AppEnv::tablesChanged, this, [&](const TableSet &tables) {
        offMainThread = offMainThread || QThread::currentThread() != QCoreApplication::instance()->thread();
        if (tables.contains(QStringLiteral("menu")))
            announced << QStringList(tables.cbegin(), tables.cend());
    }, Qt::DirectConnection);

    // The cloud hands out rows changed after the terminal's last exchange: change the menu in a
    // later second than that exchange.
    QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > core->env.lastUpdate.get(); }, 30000));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"},
                      {"table", "menu"},
                      {"rows", QJsonArray{QJsonObject{{"id", 9001}, {"uuid", "m-9001"}, {"category_id", 1},
                                                      {"department_id", 1}, {"name", "Морс"}, {"price", 15000},
                                                      {"is_bulk", false}, {"is_active", true}, {"is_free_price", false},
                                                      {"sort_position", 99}, {"created_at", now}, {"updated_at", now},
                                                      {"deleted_at", QJsonValue::Null}}}}});
    QVERIFY(waitForFuture(core->syncDBService.forciblySync(), kCloudWaitMs));

    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, kCloudWaitMs);
    QCOMPARE(announced.first(), QStringList{"menu"});
    QVERIFY(!offMainThread);
    // Announced after the reload: the model already holds the new row.
    QCOMPARE(core->env.menuModel.rowCount(), before + 1);
    QSqlQuery query(ThreadStorage::instance()->database());
    QVERIFY(query.exec("SELECT name FROM menu WHERE id = 9001") && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("Морс"));
    core->quit();
}

void TestAppCoreCloud::quitDeliversTheJournalOnlyWhileOnline_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("countLost"); // the count point.db keeps says nothing is unsent
    QTest::newRow("online: delivered before the end") << true << false;
    QTest::newRow("offline: nothing sent") << false << false;
    QTest::newRow("online, the count lost: delivered all the same") << true << true;
}

void TestAppCoreCloud::quitDeliversTheJournalOnlyWhileOnline()
{
    QFETCH(bool, online);
    QFETCH(bool, countLost);
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    const QString uuid = QStringLiteral("quit-%1-%2").arg(online ? "online" : "offline", countLost ? "lost" : "kept");
    // No periodic exchange sends the row before the quit does.
    core->syncDBService.stop();
    QVERIFY(waitForFuture(core->env.syncModel->insert(QList<Sync>{journalRow(uuid)})));
    QTRY_VERIFY(core->env.syncModel->rowCount() > 0);
    if (countLost) {
        QSqlQuery lose(ThreadStorage::instance()->database());
        QVERIFY(lose.exec(QStringLiteral("UPDATE journal_unsent SET count = 0")));
        QVERIFY(waitForFuture(core->env.syncModel->update()));
        QTRY_COMPARE(core->env.syncModel->rowCount(), 0);
    }
    core->env.isOnline.set(online);
    m_cloud->clearRequests();

    core->quit();
    core.reset();
    QCOMPARE(hasUuid(m_cloud->rows("demo", "menu"), uuid), online);
    if (!online)
        QCOMPARE(m_cloud->requests(QStringLiteral("/v2/sync-db")).size(), 0);
}

void TestAppCoreCloud::goesWhileAnUploadWaitsForTheCloud()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    m_cloud->addFault({{"path", "/terminal/v1/logs"}, {"kind", "silent"}});
    m_cloud->clearRequests();
    LOG_CRITICAL(QStringLiteral("a line for the cloud"));
    QTRY_VERIFY_WITH_TIMEOUT((core->logService.update(), !m_cloud->requests(QStringLiteral("/v1/logs")).isEmpty()),
                             kCloudWaitMs);

    // A pool thread now waits for a reply that never comes, and its time-out needs the main
    // event loop: the core still goes, without a quit first.
    core.reset();
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

// "Удалить все данные" stops every service and signs the point out; the next login starts the
// local network again: the terminal listens and announces, the other terminal of the point
// links again, and in between the core says it is not connected and lists nobody.
void TestAppCoreCloud::removalAndLoginRejoinTheLocalNetwork()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    LocalSyncDBService &lan = core->localSyncDBService;
    QVERIFY(lan.transport());
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startOtherTerminal(other, otherData.path(), *core));
    QVERIFY(other.waitFor("link", "link 1", kCloudWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(lan.isConnect(), kCloudWaitMs);
    QTRY_COMPARE(lan.deviceModel()->rowCount(), 1);

    QSignalSpy connected(&lan, &LocalSyncDBService::connectedChanged);
    QFuture<FlowResult> removal = core->dispatch(QStringLiteral("remove_db"), {});
    QVERIFY(waitForFuture(removal, kCloudWaitMs));
    QVERIFY(!lan.isConnect());
    QCOMPARE(connected.size(), 1);
    QCOMPARE(lan.deviceModel()->rowCount(), 0);
    QVERIFY(other.waitFor("link", "link 0", kCloudWaitMs));

    // The sign-in page's login again.
    QVERIFY2(logIn(*core, &failure), qPrintable(failure));
    QVERIFY(other.waitFor("link", "link 1", kCloudWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(lan.isConnect(), kCloudWaitMs);
    QTRY_COMPARE(lan.deviceModel()->rowCount(), 1);
    QVERIFY(connected.size() >= 2);
    core->quit();
}

// A terminal signed in as "Demo" (a keyboard that capitalises the first letter) and one
// signed in as "demo" are one point: they link, and a change of the other terminal, which has
// no cloud, reaches this one over the local network.
void TestAppCoreCloud::domainTypedWithCapitalsLinksThePoint()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QFuture<FlowResult> removal = core->dispatch(QStringLiteral("remove_db"), {});
    QVERIFY(waitForFuture(removal, kCloudWaitMs));
    QVERIFY2(logIn(*core, &failure, QStringLiteral("Demo")), qPrintable(failure));

    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startOtherTerminal(other, otherData.path(), *core));
    QVERIFY(other.waitFor("link", "link 1", kCloudWaitMs));
    const QString uuid = QStringLiteral("o-typed-with-capitals");
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(other.ask(QStringLiteral("order %1 packaged %2").arg(uuid, stamp), kCloudWaitMs), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(storedStatus(uuid), QStringLiteral("packaged"), kCloudWaitMs);
    QCOMPARE(core->env.domain.get(), QStringLiteral("demo"));
    core->quit();
}

void TestAppCoreCloud::removalKeepsTheOrdersThisTerminalWrote_data()
{
    QTest::addColumn<bool>("packedHere");
    QTest::newRow("packed on this terminal") << true;
    // The master of a pair uploads the other terminal's changes as its own.
    QTest::newRow("uploaded for another terminal") << false;
}

// "Удалить все данные" and a new login: the orders whose last change in the cloud this
// terminal sent come back as the cloud holds them.
void TestAppCoreCloud::removalKeepsTheOrdersThisTerminalWrote()
{
    QFETCH(bool, packedHere);
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    const QJsonObject demo = rowOf(m_cloud->rows("demo", "order"), "number", packedHere ? "104" : "105");
    const QString uuid = demo.value("uuid").toString();
    QVERIFY(!uuid.isEmpty());
    QString expected;
    if (packedHere) {
        expected = QStringLiteral("packaged");
        QFuture<FlowResult> pack = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", expected}});
        QVERIFY(waitForFuture(pack, kCloudWaitMs));
        QVERIFY(!pack.result().isFailure());
        QVERIFY(waitForFuture(core->syncDBService.forciblySync(), kCloudWaitMs));
    } else {
        expected = QStringLiteral("given");
        QJsonObject relayed = demo;
        relayed.insert("status", expected);
        relayed.insert("updated_at", QDateTime::currentSecsSinceEpoch());
        m_cloud->control("POST", "/__control/rows",
                         {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{relayed}},
                          {"terminal", core->env.terminalUuid.get()}});
    }
    QCOMPARE(rowOf(m_cloud->rows("demo", "order"), "uuid", uuid).value("status").toString(), expected);

    QFuture<FlowResult> removal = core->dispatch(QStringLiteral("remove_db"), {});
    QVERIFY(waitForFuture(removal, kCloudWaitMs));
    QCOMPARE(storedStatus(uuid), QString());
    QVERIFY2(logIn(*core, &failure), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);
    QCOMPARE(storedStatus(uuid), expected);
    core->quit();
}

void TestAppCoreCloud::removalLosesNoChangeOfTheOtherTerminal_data()
{
    QTest::addColumn<bool>("cloudAnswers");
    QTest::newRow("the cloud answers during the removal") << true;
    QTest::newRow("the cloud unreachable during the removal, back later") << false;
}

// The master of a pair answers for the other terminal's change and holds it for the cloud; then
// "Удалить все данные" and a new login. The change ends on both terminals and in the cloud:
// sent before the emptying while the cloud answers, else sent again by the other terminal,
// which finds the master's database new at their next link.
void TestAppCoreCloud::removalLosesNoChangeOfTheOtherTerminal()
{
    QFETCH(bool, cloudAnswers);
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startLinkedOtherTerminal(other, otherData.path(), *core));
    // No exchange of its own sends the change before the removal does.
    core->syncDBService.stop();

    const QString uuid = cloudAnswers ? QStringLiteral("o-removal-answered") : QStringLiteral("o-removal-unreachable");
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(other.ask(QStringLiteral("order %1 packaged %2").arg(uuid, stamp)), QStringLiteral("ok"));
    // The master's answer: the other terminal will not send it to the cloud itself. And the
    // master's pong: it will not send it again to catch the master up either.
    QVERIFY(other.waitFor("unsent", "unsent 0", kCloudWaitMs));
    QVERIFY(other.waitFor(QStringLiteral("missed ") + PeerIdentity::peerId(&core->env), "missed 0", kCloudWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(storedStatus(uuid), QStringLiteral("packaged"), kCloudWaitMs);

    if (!cloudAnswers)
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "drop"}});
    QFuture<FlowResult> removal = core->dispatch(QStringLiteral("remove_db"), {});
    QVERIFY(waitForFuture(removal, kCloudWaitMs));
    QCOMPARE(storedStatus(uuid), QString());
    QCOMPARE(hasUuid(m_cloud->rows("demo", "order"), uuid), cloudAnswers);
    m_cloud->clearFaults();

    QVERIFY2(logIn(*core, &failure), qPrintable(failure));
    QVERIFY(packagedHereAndInTheCloud(*core, uuid));
    QCOMPARE(other.ask(QStringLiteral("get ") + uuid), QStringLiteral("order %1 packaged %2").arg(uuid, stamp));
    core->quit();
}

// The master's own change that the cloud did not take before "Удалить все данные" lives on in
// the other terminal, which took it: once the master signs in again that terminal sends it
// back, and the master, the other terminal and the cloud end in one state.
void TestAppCoreCloud::removalLeavesTheMastersChangeWithThePoint()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startLinkedOtherTerminal(other, otherData.path(), *core));

    const QString uuid = rowOf(m_cloud->rows("demo", "order"), "number", "104").value("uuid").toString();
    QVERIFY(!uuid.isEmpty());
    const QString before = rowOf(m_cloud->rows("demo", "order"), "uuid", uuid).value("status").toString();
    QVERIFY(before != QLatin1String("packaged"));
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "drop"}});
    QFuture<FlowResult> pack = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "packaged"}});
    QVERIFY(waitForFuture(pack, kCloudWaitMs));
    QVERIFY(!pack.result().isFailure());
    // The other terminal shows it.
    QTRY_VERIFY_WITH_TIMEOUT(other.ask(QStringLiteral("get ") + uuid).startsWith(QStringLiteral("order %1 packaged ").arg(uuid)),
                             kCloudWaitMs);

    QFuture<FlowResult> removal = core->dispatch(QStringLiteral("remove_db"), {});
    QVERIFY(waitForFuture(removal, kCloudWaitMs));
    QCOMPARE(rowOf(m_cloud->rows("demo", "order"), "uuid", uuid).value("status").toString(), before);
    m_cloud->clearFaults();

    QVERIFY2(logIn(*core, &failure), qPrintable(failure));
    QVERIFY(packagedHereAndInTheCloud(*core, uuid));
    QVERIFY(other.ask(QStringLiteral("get ") + uuid).startsWith(QStringLiteral("order %1 packaged ").arg(uuid)));
    core->quit();
}

void TestAppCoreCloud::readyTimeReachesEveryTerminalAndTheCloud_data()
{
    QTest::addColumn<bool>("onTheMaster");
    QTest::newRow("the waiter asks the master") << true;
    QTest::newRow("the waiter asks the other terminal") << false;
}

// A waiter asks one terminal of the pair to move a new kitchen line to "preparing" and, a few
// seconds later, to "ready". The time the line became ready ends the same on both terminals
// and in the cloud, which hears of it only from the master.
void TestAppCoreCloud::readyTimeReachesEveryTerminalAndTheCloud()
{
    QFETCH(bool, onTheMaster);
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    // The other terminal runs the core for the waiter; its own cloud is a closed port.
    QVERIFY(startOtherTerminal(other, otherData.path(), *core,
                               {"--core", "--host", QStringLiteral("127.0.0.1:%1").arg(freeTcpPort()), "--use-http"}));
    QVERIFY(other.waitFor("state", "state 0 1", kCloudWaitMs));

    // A new order's line, journalled by the master.
    const QString order = onTheMaster ? QStringLiteral("o-ready-on-master") : QStringLiteral("o-ready-on-other");
    ReceiptItem item;
    QVERIFY(journalNewLine(*core, order, &item));
    const auto itemThere = [&] { return other.ask(QStringLiteral("select receipt_item ") + item.uuid); };
    QVERIFY(QTest::qWaitFor([&] { return itemThere().startsWith(QLatin1String("select ")); }, kCloudWaitMs));

    const quint16 asked = onTheMaster ? m_lanPort : other.port();
    const QJsonObject step{{"uuid", item.uuid}, {"receipt_uuid", item.receipt_uuid}, {"menu_id", item.menu_id}};
    QCOMPARE(askedByAWaiter(asked, QStringLiteral("receipt_item_status"), step), QStringLiteral("ok"));
    // Both terminals hold the new record before the next step.
    QString record;
    QTRY_VERIFY_WITH_TIMEOUT(!(record = statusAtOf(item.uuid)).isEmpty(), kCloudWaitMs);
    const qint64 preparing = statusAtTime(record, QStringLiteral("preparing_at"));
    QVERIFY(preparing > 0);
    const auto preparingThere = [&] { return statusAtTime(other, record, QStringLiteral("preparing_at")); };
    QCOMPARE(awaited(preparingThere, preparing), preparing);

    QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > preparing; }, kCloudWaitMs));
    QCOMPARE(askedByAWaiter(asked, QStringLiteral("receipt_item_status"), step), QStringLiteral("ok"));
    const auto readyHere = [&] { return statusAtTime(record, QStringLiteral("ready_at")); };
    const auto readyThere = [&] { return statusAtTime(other, record, QStringLiteral("ready_at")); };
    const qint64 ready = onTheMaster ? readyHere() : readyThere();
    QVERIFY(ready > preparing);

    QTRY_COMPARE_WITH_TIMEOUT(readyHere(), ready, kCloudWaitMs);
    QCOMPARE(awaited(readyThere, ready), ready);
    // One whole exchange of the master at a time until the cloud holds it.
    const auto readyInTheCloud = [&] {
        waitForFuture(core->syncDBService.forciblySync(), kCloudWaitMs);
        return rowOf(m_cloud->rows("demo", "receipt_item_status_at"), "uuid", record).value("ready_at").toInteger();
    };
    QCOMPARE(awaited(readyInTheCloud, ready), ready);
    core->quit();
}

// The cloud drops every request until the point counts itself offline, then answers again; at
// once "Удалить все данные". The journal still goes to the cloud, and then the terminal stays
// signed out whatever its online state does: no request reaches the cloud, nothing listens on
// the local network and nothing is written to point.db, until the next login starts it all.
void TestAppCoreCloud::removalAfterAnOutageSendsTheJournalAndStaysSignedOut()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(listening(m_lanPort));
    // Offline at the third failed exchange; no online check within the test.
    syncEverySecond(core->env);
    TermianlConfig terminal = core->env.terminalConfig.get();
    terminal.max_api_error = 3;
    terminal.check_online_timeout = 600000;
    core->env.terminalConfig.set(terminal);
    core->syncDBService.manualSync(); // the timer takes the new period

    m_cloud->addFault({{"path", "*"}, {"kind", "drop"}});
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isOnline.get(), kCloudWaitMs);
    const QString uuid = QStringLiteral("removal-after-outage");
    QVERIFY(waitForFuture(core->env.syncModel->insert(QList<Sync>{journalRow(uuid)})));
    m_cloud->clearFaults();

    QFuture<FlowResult> removal = core->dispatch(QStringLiteral("remove_db"), {});
    QVERIFY(waitForFuture(removal, kCloudWaitMs));
    QCOMPARE(failureOf(removal), QString());
    QVERIFY(hasUuid(m_cloud->rows("demo", "menu"), uuid));
    QCOMPARE(downloadedRows(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud->requests(QStringLiteral("/v1/sync-off")).size(), 1, kCloudWaitMs);
    m_cloud->clearRequests();

    // 40 s on the sign-in page, the online state turning over and over meanwhile.
    QElapsedTimer clock;
    clock.start();
    int turns = 0;
    while (clock.elapsed() < 40000) {
        QTest::qWait(500);
        if (turns < 4 && clock.elapsed() > (turns + 1) * 8000) {
            core->env.isOnline.set(turns % 2 != 0);
            ++turns;
        }
        QCOMPARE(m_cloud->requests().size(), 0);
        QVERIFY(!core->localSyncDBService.transport());
        QVERIFY(!listening(m_lanPort));
        QCOMPARE(downloadedRows(), 0);
    }

    // The next login starts everything as a first one does.
    QVERIFY2(logIn(*core, &failure), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(downloadedRows() > 0, kCloudWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(listening(m_lanPort), kCloudWaitMs);
    core->quit();
}

// Another program holds point.db locked past the busy time-out: "Удалить все данные" fails with
// the database service's message and the data as they were, and the terminal goes on signed in
// as before: the other terminal links again, and its change reaches this one and, through this
// one's own exchanges, the cloud.
void TestAppCoreCloud::failedRemovalLeavesTheTerminalSyncing()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    syncEverySecond(core->env);
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startLinkedOtherTerminal(other, otherData.path(), *core));
    const int rows = downloadedRows();
    QVERIFY(rows > 0);

    QFuture<FlowResult> removal;
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(core->dbService.databaseFilePath());
        QVERIFY(holder.open());
        QSqlQuery hold(holder);
        QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        removal = core->dispatch(QStringLiteral("remove_db"), {});
        QVERIFY(waitForFuture(removal, 120000));
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        hold.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(failureOf(removal), QStringLiteral("Неудалось привести базу данных в актуальное состояние"));
    QCOMPARE(downloadedRows(), rows);

    QVERIFY(other.waitFor("link", "link 1", kCloudWaitMs));
    const QString uuid = QStringLiteral("o-failed-removal");
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(other.ask(QStringLiteral("order %1 packaged %2").arg(uuid, stamp)), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(storedStatus(uuid), QStringLiteral("packaged"), kCloudWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(m_cloud->rows("demo", "order"), "uuid", uuid).value("status").toString(),
                              QStringLiteral("packaged"), kCloudWaitMs);
    core->quit();
}

bool TestAppCoreCloud::removeForTheOtherPoint(CloudCore &core, bool known)
{
    QJsonArray terminals;
    if (known)
        terminals.append(core.env.terminalUuid.get());
    otherPointKnowing(terminals);
    return removeAllData(core);
}

bool TestAppCoreCloud::removeAllData(CloudCore &core)
{
    m_cloud->clearRequests();
    QFuture<FlowResult> removal = core.dispatch(QStringLiteral("remove_db"), {});
    if (!waitForFuture(removal, kCloudWaitMs) || !failureOf(removal).isEmpty())
        return false;
    // The removal's last word to the old point, sent without waiting for its answer.
    if (!QTest::qWaitFor([&] { return m_cloud->requests(QStringLiteral("/v1/sync-off")).size() == 1; }, kCloudWaitMs))
        return false;
    m_cloud->clearRequests();
    return true;
}

void TestAppCoreCloud::removalThenSignInToAnotherPoint_data()
{
    QTest::addColumn<bool>("known");
    QTest::newRow("a point that knows the terminal: one press") << true;
    QTest::newRow("a point asked to register it: a second press") << false;
}

// "Удалить все данные", then "Войти" with another restaurant's domain in the same run: a first
// sign-in there. The new point is asked to register the terminal (one that knows it signs it in
// at once, another takes the request and signs it in at the next press), the environment names
// the new point, the terminal links with that point's other terminal, and every request since
// the removal went to the new point.
void TestAppCoreCloud::removalThenSignInToAnotherPoint()
{
    QFETCH(bool, known);
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(removeForTheOtherPoint(*core, known));

    QSignalSpy firstSync(&core->syncDBService, &ISyncDBService::firstSyncFinished);
    QFuture<FlowResult> press = core->dispatch(QStringLiteral("auth_domain"), {{"domain", kOtherDomain}});
    QVERIFY(waitForFuture(press, kCloudWaitMs));
    const QJsonArray registrations = m_cloud->requests(QStringLiteral("/v1/registration"));
    QCOMPARE(registrations.size(), 1);
    QCOMPARE(registrations[0]["domain"].toString(), kOtherDomain);
    if (!known) {
        QCOMPARE(failureOf(press), QStringLiteral("Запрос на регистрацию отправлен"));
        press = core->dispatch(QStringLiteral("auth_domain"), {{"domain", kOtherDomain}});
        QVERIFY(waitForFuture(press, kCloudWaitMs));
    }
    QCOMPARE(failureOf(press), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!firstSync.isEmpty(), kCloudWaitMs);
    QCOMPARE(core->env.domain.get(), kOtherDomain);
    QTRY_COMPARE_WITH_TIMEOUT(core->env.pointConfig.get().id, kOtherPoint, kCloudWaitMs);

    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startOtherTerminal(other, otherData.path(), *core, {}, kOtherDomain));
    QVERIFY(other.waitFor("link", "link 1", kCloudWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(core->localSyncDBService.isConnect(), kCloudWaitMs);
    QCOMPARE(namingOtherThan(m_cloud->requests(), kOtherDomain), QStringList());
    core->quit();
}

// A terminal moved to another restaurant (removal, "Войти" there) meets a cloud outage: its
// online check asks the new point, and its exchanges afterwards go there too. Its "Выдать"
// lands in the new point's cloud and leaves the old point's order as it was.
void TestAppCoreCloud::movedTerminalNamesTheNewPointOnlyAfterAnOutage()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(removeForTheOtherPoint(*core, true));
    QVERIFY2(logIn(*core, &failure, kOtherDomain), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);

    // Offline at the third failed exchange, then an online check every second.
    syncEverySecond(core->env);
    TermianlConfig terminal = core->env.terminalConfig.get();
    terminal.max_api_error = 3;
    terminal.check_online_timeout = 1000;
    core->env.terminalConfig.set(terminal);
    core->syncDBService.manualSync(); // the timer takes the new period
    const qsizetype tokens = m_cloud->requests(QStringLiteral("/v1/oauth/token")).size();
    m_cloud->addFault({{"path", "*"}, {"kind", "drop"}});
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isOnline.get(), kCloudWaitMs);
    // An online check asked during the outage.
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud->requests(QStringLiteral("/v1/oauth/token")).size() > tokens, kCloudWaitMs);
    m_cloud->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(core->env.isOnline.get(), kCloudWaitMs);
    QCOMPARE(namingOtherThan(m_cloud->requests(), kOtherDomain), QStringList());

    // Order 105 is packaged in both restaurants, under the same uuid.
    const QString uuid = rowOf(m_cloud->rows(kOtherDomain, "order"), "number", "105").value("uuid").toString();
    QVERIFY(!uuid.isEmpty());
    QCOMPARE(rowOf(m_cloud->rows("demo", "order"), "uuid", uuid).value("status").toString(), QStringLiteral("packaged"));
    QFuture<FlowResult> give = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "given"}});
    QVERIFY(waitForFuture(give, kCloudWaitMs));
    QCOMPARE(failureOf(give), QString());
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(m_cloud->rows(kOtherDomain, "order"), "uuid", uuid).value("status").toString(),
                              QStringLiteral("given"), kCloudWaitMs);
    QCOMPARE(rowOf(m_cloud->rows("demo", "order"), "uuid", uuid).value("status").toString(), QStringLiteral("packaged"));
    QCOMPARE(namingOtherThan(m_cloud->requests(), kOtherDomain), QStringList());
    core->quit();
}

void TestAppCoreCloud::removalEndsTheSupportSession_data()
{
    QTest::addColumn<bool>("signedInBefore");
    // The support sign-in takes the other terminal's uuid for this one's.
    QTest::newRow("support the first sign-in of the run") << false;
    QTest::newRow("support after a sign-in and a removal") << true;
}

// Support signs in on this terminal as the point's other terminal ("demo/<its uuid>"), then
// "Удалить все данные" and the ordinary sign-in ("demo") in the same run: the terminal is itself
// again. It registers and asks for tokens under its own uuid, no request carries the support
// header, the other terminal links with it, and its "Собран" gets a journal row and reaches the
// other terminal and the cloud.
void TestAppCoreCloud::removalEndsTheSupportSession()
{
    QFETCH(bool, signedInBefore);
    QString failure;
    std::unique_ptr<CloudCore> core;
    if (signedInBefore) {
        core = loggedInCore(&failure);
        QVERIFY2(core, qPrintable(failure));
        QVERIFY(removeAllData(*core));
    } else {
        core = cloudCore();
        QVERIFY(withoutOtherPointsData(*core));
    }
    const QString own = core->env.terminalUuid.get();
    QVERIFY(!own.isEmpty() && own != kOtherTerminal);

    m_cloud->clearRequests();
    QVERIFY2(logIn(*core, &failure, QStringLiteral("demo/") + kOtherTerminal), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);
    QVERIFY(core->env.isSupportMode.get());
    int asked = 0;
    QCOMPARE(namingOtherTerminalThan(m_cloud->requests(), kOtherTerminal, &asked), QStringList());
    QVERIFY(asked > 0);

    QVERIFY(removeAllData(*core));
    QVERIFY2(logIn(*core, &failure), qPrintable(failure));
    QCOMPARE(namingOtherTerminalThan(m_cloud->requests(), own, &asked), QStringList());
    QVERIFY(asked > 0);
    QCOMPARE(inSupportMode(m_cloud->requests()), QStringList());
    QVERIFY(core->env.terminalUuid.isLocked());
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);
    // The other terminal links only with a peer that names another uuid than its own.
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startOtherTerminal(other, otherData.path(), *core));
    QVERIFY(other.waitFor("link", "link 1", kCloudWaitMs));

    const QString uuid = rowOf(m_cloud->rows("demo", "order"), "number", "104").value("uuid").toString();
    QVERIFY(!uuid.isEmpty());
    QFuture<FlowResult> pack = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "packaged"}});
    QVERIFY(waitForFuture(pack, kCloudWaitMs));
    QCOMPARE(failureOf(pack), QString());
    QVERIFY(journalRowsOf(uuid) > 0);
    QVERIFY(packagedHereAndInTheCloud(*core, uuid));
    QTRY_VERIFY_WITH_TIMEOUT(other.ask(QStringLiteral("get ") + uuid).startsWith(QStringLiteral("order %1 packaged ").arg(uuid)),
                             kCloudWaitMs);
    QCOMPARE(inSupportMode(m_cloud->requests()), QStringList());
    core->quit();
}

void TestAppCoreCloud::restartEndsTheSupportSession_data()
{
    QTest::addColumn<QString>("held"); // the domain the terminal holds before the support sign-in
    // Registered first: "Войти" twice.
    QTest::newRow("support the terminal's first sign-in") << QString();
    QTest::newRow("support on a terminal that knows its point") << QStringLiteral("demo");
}

// Support signs in on this terminal as the point's other terminal ("demo/<its uuid>"), then the
// program ends and starts again on the same data. The start holds the point's domain alone and
// signs in with it as any start does: the terminal is itself, under its own uuid, without the
// support header, and its "Собран" gets a journal row and reaches the cloud.
void TestAppCoreCloud::restartEndsTheSupportSession()
{
    QFETCH(QString, held);
    QString failure;
    // From emptied data: the cloud's orders as it holds them now.
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(removeAllData(*core));
    core->env.domain.set(held);
    const QString own = core->env.terminalUuid.get();
    QVERIFY(!own.isEmpty() && own != kOtherTerminal);
    QVERIFY2(logIn(*core, &failure, QStringLiteral("demo/") + kOtherTerminal), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);
    QVERIFY(core->env.isSupportMode.get());
    QCOMPARE(core->env.terminalUuid.get(), kOtherTerminal);
    // The broker's topics and the other terminals' handshake name the point by it.
    QCOMPARE(core->env.domain.get(), QStringLiteral("demo"));
    core->quit();
    core.reset();

    core = cloudCore();
    QCOMPARE(core->env.domain.get(), QStringLiteral("demo"));
    m_cloud->clearRequests();
    // The sign-in page's own sign-in at a start, with the domain it shows.
    QVERIFY2(logIn(*core, &failure, core->env.domain.get()), qPrintable(failure));
    QVERIFY(!core->env.isSupportMode.get());
    QCOMPARE(core->env.terminalUuid.get(), own);
    QVERIFY(!core->env.syncModel->isReadOnly());
    int asked = 0;
    QCOMPARE(namingOtherTerminalThan(m_cloud->requests(), own, &asked), QStringList());
    QVERIFY(asked > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);

    const QString uuid = rowOf(m_cloud->rows("demo", "order"), "number", "104").value("uuid").toString();
    QVERIFY(!uuid.isEmpty());
    QFuture<FlowResult> pack = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "packaged"}});
    QVERIFY(waitForFuture(pack, kCloudWaitMs));
    QCOMPARE(failureOf(pack), QString());
    QVERIFY(journalRowsOf(uuid) > 0);
    QVERIFY(packagedHereAndInTheCloud(*core, uuid));
    QCOMPARE(inSupportMode(m_cloud->requests()), QStringList());
    core->quit();
}

// The other terminal's cable to the master is out; it still reaches the cloud. A waiter has the
// master start a line, the other terminal hears of it through the cloud, and the waiter has the
// other terminal make it ready. Once the cable is back, the line's one kitchen-times record holds
// the same start and ready time on both terminals and in the cloud.
void TestAppCoreCloud::readyTimeSetWhileCutOffReachesEveryView()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startOtherTerminal(other, otherData.path(), *core, {"--core", "--host", m_cloud->host(), "--use-http"}));
    QCOMPARE(other.ask(QStringLiteral("login demo"), kCloudWaitMs), QStringLiteral("ok"));
    // The point's terminal configuration came with the sign-in: the master stays the master.
    QCOMPARE(other.ask(QStringLiteral("user 2")), QStringLiteral("ok"));
    QVERIFY(other.waitFor("state", "state 0 1", kCloudWaitMs));

    ReceiptItem item;
    QVERIFY(journalNewLine(*core, QStringLiteral("o-ready-while-cut"), &item));
    const auto lineThere = [&] {
        const QString answer = other.ask(QStringLiteral("select receipt_item ") + item.uuid);
        if (!answer.startsWith(QLatin1String("select ")))
            return QString();
        return QJsonDocument::fromJson(answer.mid(7).toUtf8()).object().value("status").toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(lineThere(), ReceiptItemStatus::PENDING_STATUS, kCloudWaitMs);
    const QString recordsBefore = other.ask(QStringLiteral("count receipt_item_status_at"));
    QCOMPARE(other.ask(QStringLiteral("stop")), QStringLiteral("ok"));

    const QJsonObject step{{"uuid", item.uuid}, {"receipt_uuid", item.receipt_uuid}, {"menu_id", item.menu_id}};
    QCOMPARE(askedByAWaiter(m_lanPort, QStringLiteral("receipt_item_status"), step), QStringLiteral("ok"));
    const QString record = statusAtOf(item.uuid);
    QVERIFY(!record.isEmpty());
    const qint64 preparing = statusAtTime(record, QStringLiteral("preparing_at"));
    QVERIFY(preparing > 0);
    // The master's exchange takes the start to the cloud, the other terminal's brings it there.
    const auto startedThere = [&] {
        waitForFuture(core->syncDBService.forciblySync(), kCloudWaitMs);
        other.ask(QStringLiteral("exchange"), kCloudWaitMs);
        return lineThere();
    };
    QTRY_COMPARE_WITH_TIMEOUT(startedThere(), ReceiptItemStatus::PREPARING_STATUS, kCloudWaitMs);

    QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > preparing; }, kCloudWaitMs));
    const QString ask = QStringLiteral("flow receipt_item_status ")
        + QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact));
    QCOMPARE(other.ask(ask, kCloudWaitMs), QStringLiteral("ok"));
    QCOMPARE(lineThere(), ReceiptItemStatus::READY_STATUS);
    const qint64 ready = statusAtTime(other, record, QStringLiteral("ready_at"));
    QVERIFY(ready > preparing);

    // The cable is back.
    QCOMPARE(other.ask(QStringLiteral("run")), QStringLiteral("ok"));
    const auto readyHere = [&] { return statusAtTime(record, QStringLiteral("ready_at")); };
    QCOMPARE(awaited(readyHere, ready), ready);
    QCOMPARE(statusAtTime(record, QStringLiteral("preparing_at")), preparing);
    const auto preparingThere = [&] { return statusAtTime(other, record, QStringLiteral("preparing_at")); };
    QCOMPARE(awaited(preparingThere, preparing), preparing);
    QCOMPARE(statusAtTime(other, record, QStringLiteral("ready_at")), ready);
    // One record for the line on each terminal.
    QCOMPARE(statusAtOf(item.uuid), record);
    const int before = recordsBefore.section(QLatin1Char(' '), 1).toInt();
    QCOMPARE(other.ask(QStringLiteral("count receipt_item_status_at")), QStringLiteral("count %1").arg(before + 1));
    const auto inTheCloud = [&](const char *column) {
        waitForFuture(core->syncDBService.forciblySync(), kCloudWaitMs);
        return rowOf(m_cloud->rows("demo", "receipt_item_status_at"), "uuid", record).value(QLatin1String(column)).toInteger();
    };
    QCOMPARE(awaited([&] { return inTheCloud("ready_at"); }, ready), ready);
    QCOMPARE(inTheCloud("preparing_at"), preparing);
    core->quit();
}

// A new terminal signs in as support for the one terminal another restaurant knows
// ("cafe2/<its uuid>"), then the program ends and starts again on the same data. The start signs
// in as this terminal, which that point does not know: "Войти" takes the road of a new terminal,
// sending the registration request under this terminal's own uuid, and once the point has
// approved it the terminal signs in as itself.
void TestAppCoreCloud::restartOnAPointThatDoesNotKnowTheTerminal()
{
    QString failure;
    // From emptied data: a terminal that holds no point.
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(removeAllData(*core));
    const QString own = core->env.terminalUuid.get();
    QVERIFY(!own.isEmpty() && own != kOtherTerminal);
    core = restartAfterSupportOnTheOtherPoint(std::move(core));
    QVERIFY(core);
    QCOMPARE(core->env.domain.get(), kOtherDomain);
    m_cloud->clearRequests();
    QSignalSpy firstSync(&core->syncDBService, &ISyncDBService::firstSyncFinished);
    // The sign-in page's own sign-in at the start, then "Войти", with the domain it shows.
    const auto press = [&] {
        QFuture<FlowResult> login = core->dispatch(QStringLiteral("auth_domain"), {{"domain", core->env.domain.get()}});
        return waitForFuture(login, kCloudWaitMs) ? failureOf(login) : QStringLiteral("no answer");
    };
    QCOMPARE(press(), QStringLiteral("Запрос на регистрацию отправлен"));
    QCOMPARE(press(), QStringLiteral("Запрос на регистрацию уже отправлен"));
    QCOMPARE(m_cloud->requests(QStringLiteral("/v1/registration")).size(), 2);
    QVERIFY(firstSync.isEmpty());

    otherPointKnowing({kOtherTerminal, own});
    QCOMPARE(press(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!firstSync.isEmpty(), kCloudWaitMs);
    QVERIFY(!core->env.isSupportMode.get());
    QCOMPARE(core->env.terminalUuid.get(), own);
    QVERIFY(!core->env.syncModel->isReadOnly());
    int asked = 0;
    QCOMPARE(namingOtherTerminalThan(m_cloud->requests(), own, &asked), QStringList());
    QVERIFY(asked > 0);
    QCOMPARE(inSupportMode(m_cloud->requests()), QStringList());
    QCOMPARE(namingOtherThan(m_cloud->requests(), kOtherDomain), QStringList());
    core->quit();
}

void TestAppCoreCloud::otherPointKnowing(const QJsonArray &terminals)
{
    m_cloud->control("POST", "/__control/points",
                     {{"domain", kOtherDomain}, {"point_id", kOtherPoint}, {"name", "Кафе на Неглинной"},
                      {"terminals", terminals}});
}

std::unique_ptr<CloudCore> TestAppCoreCloud::restartAfterSupportOnTheOtherPoint(std::unique_ptr<CloudCore> core)
{
    otherPointKnowing({kOtherTerminal});
    m_cloud->settings({{"approve_registrations", false}});
    QString failure;
    if (!logIn(*core, &failure, kOtherDomain + QLatin1Char('/') + kOtherTerminal)) {
        qWarning("%s", qPrintable(failure));
        return nullptr;
    }
    if (!QTest::qWaitFor([&] { return !core->env.isFirstLoad && !core->env.isFullLoadRunning(); }, kCloudWaitMs)
        || !core->env.isSupportMode.get())
        return nullptr;
    core->quit();
    core.reset();
    return cloudCore();
}

// A terminal signs in as support for the other restaurant's terminal, and its data are that
// restaurant's, one order only it has among them. After a restart that restaurant refuses the
// terminal itself, and the operator types the own point's domain: the sign-in asks no cloud
// anything and names the restaurant whose data the terminal holds. Confirmed, the data go and the
// terminal signs in to its point as a new one: it holds the point's data only (its configuration
// too), and its "Собран" reaches the point's cloud alone.
void TestAppCoreCloud::signInToAnotherPointAfterASupportSession()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(removeAllData(*core));
    const QString own = core->env.terminalUuid.get();
    otherPointKnowing({kOtherTerminal});
    QJsonObject only = rowOf(m_cloud->rows(kOtherDomain, "order"), "number", "106");
    QVERIFY(!only.isEmpty());
    only.insert("uuid", "o-of-the-other-point-only");
    only.insert("number", "201");
    only.insert("updated_at", QDateTime::currentSecsSinceEpoch());
    m_cloud->control("POST", "/__control/rows", {{"domain", kOtherDomain}, {"table", "order"}, {"rows", QJsonArray{only}}});
    core = restartAfterSupportOnTheOtherPoint(std::move(core));
    QVERIFY(core);
    QVERIFY(!storedStatus(only["uuid"].toString()).isEmpty());
    QCOMPARE(core->env.domain.get(), kOtherDomain);

    const auto press = [&](const QJsonObject &args) {
        QFuture<FlowResult> login = core->dispatch(QStringLiteral("auth_domain"), args);
        return waitForFuture(login, kCloudWaitMs) ? failureOf(login) : QStringLiteral("no answer");
    };
    // The sign-in page's own sign-in at the start: the restaurant does not know this terminal.
    QCOMPARE(press({{"domain", kOtherDomain}}), QStringLiteral("Запрос на регистрацию отправлен"));
    m_cloud->clearRequests();
    QCOMPARE(press({{"domain", "demo"}}), QStringLiteral("Терминал хранит данные точки «cafe2»"));
    // Nothing is asked of either point.
    QCOMPARE(m_cloud->requests().size(), 0);
    QVERIFY(!storedStatus(only["uuid"].toString()).isEmpty());
    QCOMPARE(core->env.domain.get(), kOtherDomain);

    QSignalSpy firstSync(&core->syncDBService, &ISyncDBService::firstSyncFinished);
    QCOMPARE(press({{"domain", "demo"}, {"remove_data", true}}), QStringLiteral("Запрос на регистрацию отправлен"));
    const QJsonArray registrations = m_cloud->requests(QStringLiteral("/v1/registration"));
    QCOMPARE(registrations.size(), 1);
    QCOMPARE(registrations[0]["domain"].toString(), QStringLiteral("demo"));
    QCOMPARE(registrations[0]["body"]["uuid"].toString(), own);
    QCOMPARE(storedStatus(only["uuid"].toString()), QString());
    m_cloud->clearRequests();
    QCOMPARE(press({{"domain", "demo"}}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!firstSync.isEmpty(), kCloudWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!core->env.isFirstLoad && !core->env.isFullLoadRunning(), kCloudWaitMs);

    QCOMPARE(storedStatus(only["uuid"].toString()), QString());
    const QJsonObject demoPoint = QJsonDocument::fromJson(
        rowOf(m_cloud->rows("demo", "config"), "key", "point").value("value").toString().toUtf8()).object();
    QVERIFY(demoPoint.value("id").toInt() != kOtherPoint);
    QCOMPARE(core->env.pointConfig.get().id, demoPoint.value("id").toInt());
    QCOMPARE(ENVRepo::selectENV(QStringLiteral("domain")), QStringLiteral("demo"));
    QVERIFY(!core->env.isSupportMode.get());
    QCOMPARE(core->env.terminalUuid.get(), own);

    const QString uuid = rowOf(m_cloud->rows("demo", "order"), "number", "104").value("uuid").toString();
    const QString otherStatus = rowOf(m_cloud->rows(kOtherDomain, "order"), "uuid", uuid).value("status").toString();
    QVERIFY(!uuid.isEmpty() && otherStatus != QLatin1String("packaged"));
    QFuture<FlowResult> pack = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "packaged"}});
    QVERIFY(waitForFuture(pack, kCloudWaitMs));
    QCOMPARE(failureOf(pack), QString());
    QVERIFY(packagedHereAndInTheCloud(*core, uuid));
    QCOMPARE(rowOf(m_cloud->rows(kOtherDomain, "order"), "uuid", uuid).value("status").toString(), otherStatus);
    QVERIFY(!hasUuid(m_cloud->rows("demo", "order"), only["uuid"].toString()));
    // The removal's last word to the old point may arrive late; nothing else goes there.
    QStringList elsewhere = namingOtherThan(m_cloud->requests(), QStringLiteral("demo"));
    elsewhere.removeIf([](const QString &request) { return request.contains(QLatin1String("/v1/sync-off ")); });
    QCOMPARE(elsewhere, QStringList());
    core->quit();
}

// After the same support session the program starts again while the cloud is unreachable: the
// terminal signs in offline, on the restaurant's data it holds. Once the cloud answers again and
// refuses the terminal as one it does not know, the terminal sends its registration request under
// its own uuid, once; when the restaurant approves it, the terminal is online as itself and its
// "Собран" reaches that restaurant's cloud.
void TestAppCoreCloud::offlineStartAfterSupportRegistersOnceTheCloudIsBack()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    QVERIFY(removeAllData(*core));
    const QString own = core->env.terminalUuid.get();
    core = restartAfterSupportOnTheOtherPoint(std::move(core));
    QVERIFY(core);
    // An online check a second, also once the start's services have read the configuration
    // again.
    TermianlConfig terminal = core->env.terminalConfig.get();
    terminal.check_online_timeout = 1000;
    QVERIFY_THROWS_NO_EXCEPTION(ENVRepo::insertENV(
        QStringLiteral("terminal"), QString::fromUtf8(QJsonDocument(terminal.toJSON()).toJson(QJsonDocument::Compact))));
    core->env.terminalConfig.set(terminal);

    m_cloud->addFault({{"path", "*"}, {"kind", "drop"}});
    QFuture<FlowResult> login = core->dispatch(QStringLiteral("auth_domain"), {{"domain", core->env.domain.get()}});
    QVERIFY(waitForFuture(login, kCloudWaitMs));
    QCOMPARE(failureOf(login), QString());
    QVERIFY(!core->env.isOnline.get());
    m_cloud->clearRequests();
    m_cloud->clearFaults();

    // Each look at the cloud's log takes a while of its own: the waits count real time.
    const auto registrations = [&] { return m_cloud->requests(QStringLiteral("/v1/registration")); };
    QVERIFY(QTest::qWaitFor([&] { return !registrations().isEmpty(); }, kCloudWaitMs));
    const QJsonObject registration = registrations().first().toObject();
    QCOMPARE(registration["domain"].toString(), kOtherDomain);
    QCOMPARE(registration["body"]["uuid"].toString(), own);
    // Refused again while the approval waits: no further request.
    const auto refusals = [&] { return m_cloud->requests(QStringLiteral("/v1/oauth/token")).size(); };
    const qsizetype before = refusals();
    QVERIFY(QTest::qWaitFor([&] { return refusals() >= before + 2; }, kCloudWaitMs));
    QCOMPARE(registrations().size(), 1);
    QVERIFY(!core->env.isOnline.get());

    otherPointKnowing({kOtherTerminal, own});
    QTRY_VERIFY_WITH_TIMEOUT(core->env.isOnline.get(), kCloudWaitMs);
    QCOMPARE(registrations().size(), 1);
    const QString uuid = rowOf(m_cloud->rows(kOtherDomain, "order"), "number", "104").value("uuid").toString();
    QVERIFY(!uuid.isEmpty());
    QFuture<FlowResult> pack = core->dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "packaged"}});
    QVERIFY(waitForFuture(pack, kCloudWaitMs));
    QCOMPARE(failureOf(pack), QString());
    QVERIFY(packagedHereAndInTheCloud(*core, uuid, kOtherDomain));
    int asked = 0;
    QCOMPARE(namingOtherTerminalThan(m_cloud->requests(), own, &asked), QStringList());
    QVERIFY(asked > 0);
    QCOMPARE(inSupportMode(m_cloud->requests()), QStringList());
    QCOMPARE(namingOtherThan(m_cloud->requests(), kOtherDomain), QStringList());
    core->quit();
}

// Support signs in on a third terminal of the local network as this one, the point's master
// ("demo/<its uuid>"), and this one's program starts again (a till reboot: a new core on its
// data). The support session takes no place among the point's terminals: the other terminal
// links with this one again, its "Собран" reaches this one and, at this one's next exchange,
// the cloud, and the support session listens nowhere and holds no link.
void TestAppCoreCloud::supportSessionStaysOffTheLocalNetwork()
{
    QString failure;
    auto core = loggedInCore(&failure);
    QVERIFY2(core, qPrintable(failure));
    const QString master = core->env.terminalUuid.get();
    QTemporaryDir otherData;
    TerminalProcess other(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(startLinkedOtherTerminal(other, otherData.path(), *core, kFirstSortingTerminal));

    // A program of no point yet, whose mesh is then the one its sign-in's first synchronisation
    // starts, as on a till.
    QTemporaryDir supportData;
    TerminalProcess support(buildPath(VT_TEST_TERMINAL_BIN));
    QVERIFY(support.start(supportData.path(), kSupportTerminal, 1, reservedTcpPort(), m_discovery,
                          {"--core", "--host", m_cloud->host(), "--use-http", "--domain", "demo", "--point", "0",
                           "--reconnect-ms", "300", "--backoff-max-ms", "1000", "--announce-ms", "300"}));
    QCOMPARE(support.ask(QStringLiteral("stop")), QStringLiteral("ok"));
    QCOMPARE(support.ask(QStringLiteral("login demo/") + master, kCloudWaitMs), QStringLiteral("ok"));

    core->quit();
    core.reset();
    core = cloudCore(true);
    QVERIFY2(logIn(*core, &failure, core->env.domain.get()), qPrintable(failure));
    QCOMPARE(core->env.terminalUuid.get(), master);
    QTRY_VERIFY_WITH_TIMEOUT(core->localSyncDBService.isConnect(), kCloudWaitMs);

    const QString uuid = QStringLiteral("o-beside-a-support-session");
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(other.ask(QStringLiteral("order %1 packaged %2").arg(uuid, stamp)), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(storedStatus(uuid), QStringLiteral("packaged"), kCloudWaitMs);
    QVERIFY(packagedHereAndInTheCloud(*core, uuid));
    QCOMPARE(support.ask(QStringLiteral("link")), QStringLiteral("link 0"));
    QVERIFY(!listening(support.port()));
    QCOMPARE(other.ask(QStringLiteral("devices")), QStringLiteral("devices ") + PeerIdentity::peerId(&core->env));
    QCOMPARE(core->localSyncDBService.deviceModel()->rowCount(), 1);
    core->quit();
}

QTEST_GUILESS_MAIN(TestAppCoreCloud)
#include "tst_appcorecloud.moc"

// A headless terminal for the sync tests: its own database file, configuration, journal and
// local-network sync, driven by lines on stdin and answering on stdout.
//
// Options: --data DIR --uuid U --user ID --point ID --domain D --port P --discovery P
//          [--ping-ms MS] [--reconnect-ms MS] [--type websocket|mqtt] [--master 0|1]
//          [--heartbeat-ms MS] [--logs] (log records to the console and logs.db)
//          [--max-waiters N] [--max-peers N] (the local-sync settings) [--max-unsent BYTES]
//          [--handshake-ms MS]
//          [--backoff-max-ms MS] [--announce-ms MS]
//          [--core --host 127.0.0.1:P [--use-http]]
// With --core the terminal is the application core itself: its database, configuration,
// journal, log service and remote flows are the core's (point.db and logs.db in
// DIR/share/<program name>; --logs is implied), the local sync is the core's own service
// started with the options above, and the cloud host must be a loopback address (exit code 4
// otherwise). The core's console log goes to stderr, so stdout keeps only the answers.
// With type "mqtt" the broker settings are the "mqtt-config" row of the terminal's config
// table, read at start and replaced by the "mqttconfig" command.
// Commands (one per line), each answered by one line:
//   order UUID STATUS UPDATED_AT   writes the order and journals it       -> "ok"
//   take UUID STATUS UPDATED_AT    writes the order as a cloud download does, journalling
//                                  nothing                                -> "ok"
//   orders PREFIX N STATUS UPDATED_AT CHARS
//                                  writes and journals N new orders PREFIX-0000 ... in one go,
//                                  each with a comment of CHARS Russian letters -> "ok"
//   get UUID                       -> "order UUID STATUS UPDATED_AT" or "none"
//   unsent                         -> "unsent N" (journal rows not yet marked sent)
//   state                          -> "state MASTER PEERS" (1/0, number of peers)
//   dump                           -> "dump HASH" over every order row
//   droptable NAME                 drops a table so that writes to it fail -> "ok"
//   exchange                       (with --core) one cloud exchange and replay -> "ok"
//   flow NAME JSON                 (with --core) runs the flow here -> "ok" or "error MESSAGE"
//   mqttconfig JSON                stores and applies the "mqtt-config" row -> "ok"
//   link                           -> "link 1" or "link 0" (transport connected)
//   devices                        -> "devices UUID,UUID" (device list, sorted)
//   user ID                        sets the terminal configuration's user id -> "ok"
//   clients                        -> "clients N" (registered waiter clients)
//   count TABLE                    -> "count N" (rows of a table of the point database)
//   select TABLE UUID              -> "select JSON" (the row as compact JSON) or "none"
//   reconnects                     -> "reconnects ID:ATTEMPTS:WAITMS,..." (peers to dial again)
//   missed ID                      -> "missed N" (batches a new link with the peer would resend,
//                                     -1: it would get the journal's newest rows)
//   stop                           stops the local sync -> "ok"
//   run                            starts it (again) -> "ok"
//   login TEXT                     (with --core) the sign-in page's "Войти" with TEXT in the
//                                  domain field -> "ok" once signed in and its first
//                                  synchronisation has ended, or "error MESSAGE"
//   fds                            -> "fds N" (descriptors the process holds open)
//   quit
// Unprompted lines: "ready PORT" once listening, "backsync N JSON" for each batch the master
// would journal for the cloud (N rows, JSON the batch).
// With --core the order statuses of a signed-in point ("created", "packaged", "given", and
// "archived" inactive) are stored when the table is empty.

#include "../loopbackpeer.h"
#include "../russiantext.h"

#include "appcore.h"
#include "appenv.h"
#include "entities/order.h"
#include "models/syncmodel.h"
#include "repos/entityrepo.h"
#include "repos/envrepo.h"
#include "services/db/dbservice.h"
#include "services/env/configs/localsyncconfig.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "services/logs/ilogservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "shared/appexception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <unistd.h>

namespace {

// Where the answers go (stdout unless the core's console log takes it over).
FILE *answers = stdout;

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), answers);
    std::fflush(answers);
}

// The core with the members this program drives in reach. Its local sync starts here, with
// the test's ports, instead of after a first cloud synchronisation.
class CoreTerminal : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::dbService;
    using AppCore::localSyncDBService;
    using AppCore::logicService;
    using AppCore::syncDBService;
};

// A plain table name (the test's own words, never spliced unchecked).
bool isTableName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!(c.isLower() && c.unicode() < 128) && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

// "host:port" naming a loopback address.
bool isLoopbackHost(const QString &host)
{
    const QString name = host.section(QLatin1Char(':'), 0, 0);
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(name) && address.isLoopback();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral("1.0.0"));
    app.setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
    app.setProperty("LONG_APP_NAME", QStringLiteral("package"));
    app.setProperty("VERSION_CODE", QStringLiteral("72"));

    QCommandLineParser parser;
    const QStringList valued = {"data",    "uuid",         "user", "point",  "domain",      "port",
                                "discovery", "ping-ms", "reconnect-ms", "type", "master", "heartbeat-ms",
                                "max-waiters", "max-peers", "max-unsent", "handshake-ms", "backoff-max-ms", "announce-ms"};
    for (const QString &name : valued)
        parser.addOption(QCommandLineOption(name, name, name));
    parser.addOption(QCommandLineOption("logs"));
    // The core reads --host, --use-http and --uuid from the command line itself.
    parser.addOption(QCommandLineOption("core"));
    parser.addOption(QCommandLineOption("host", "host", "host"));
    parser.addOption(QCommandLineOption("use-http"));
    parser.process(app);
    const bool withCore = parser.isSet("core");

    // Log records on the console (stdout, "[LEVEL] ..." lines) and in logs.db.
    struct TerminalLog : ILogService {
        using ILogService::ILogService;
        void run() override {}
        void stop() override {}
    };
    std::unique_ptr<TerminalLog> logs;

    std::unique_ptr<CoreTerminal> core;
    std::unique_ptr<DBService> ownDb;
    std::unique_ptr<AppEnv> ownEnv;
    std::unique_ptr<LogicService> ownLogic;
    std::unique_ptr<LocalSyncDBService> ownSync;
    if (withCore) {
        // Nothing of the core may reach past this machine.
        if (!isLoopbackHost(parser.value("host")))
            return 4;
        const QDir data(parser.value("data"));
        qputenv("HOME", data.absolutePath().toLocal8Bit());
        qputenv("XDG_DATA_HOME", data.absoluteFilePath(QStringLiteral("share")).toLocal8Bit());
        const int protocol = dup(STDOUT_FILENO);
        if (protocol < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            return 5;
        answers = fdopen(protocol, "w");
        try {
            core = std::make_unique<CoreTerminal>();
        } catch (...) {
            return 2;
        }
    } else {
        ownDb = std::make_unique<DBService>(
            DBService::DatabaseFile{QDir(parser.value("data")).filePath(QStringLiteral("point.db"))});
        ownDb->setFailureReporter([](const QString &, const QString &) {});
        if (!ownDb->migrate())
            return 2;
        ownEnv = std::make_unique<AppEnv>();
        try {
            ownEnv->databaseId.set(ENVRepo::databaseId());
        } catch (const AppException &) {
            return 2;
        }
    }
    DBService &db = core ? core->dbService : *ownDb;
    AppEnv &env = core ? *core->appEnv() : *ownEnv;

    if (parser.isSet("logs") && !core) {
        logs = std::make_unique<TerminalLog>(&env);
        logs->runDB();
    }
    env.terminalUuid.set(parser.value("uuid"));
    env.domain.set(parser.value("domain"));
    PointConfig point;
    point.id = parser.value("point").toInt();
    env.pointConfig.set(point);
    TermianlConfig terminal;
    terminal.user_id = parser.value("user").toInt();
    terminal.terminalName = parser.value("uuid");
    if (parser.isSet("master"))
        terminal.is_master = parser.value("master") == QLatin1String("1");
    env.terminalConfig.set(terminal);
    if (parser.isSet("max-waiters") || parser.isSet("max-peers")) {
        LocalSyncConfig local = env.localSyncConfig.get();
        if (parser.isSet("max-waiters"))
            local.max_waiters = parser.value("max-waiters").toInt();
        if (parser.isSet("max-peers"))
            local.max_peers = parser.value("max-peers").toInt();
        env.localSyncConfig.set(local);
    }
    if (core) {
        QSqlQuery statuses(db.connection());
        statuses.exec(QStringLiteral("INSERT INTO order_status (id, name, title, is_active)"
                                     " SELECT 1, 'created', 'Создан', 1 UNION ALL SELECT 2, 'packaged', 'Собран', 1"
                                     " UNION ALL SELECT 3, 'given', 'Выдан', 1 UNION ALL SELECT 4, 'archived', 'Архив', 0"
                                     " WHERE NOT EXISTS (SELECT 1 FROM order_status)"));
    }
    const bool mqtt = parser.value("type") == QLatin1String("mqtt");
    if (mqtt) {
        LocalSyncConfig local;
        local.type = QStringLiteral("mqtt");
        env.localSyncConfig.set(local);
        QSqlQuery row(db.connection());
        row.prepare(QStringLiteral("SELECT value FROM config WHERE key = ?"));
        row.addBindValue(QStringLiteral("mqtt-config"));
        if (row.exec() && row.next())
            env.mqttConfig.set(MqttConfig(QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object()));
    }

    if (!core) {
        ownLogic = std::make_unique<LogicService>(&env);
        ownSync = std::make_unique<LocalSyncDBService>(&env, ownLogic.get());
    }
    LogicService &logic = core ? core->logicService : *ownLogic;
    LocalSyncDBService &sync = core ? core->localSyncDBService : *ownSync;
    WebSocketPeer::Options options = loopbackPeerOptions(quint16(parser.value("port").toUInt()),
                                                         quint16(parser.value("discovery").toUInt()));
    if (parser.isSet("ping-ms"))
        options.pingIntervalMs = parser.value("ping-ms").toInt();
    if (parser.isSet("reconnect-ms"))
        options.reconnectIntervalMs = parser.value("reconnect-ms").toInt();
    if (parser.isSet("max-unsent"))
        options.maxUnsentBytes = parser.value("max-unsent").toLongLong();
    if (parser.isSet("handshake-ms"))
        options.handshakeTimeoutMs = parser.value("handshake-ms").toInt();
    if (parser.isSet("backoff-max-ms"))
        options.maxReconnectBackoffMs = parser.value("backoff-max-ms").toInt();
    if (parser.isSet("announce-ms"))
        options.announceIntervalMs = parser.value("announce-ms").toInt();
    sync.setPeerOptions(options);
    MqttSyncDBService::Options mqttOptions;
    if (parser.isSet("heartbeat-ms"))
        mqttOptions.heartbeatIntervalMs = parser.value("heartbeat-ms").toInt();
    sync.setMqttOptions(mqttOptions);
    QObject::connect(&sync, &LocalSyncDBService::needBackSync, &app, [](const QJsonObject &body) {
        int rows = 0;
        for (auto it = body.constBegin(); it != body.constEnd(); ++it)
            rows += it.value().toArray().size();
        say(QStringLiteral("backsync %1 ").arg(rows) + QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    });
    // Remote flows are the application core's; without it this terminal runs none.
    if (!core) {
        QObject::connect(&sync, &LocalSyncDBService::runFlow, &app,
                         [](QString, QJsonObject, QSharedPointer<QPromise<FlowResult>> promise) {
                             promise->addResult(FlowResult(FlowResult::failure(QStringLiteral("Неизвестное действие"))));
                             promise->finish();
                         });
    }
    // The mesh of the running transport: a stop ends it and the next run builds another.
    const auto currentPeer = [&sync] { return qobject_cast<WebSocketPeer *>(sync.transport()); };
    sync.run();
    if (!currentPeer() && !mqtt)
        return 3;
    say(QStringLiteral("ready %1").arg(currentPeer() ? currentPeer()->port() : 0));

    const auto handle = [&](const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        WebSocketPeer *peer = currentPeer();
        const bool take = command == QLatin1String("take");
        if ((command == QLatin1String("order") || take) && words.size() == 4) {
            Order order;
            const Order stored = logic.order(words.at(1)).order().result();
            if (!stored.uuid.isEmpty())
                order = stored;
            order.uuid = words.at(1);
            order.status = words.at(2);
            order.updated_at = words.at(3).toLongLong();
            if (order.created_at == 0)
                order.created_at = order.updated_at;
            order.markAllChanged();
            EntityRepo::insert(order).waitForFinished();
            if (!take) {
                env.syncModel->insert(order).waitForFinished();
            } else {
                // Taken as a whole table takes a record: what was noted of its changes goes.
                QSqlQuery forget(db.connection());
                forget.prepare(QStringLiteral("DELETE FROM change_base WHERE table_name = 'order' AND uuid = ?"));
                forget.addBindValue(order.uuid);
                forget.exec();
            }
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("orders") && words.size() == 6) {
            QList<Order> orders;
            for (int i = 0; i < words.at(2).toInt(); ++i) {
                Order order;
                order.uuid = QStringLiteral("%1-%2").arg(words.at(1)).arg(i, 4, 10, QLatin1Char('0'));
                order.status = words.at(3);
                order.created_at = order.updated_at = words.at(4).toLongLong();
                order.comment = russianLetters(words.at(5).toInt(), i);
                order.markAllChanged();
                orders.append(order);
            }
            EntityRepo::insert(orders).waitForFinished();
            env.syncModel->insert(orders).waitForFinished();
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("get") && words.size() == 2) {
            const Order order = logic.order(words.at(1)).order().result();
            say(order.uuid.isEmpty() ? QStringLiteral("none")
                                     : QStringLiteral("order %1 %2 %3").arg(order.uuid, order.status).arg(order.updated_at));
        } else if (command == QLatin1String("unsent")) {
            QSqlQuery q(db.connection());
            q.exec(QStringLiteral("SELECT count(*) FROM sync WHERE is_sync = 0"));
            q.next();
            say(QStringLiteral("unsent %1").arg(q.value(0).toInt()));
        } else if (command == QLatin1String("mqttconfig") && words.size() >= 2) {
            const QString json = line.section(QLatin1Char(' '), 1);
            QSqlQuery q(db.connection());
            q.prepare(QStringLiteral("INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)"));
            q.addBindValue(QStringLiteral("mqtt-config"));
            q.addBindValue(json);
            q.exec();
            env.mqttConfig.set(MqttConfig(QJsonDocument::fromJson(json.toUtf8()).object()));
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("link")) {
            say(QStringLiteral("link %1").arg(sync.isConnect() ? 1 : 0));
        } else if (command == QLatin1String("devices")) {
            QStringList uuids;
            LocalDeviceModel *model = sync.deviceModel();
            for (int i = 0; i < model->rowCount(); ++i)
                uuids.append(model->data(model->index(i), LocalDeviceModel::UuidRole).toString());
            uuids.sort();
            say(QStringLiteral("devices %1").arg(uuids.join(QLatin1Char(','))).trimmed());
        } else if (command == QLatin1String("user") && words.size() == 2) {
            TermianlConfig changed = env.terminalConfig.get();
            changed.user_id = words.at(1).toInt();
            env.terminalConfig.set(changed);
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("clients") && peer) {
            say(QStringLiteral("clients %1").arg(peer->clientCount()));
        } else if (command == QLatin1String("count") && words.size() == 2 && isTableName(words.at(1))) {
            QSqlQuery q(db.connection());
            const bool read = q.exec(QStringLiteral("SELECT count(*) FROM `%1`").arg(words.at(1))) && q.next();
            say(read ? QStringLiteral("count %1").arg(q.value(0).toInt()) : QStringLiteral("error"));
        } else if (command == QLatin1String("select") && words.size() == 3 && isTableName(words.at(1))) {
            QSqlQuery q(db.connection());
            q.prepare(QStringLiteral("SELECT * FROM `%1` WHERE uuid = ?").arg(words.at(1)));
            q.addBindValue(words.at(2));
            if (q.exec() && q.next()) {
                QJsonObject row;
                const QSqlRecord record = q.record();
                for (int i = 0; i < record.count(); ++i)
                    row.insert(record.fieldName(i), QJsonValue::fromVariant(q.value(i)));
                say(QStringLiteral("select ") + QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)));
            } else {
                say(QStringLiteral("none"));
            }
        } else if (command == QLatin1String("reconnects") && peer) {
            QStringList entries;
            const auto table = peer->reconnectTable();
            for (auto it = table.constBegin(); it != table.constEnd(); ++it)
                entries.append(QStringLiteral("%1:%2:%3").arg(it.key()).arg(it->attempts).arg(it->waitMs));
            say(QStringLiteral("reconnects %1").arg(entries.join(QLatin1Char(','))).trimmed());
        } else if (command == QLatin1String("fds")) {
            // Sockets show as links to nowhere: System lists them too.
            const QDir fds(QStringLiteral("/proc/self/fd"));
            say(QStringLiteral("fds %1").arg(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()));
        } else if (command == QLatin1String("missed") && words.size() == 2 && peer) {
            say(QStringLiteral("missed %1").arg(peer->missedBatches(words.at(1))));
        } else if (command == QLatin1String("login") && words.size() == 2 && core) {
            auto firstSync = std::make_shared<QMetaObject::Connection>();
            *firstSync = QObject::connect(&core->syncDBService, &ISyncDBService::firstSyncFinished, &app, [firstSync] {
                QObject::disconnect(*firstSync);
                say(QStringLiteral("ok"));
            });
            core->dispatch(QStringLiteral("auth_domain"), {{"domain", words.at(1)}})
                .then(&app, [firstSync](QFuture<FlowResult> login) {
                    QString refusal;
                    try {
                        login.result();
                        return;
                    } catch (const AppException &e) {
                        refusal = e.message();
                    } catch (...) {
                        refusal = QStringLiteral("?");
                    }
                    QObject::disconnect(*firstSync);
                    say(QStringLiteral("error ") + refusal);
                });
        } else if (command == QLatin1String("stop")) {
            sync.stop();
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("run")) {
            sync.run();
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("state") && peer) {
            say(QStringLiteral("state %1 %2").arg(peer->isMaster() ? 1 : 0).arg(peer->peerIds().size()));
        } else if (command == QLatin1String("dump")) {
            QSqlQuery q(db.connection());
            q.exec(QStringLiteral("SELECT * FROM `order` ORDER BY uuid"));
            QCryptographicHash hash(QCryptographicHash::Sha1);
            while (q.next()) {
                for (int i = 0; i < 32 && q.value(i).isValid(); ++i)
                    hash.addData(q.value(i).toString().toUtf8() + '|');
                hash.addData("\n");
            }
            say(QStringLiteral("dump %1").arg(QString::fromLatin1(hash.result().toHex())));
        } else if (command == QLatin1String("exchange") && core) {
            core->syncDBService.forciblySync().then(&app, [](QFuture<void>) { say(QStringLiteral("ok")); });
        } else if (command == QLatin1String("flow") && words.size() >= 3 && core) {
            const QJsonObject args = QJsonDocument::fromJson(line.section(QLatin1Char(' '), 2).toUtf8()).object();
            core->dispatch(words.at(1), args).then(&app, [](QFuture<FlowResult> flow) {
                try {
                    flow.result();
                    say(QStringLiteral("ok"));
                } catch (const AppException &e) {
                    say(QStringLiteral("error ") + e.message());
                } catch (...) {
                    say(QStringLiteral("error ?"));
                }
            });
        } else if (command == QLatin1String("droptable") && words.size() == 2
                   && (words.at(1) == QLatin1String("order") || words.at(1) == QLatin1String("receipt"))) {
            QSqlQuery q(db.connection());
            q.exec(QStringLiteral("DROP TABLE `%1`").arg(words.at(1)));
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("quit")) {
            app.quit();
        } else {
            say(QStringLiteral("error"));
        }
    };
    // Every line of a read runs, however many one write brought: the notifier wakes only for
    // bytes not read yet.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got > 0)
            pending.append(chunk, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            handle(line);
        }
        if (got <= 0) {
            input.setEnabled(false);
            if (!pending.isEmpty())
                handle(QString::fromUtf8(std::exchange(pending, QByteArray())));
            app.quit();
        }
    });
    const int rc = app.exec();
    sync.stop();
    // As the core goes: the pool's work (a batch still being applied reads through the facade
    // and the environment) ends before anything it uses does.
    if (!core) {
        do {
            ownEnv->runQueuedModelWork();
        } while (!QThreadPool::globalInstance()->waitForDone(20));
    }
    return rc;
}

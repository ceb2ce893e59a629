// Three terminal processes on 127.0.0.1: discovery and election, changes relayed by the
// master, rows marked sent only after the master wrote them, killed terminals rejoining, a
// replaced master, and replayed batches converging.

#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWebSocket>

#include <memory>

namespace {

// One running terminal program and its line protocol.
class Terminal
{
public:
    Terminal(const QString &dir, const QString &uuid, int user, quint16 port, quint16 discovery)
        : m_dir(dir), m_uuid(uuid), m_user(user), m_port(port), m_discovery(discovery)
    {
    }
    ~Terminal() { kill(); }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(QDir(m_dir).filePath(QStringLiteral("terminal.log")), QIODevice::Append);
        m_process->setProgram(buildPath(VT_TEST_TERMINAL_BIN));
        m_process->setArguments({"--data", m_dir, "--uuid", m_uuid, "--user", QString::number(m_user), "--point", "7",
                                 "--domain", "cafe", "--port", QString::number(m_port), "--discovery",
                                 QString::number(m_discovery), "--ping-ms", "1000", "--reconnect-ms", "300"});
        m_process->start();
        // A terminal builds its database before it answers: slow on a loaded, instrumented run.
        if (!m_process->waitForStarted(60000))
            return false;
        return next(120000).startsWith(QLatin1String("ready"));
    }

    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    // Sends one command and returns its answer.
    QString ask(const QString &command)
    {
        m_process->write((command + QLatin1Char('\n')).toUtf8());
        return next();
    }

    QString uuid() const { return m_uuid; }
    quint16 port() const { return m_port; }

    // Waits until the answer to `command` is `expected`.
    bool waitFor(const QString &command, const QString &expected, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return ask(command) == expected; }, timeoutMs);
    }

private:
    QString next(int timeoutMs = 20000)
    {
        for (;;) {
            while (!m_process->canReadLine()) {
                if (!m_process->waitForReadyRead(timeoutMs))
                    return QString();
            }
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (!line.startsWith(QLatin1String("backsync")))
                return line;
        }
    }

    QString m_dir;
    QString m_uuid;
    int m_user;
    quint16 m_port;
    quint16 m_discovery;
    std::unique_ptr<QProcess> m_process;
};

} // namespace

class TestPeerSync : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    quint16 m_discovery = 0;
    std::unique_ptr<Terminal> a, b, c;

    std::unique_ptr<Terminal> make(const QString &name, int user)
    {
        QDir(m_root.path()).mkpath(name);
        return std::make_unique<Terminal>(m_root.filePath(name), QStringLiteral("u-") + name, user, freeTcpPort(),
                                          m_discovery);
    }

    bool meshOf(int peers)
    {
        for (Terminal *t : {a.get(), b.get(), c.get()}) {
            if (t && !QTest::qWaitFor([&] { return t->ask("state").endsWith(QStringLiteral(" %1").arg(peers)); }, 30000))
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init()
    {
        m_discovery = freeUdpPort();
        // Started one after the other: each newcomer is dialled by those already running.
        a = make(QString("a%1").arg(m_discovery), 1);
        b = make(QString("b%1").arg(m_discovery), 2);
        c = make(QString("c%1").arg(m_discovery), 3);
        QVERIFY(a->start());
        QVERIFY(b->start());
        QVERIFY(c->start());
        QVERIFY(meshOf(2));
    }

    void cleanup()
    {
        a.reset();
        b.reset();
        c.reset();
    }

    void changesTravelThroughTheMaster()
    {
        QCOMPARE(a->ask("state"), QStringLiteral("state 1 2"));
        QCOMPARE(b->ask("state"), QStringLiteral("state 0 2"));
        QCOMPARE(c->ask("state"), QStringLiteral("state 0 2"));

        // A non-master's change reaches both others; its row is marked sent only after the
        // master wrote it.
        QCOMPARE(b->ask("order o1 packaged 100"), QStringLiteral("ok"));
        QCOMPARE(b->ask("unsent"), QStringLiteral("unsent 1"));
        QVERIFY(b->waitFor("unsent", "unsent 0"));
        QCOMPARE(a->ask("get o1"), QStringLiteral("order o1 packaged 100"));
        QVERIFY(c->waitFor("get o1", "order o1 packaged 100"));

        // The master's own change lands everywhere and stays unsent at the master (for the cloud).
        QCOMPARE(a->ask("order o2 given 200"), QStringLiteral("ok"));
        QVERIFY(b->waitFor("get o2", "order o2 given 200"));
        QVERIFY(c->waitFor("get o2", "order o2 given 200"));
        QCOMPARE(a->ask("unsent"), QStringLiteral("unsent 1"));

        // A newer change on the third terminal wins everywhere.
        QCOMPARE(c->ask("order o1 given 300"), QStringLiteral("ok"));
        QVERIFY(a->waitFor("get o1", "order o1 given 300"));
        QVERIFY(b->waitFor("get o1", "order o1 given 300"));
        QVERIFY(c->waitFor("unsent", "unsent 0"));
    }

    void failedWriteStaysUnsent()
    {
        QCOMPARE(a->ask("droptable order"), QStringLiteral("ok"));
        QCOMPARE(b->ask("order o3 new 100"), QStringLiteral("ok"));
        QVERIFY(c->waitFor("get o3", "order o3 new 100")); // relayed to C regardless
        QTest::qWait(2500);
        QCOMPARE(b->ask("unsent"), QStringLiteral("unsent 1"));
    }

    void killedTerminalsRejoinAndMasterIsReplaced()
    {
        // B dies and comes back: the others dial it again and it gets later changes.
        b->kill();
        QVERIFY(QTest::qWaitFor([&] { return a->ask("state") == QLatin1String("state 1 1"); }, 30000));
        QVERIFY(b->start());
        QVERIFY(meshOf(2));
        QCOMPARE(a->ask("order o4 new 400"), QStringLiteral("ok"));
        QVERIFY(b->waitFor("get o4", "order o4 new 400"));

        // The master dies: the lowest remaining id takes over and relays.
        a->kill();
        a.reset();
        QVERIFY(QTest::qWaitFor([&] { return b->ask("state") == QLatin1String("state 1 1"); }, 30000));
        // C notices the lost link on its own schedule, not when B does.
        QVERIFY(QTest::qWaitFor([&] { return c->ask("state") == QLatin1String("state 0 1"); }, 30000));
        QCOMPARE(c->ask("order o5 new 500"), QStringLiteral("ok"));
        QVERIFY(b->waitFor("get o5", "order o5 new 500"));
        QVERIFY(c->waitFor("unsent", "unsent 0"));
    }

    // The same batches, duplicated and out of order, leave three identical databases.
    void replaysConverge()
    {
        QList<QJsonObject> batches;
        for (int i = 0; i < 6; ++i) {
            QJsonArray rows;
            rows.append(QJsonObject{{"uuid", QStringLiteral("r%1").arg(i % 3)},
                                    {"status", QStringLiteral("s%1").arg(i)},
                                    {"comment", QStringLiteral("c%1").arg(5 - i)},
                                    {"updated_at", 1000 + (i / 2)}});
            batches.append(QJsonObject{{"type", "request"}, {"cmd", "sync"}, {"request_id", QStringLiteral("rq%1").arg(i)},
                                       {"from", "pk-replayer"}, {"payload", QJsonObject{{"data", QJsonObject{{"order", rows}}}}}});
        }
        const QList<QList<int>> orders = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0, 5, 4}, {2, 0, 2, 5, 1, 3, 4, 0}};
        const QList<Terminal *> terminals = {a.get(), b.get(), c.get()};
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        for (int t = 0; t < 3; ++t) {
            auto socket = std::make_unique<QWebSocket>();
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(terminals[t]->port())));
            QVERIFY(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000));
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
                {"type", "handshake"}, {"from", QStringLiteral("replayer%1-pk").arg(t)}, {"role", "peer"},
                {"terminal_user_id", -1}, {"long_name", "package"}, {"terminal_name", "replayer"}, {"domain", "cafe"},
                {"point_id", 7}, {"port", 1}}).toJson(QJsonDocument::Compact)));
            QTest::qWait(200);
            for (int i : orders[t])
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(batches[i]).toJson(QJsonDocument::Compact)));
            sockets.push_back(std::move(socket));
        }
        // Each row ends at its newest version on every terminal, and the three dumps agree. A busy
        // machine may still be applying batches at any fixed moment: wait for that state.
        const QStringList newest{QStringLiteral("order r0 s3 1001"), QStringLiteral("order r1 s4 1002"),
                                 QStringLiteral("order r2 s5 1002")};
        const auto converged = [&] {
            for (Terminal *t : terminals) {
                for (int row = 0; row < 3; ++row) {
                    if (t->ask(QStringLiteral("get r%1").arg(row)) != newest.at(row))
                        return false;
                }
            }
            const QString dump = a->ask("dump");
            return b->ask("dump") == dump && c->ask("dump") == dump;
        };
        QVERIFY(QTest::qWaitFor(converged, 60000));
    }
};

QTEST_GUILESS_MAIN(TestPeerSync)
#include "tst_peersync.moc"

// A large "sync" batch cut short by a terminal killed while applying it, and sent again with the
// same request id once the terminal is back: the terminal applies it in full and says so. A
// terminal asked to quit while it applies one ends cleanly.

#include "rawwebsocket.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// An upper bound on waits, never a pass condition: applying a batch of this size takes minutes
// on a busy machine under the sanitizers, far less alone.
constexpr int kWait = 1800000;
constexpr int kRows = 60000;

std::unique_ptr<RawWebSocket> joinAsPeer(quint16 port)
{
    // A terminal just started answers late on a busy machine under the sanitizers.
    constexpr int kLinkWait = 120000;
    auto link = std::make_unique<RawWebSocket>();
    if (!link->open(QHostAddress(QStringLiteral("127.0.0.3")), port, kLinkWait))
        return nullptr;
    link->send({{"type", "handshake"}, {"from", "sender-pk"}, {"role", "peer"}, {"terminal_user_id", 9},
                {"short_name", "pk"}, {"long_name", "package"}, {"terminal_name", "sender"}, {"domain", "cafe"},
                {"point_id", 7}, {"port", 1}});
    if (link->waitFor([](const QJsonObject &m) { return m.value("type") == QLatin1String("handshake"); }, kLinkWait).isEmpty())
        return nullptr;
    return link;
}

QJsonObject answerTo(RawWebSocket &link, const QString &requestId, qsizetype from = 0)
{
    return link.waitFor(
        [requestId](const QJsonObject &m) {
            return m.value("type") == QLatin1String("response") && m.value("request_id") == requestId;
        },
        kWait, from);
}

// True while some connection holds the database file's write lock.
bool writeLocked(const QString &file)
{
    const QString name = QStringLiteral("probe");
    bool locked = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (db.open()) {
            QSqlQuery q(db);
            locked = !q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            if (!locked)
                q.exec(QStringLiteral("ROLLBACK"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return locked;
}

} // namespace

class TestResentBatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

private Q_SLOTS:
    void batchCutByACrashIsAppliedAndAcknowledgedWhenResent()
    {
        const QString dir = m_root.filePath(QStringLiteral("t"));
        const quint16 discovery = freeUdpPort();
        auto t = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(t->start(dir, QStringLiteral("u-t"), 1, freeTcpPort(), discovery));

        QJsonArray rows;
        for (int i = 0; i < kRows; ++i) {
            rows.append(QJsonObject{{"uuid", QStringLiteral("o-%1").arg(i)},
                                    {"status", "new"},
                                    {"number", QString::number(i)},
                                    {"created_at", 1000},
                                    {"updated_at", 1000}});
        }
        const QJsonObject batch{{"type", "request"},      {"cmd", "sync"},
                                {"request_id", "big-1"},  {"from", "pk-sender"},
                                {"payload", QJsonObject{{"data", QJsonObject{{"order", rows}}}}}};

        auto link = joinAsPeer(t->port());
        QVERIFY(link);
        link->send(batch);
        // The terminal holds the write lock from the first read of the batch to its commit.
        const QString file = QDir(dir).filePath(QStringLiteral("point.db"));
        QVERIFY(QTest::qWaitFor([&] { return writeLocked(file); }, kWait));
        t->kill();
        link.reset();

        QVERIFY(t->start(dir, QStringLiteral("u-t"), 1, freeTcpPort(), discovery));
        QCOMPARE(t->ask("count order"), QStringLiteral("count 0"));
        link = joinAsPeer(t->port());
        QVERIFY(link);
        link->send(batch);
        const QJsonObject answer = answerTo(*link, QStringLiteral("big-1"));
        QVERIFY2(answer.value("status") == QLatin1String("ok"), QJsonDocument(answer).toJson(QJsonDocument::Compact));
        QCOMPARE(t->ask("count order"), QStringLiteral("count %1").arg(kRows));
    }

    // The batch goes on while the terminal quits (its shift rows read through the facade and
    // the environment); everything it uses lives until it has ended.
    void quitWhileABatchIsApplied()
    {
        const QString dir = m_root.filePath(QStringLiteral("q"));
        TerminalProcess t(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(t.start(dir, QStringLiteral("u-q"), 1, freeTcpPort(), freeUdpPort()));
        QJsonArray orders;
        for (int i = 0; i < kRows / 4; ++i) {
            orders.append(QJsonObject{{"uuid", QStringLiteral("o-%1").arg(i)}, {"status", "new"}, {"created_at", 1000},
                                      {"updated_at", 1000}});
        }
        QJsonArray shifts;
        for (int i = 0; i < 50; ++i) {
            shifts.append(QJsonObject{{"uuid", QStringLiteral("p-%1").arg(i)}, {"type", "personal"}, {"number", i},
                                      {"created_at", 1000}, {"updated_at", 1000}});
        }
        auto link = joinAsPeer(t.port());
        QVERIFY(link);
        // Tables go in name order: the orders hold the write lock, the shifts come after them.
        link->send({{"type", "request"}, {"cmd", "sync"}, {"request_id", "quit-1"}, {"from", "pk-sender"},
                    {"payload", QJsonObject{{"data", QJsonObject{{"order", orders}, {"shift", shifts}}}}}});
        QVERIFY(QTest::qWaitFor([&] { return writeLocked(QDir(dir).filePath(QStringLiteral("point.db"))); }, kWait));
        QVERIFY(t.quit(kWait));
        QCOMPARE(t.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestResentBatch)
#include "tst_resentbatch.moc"

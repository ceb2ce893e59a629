// Two terminal processes whose only link is a local network that is cut and healed, and no
// cloud: what each did while they were apart reaches the other once they link again, by the
// usual rules, a same-second conflict settled meanwhile stays settled, and a third peer that
// kept its link is sent nothing twice.

#include "lanrelay.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace {

constexpr int kWait = 60000; // an upper bound on waits, never a pass condition

QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

bool isSyncRequest(const QJsonObject &m)
{
    return m.value("type") == QLatin1String("request") && m.value("cmd") == QLatin1String("sync");
}

// "uuid@updated_at" of every order row of a "sync" request.
QStringList orderRows(const QJsonObject &request)
{
    QStringList rows;
    const QJsonArray orders = request.value("payload").toObject().value("data").toObject().value("order").toArray();
    for (const QJsonValue &row : orders) {
        const QJsonObject order = row.toObject();
        rows.append(QStringLiteral("%1@%2").arg(order.value("uuid").toString()).arg(order.value("updated_at").toInteger()));
    }
    return rows;
}

} // namespace

class TestPeerCatchUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changesMadeApartMeetOnceLinkedAgain_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("both kept running") << false;
        QTest::newRow("the first restarted while apart") << true;
    }

    void changesMadeApartMeetOnceLinkedAgain()
    {
        QFETCH(bool, restart);
        QTemporaryDir root;
        const quint16 port1 = reservedTcpPort();
        const quint16 port2 = freeTcpPort();
        const quint16 discovery1 = freeUdpPort();
        const quint16 discovery2 = freeUdpPort();
        LanRelay lan;
        QVERIFY(lan.addNode(0, QHostAddress(QStringLiteral("127.0.0.31")), discovery1));
        QVERIFY(lan.addNode(1, QHostAddress(QStringLiteral("127.0.0.32")), discovery2));
        QVERIFY(lan.expose(0, port1));
        QVERIFY(lan.expose(1, port2));
        // Pings slower than the 1500 ms batch delay: a batch made just after the cut is written
        // to a link that is dead but not yet given up.
        const QStringList options{"--ping-ms", "1000", "--reconnect-ms", "200", "--backoff-max-ms", "1000"};
        TerminalProcess t1(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess t2(buildPath(VT_TEST_TERMINAL_BIN));
        const auto start1 = [&] { return t1.start(root.filePath("t1"), "c0ffee01", 1, port1, discovery1, options); };
        QVERIFY(start1());
        QVERIFY(t2.start(root.filePath("t2"), "c0ffee02", 2, port2, discovery2, options));
        QVERIFY(t1.waitFor("state", "state 1 1", kWait));
        QVERIFY(t2.waitFor("state", "state 0 1", kWait));

        // A third peer linked to the first one only, never cut off.
        std::unique_ptr<QWebSocket> stay;
        QList<QJsonObject> stayed;
        if (!restart) {
            stay = std::make_unique<QWebSocket>();
            connect(stay.get(), &QWebSocket::textMessageReceived, this, [&stayed](const QString &message) {
                if (isSyncRequest(parse(message)))
                    stayed.append(parse(message));
            });
            stay->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port1)));
            QTRY_COMPARE_WITH_TIMEOUT(stay->state(), QAbstractSocket::ConnectedState, kWait);
            stay->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
                {"type", "handshake"}, {"from", "stay-pk"}, {"role", "peer"}, {"terminal_user_id", 9},
                {"long_name", "package"}, {"terminal_name", "stay"}, {"domain", "cafe"}, {"point_id", 7}, {"port", 1}})
                .toJson(QJsonDocument::Compact)));
            QVERIFY(t1.waitFor("state", "state 1 2", kWait));
        }
        const QString linkedToStay = restart ? QStringLiteral("0") : QStringLiteral("1");

        // Each end has heard from the other since the link was made.
        QVERIFY(t1.waitFor("missed c0ffee02-pk", "missed 0", kWait));
        QVERIFY(t2.waitFor("missed c0ffee01-pk", "missed 0", kWait));
        if (stay)
            QVERIFY(t1.waitFor("missed stay-pk", "missed 0", kWait));
        QCOMPARE(t1.ask("order o1 created 100"), QStringLiteral("ok"));
        QVERIFY(t2.waitFor("get o1", "order o1 created 100", kWait));
        QVERIFY(t1.waitFor("missed c0ffee02-pk", "missed 0", kWait));

        lan.cut();
        // o5 and o6 are changed in the same second as elsewhere (below), each in one batch with
        // a change the other end waits for.
        QCOMPARE(t1.ask("order o1 packaged 200"), QStringLiteral("ok"));
        QCOMPARE(t1.ask("order o6 packaged 650"), QStringLiteral("ok"));
        QCOMPARE(t2.ask("order o3 given 400"), QStringLiteral("ok"));
        QCOMPARE(t2.ask("order o5 packaged 600"), QStringLiteral("ok"));
        QVERIFY(t1.waitFor("state", QStringLiteral("state 1 ") + linkedToStay, kWait));
        QVERIFY(t2.waitFor("state", "state 1 0", kWait));
        // Those batches are made, and kept for the other end: they are not sent as new once
        // the network is back.
        QVERIFY(t1.waitFor("missed c0ffee02-pk", "missed 1", kWait));
        QVERIFY(t2.waitFor("missed c0ffee01-pk", "missed 1", kWait));
        QCOMPARE(t1.ask("order o2 packaged 300"), QStringLiteral("ok"));
        QCOMPARE(t1.ask("order o4 packaged 450"), QStringLiteral("ok"));
        QCOMPARE(t2.ask("order o4 given 500"), QStringLiteral("ok")); // newer than the first's
        // What the cloud settled on, and both terminals took from it: the changes made elsewhere
        // in those seconds. A row sent again to catch up must not undo that.
        for (TerminalProcess *t : {&t1, &t2}) {
            QCOMPARE(t->ask("take o5 given 600"), QStringLiteral("ok"));
            QCOMPARE(t->ask("take o6 given 650"), QStringLiteral("ok"));
        }
        if (restart) {
            t1.kill();
            QVERIFY(start1());
        }
        QCOMPARE(t2.ask("get o1"), QStringLiteral("order o1 created 100")); // the cut held

        lan.heal();
        QVERIFY(t2.waitFor("get o1", "order o1 packaged 200", kWait));
        QVERIFY(t2.waitFor("get o2", "order o2 packaged 300", kWait));
        QVERIFY(t1.waitFor("get o3", "order o3 given 400", kWait));
        QVERIFY(t1.waitFor("get o4", "order o4 given 500", kWait));
        for (TerminalProcess *t : {&t1, &t2}) {
            QCOMPARE(t->ask("get o5"), QStringLiteral("order o5 given 600"));
            QCOMPARE(t->ask("get o6"), QStringLiteral("order o6 given 650"));
        }
        // What the master journals of them for the cloud is each change as it was made, not the
        // values that beat it: every view lays it as the master did.
        for (const QJsonObject &batch : t1.backsyncs()) {
            for (const QJsonValue &row : batch.value("order").toArray()) {
                if (QStringList({"o5", "o6"}).contains(row.toObject().value("uuid").toString()))
                    QVERIFY2(row.toObject().value("status") == QLatin1String("packaged"),
                             QJsonDocument(batch).toJson(QJsonDocument::Compact));
            }
        }
        // The two agree, and the older row did not replace the newer one.
        QVERIFY(QTest::qWaitFor([&] { return t1.ask("dump") == t2.ask("dump"); }, kWait));
        QCOMPARE(t2.ask("get o4"), QStringLiteral("order o4 given 500"));

        if (!stay)
            return;
        // Everything the third peer was sent came once: the first one's own batches and the
        // second one's, relayed by the master.
        QCOMPARE(t1.ask("order o9 given 900"), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!stayed.isEmpty() && orderRows(stayed.last()) == QStringList{"o9@900"}, kWait);
        QSet<QString> requests;
        QStringList rows;
        for (const QJsonObject &request : std::as_const(stayed)) {
            requests.insert(request.value("request_id").toString());
            rows += orderRows(request);
        }
        QCOMPARE(requests.size(), stayed.size());
        rows.sort();
        QCOMPARE(rows, (QStringList{"o1@100", "o1@200", "o2@300", "o3@400", "o4@450", "o4@500", "o5@600", "o6@650",
                                    "o9@900"}));
    }
};

QTEST_GUILESS_MAIN(TestPeerCatchUp)
#include "tst_peercatchup.moc"

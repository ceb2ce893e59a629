// Two terminal processes exchange megabytes of Russian text: a catch-up window when they link
// and a large batch while linked. Qt splits a long text message into frames at byte boundaries
// (512 KiB unless told otherwise) and a receiving Qt refuses a frame that ends inside a
// character. The rows' size and the sender's identity are chosen so that such boundaries fall
// inside letters, every one of the window's first 500 rows (once one message) and five of the
// six of the batch sent as one message. Everything arrives whole and the link stays.

#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWait = 300000; // an upper bound on waits, never a pass condition
// Comments of this many Russian letters: 2262 bytes a row in a request, 80% of it letters.
constexpr int kLetters = 900;

// The terminal's console lines about its links, to tell what became of the rows.
QString linkStory(TerminalProcess &terminal)
{
    QStringList lines;
    for (const QString &line : terminal.console()) {
        for (const char *op : {"op=registered", "op=disconnected", "op=catch_up", "op=ping", "op=reconnect"}) {
            if (line.contains(QLatin1String(op)))
                lines.append(line);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The console lines of the terminal telling of a link closed otherwise than normally (two
// links made at once, one kept, or a peer silent too long): one end refused a message.
QStringList refusedLinks(TerminalProcess &terminal)
{
    QStringList lines;
    for (const QString &line : terminal.console()) {
        if (line.contains(QLatin1String("op=disconnected")) && !line.contains(QLatin1String(" code=1000 ")))
            lines.append(line);
    }
    return lines;
}

} // namespace

class TestLargePeerMessages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    }

    void russianTextArrivesWhole_data()
    {
        QTest::addColumn<bool>("linked"); // the rows are written once the terminals are linked
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("rows");
        // Written while alone: the newest 200 rows and every unsent one before them come as the
        // window (1.6 MB, within its 2 MB).
        QTest::newRow("catch-up window") << false << "wx-1" << 700;
        // Written in one quiet period: 3.4 MB.
        QTest::newRow("batch while linked") << true << "bx-1" << 1500;
    }

    void russianTextArrivesWhole()
    {
        QFETCH(bool, linked);
        QFETCH(QString, sender);
        QFETCH(int, rows);
        TerminalProcess first(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess second(buildPath(VT_TEST_TERMINAL_BIN));
        const quint16 discovery = freeUdpPort();
        const auto startSecond = [&] {
            return second.start(m_root.filePath(sender + "-2"), sender + "-2", 2, freeTcpPort(), discovery, {"--logs"});
        };
        QVERIFY(first.start(m_root.filePath(sender), sender, 1, freeTcpPort(), discovery, {"--logs"}));
        if (linked) {
            QVERIFY(startSecond());
            QVERIFY(first.waitFor("state", "state 1 1", kWait));
            QVERIFY(second.waitFor("state", "state 0 1", kWait));
        }
        QCOMPARE(first.ask(QStringLiteral("orders o %1 created 1000 %2").arg(rows).arg(kLetters), kWait),
                 QStringLiteral("ok"));
        if (!linked) {
            QCOMPARE(first.ask("unsent"), QStringLiteral("unsent %1").arg(rows));
            QVERIFY(startSecond());
        }

        QVERIFY2(second.waitFor("count order", QStringLiteral("count %1").arg(rows), kWait),
                 qPrintable(linkStory(first) + QLatin1Char('\n') + linkStory(second)));
        // Hashing megabytes takes a while on a busy machine under the sanitizers.
        QCOMPARE(second.ask("dump", kWait), first.ask("dump", kWait));
        QCOMPARE(first.ask("state"), QStringLiteral("state 1 1"));
        QCOMPARE(refusedLinks(first), QStringList());
        QCOMPARE(refusedLinks(second), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestLargePeerMessages)
#include "tst_largepeermessages.moc"

// Two terminal processes exchange megabytes of Russian text: a catch-up window when they link
// and a large batch while linked. Qt splits a long text message into frames at byte boundaries
// (512 KiB unless told otherwise) and a receiving Qt refuses a frame that ends inside a
// character. The rows' size and the sender's identity are chosen so that every such boundary
// falls inside a letter of the messages as they once went: the window's first 500 rows in one,
// the batch in one. Everything arrives whole and no link is closed for a refused message.

#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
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

// The console lines of the terminal telling of a link closed because one end refused a message
// of the other (not UTF-8, too big, not text, against the protocol). A busy machine may close
// links for other reasons: two made at once (one is kept), a handshake or a pong too late.
QStringList refusedLinks(TerminalProcess &terminal)
{
    static const QRegularExpression refused(QStringLiteral("op=disconnected .* code=(1002|1003|1007|1009) "));
    return terminal.console().filter(refused);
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
        // Written in one quiet period: 1.9 MB, within the bounds of what a link made again gets
        // again (a busy machine may drop one).
        QTest::newRow("batch while linked") << true << "bx-1" << 850;
    }

    void russianTextArrivesWhole()
    {
        QFETCH(bool, linked);
        QFETCH(QString, sender);
        QFETCH(int, rows);
        TerminalProcess first(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess second(buildPath(VT_TEST_TERMINAL_BIN));
        const quint16 discovery = freeUdpPort();
        // Pings far apart: a terminal busy for long on a loaded machine keeps its link.
        const QStringList options{"--logs", "--ping-ms", "60000"};
        const auto startSecond = [&] {
            return second.start(m_root.filePath(sender + "-2"), sender + "-2", 2, freeTcpPort(), discovery, options);
        };
        QVERIFY(first.start(m_root.filePath(sender), sender, 1, freeTcpPort(), discovery, options));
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
        QCOMPARE(refusedLinks(first), QStringList());
        QCOMPARE(refusedLinks(second), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestLargePeerMessages)
#include "tst_largepeermessages.moc"

// Two terminal processes exchange megabytes of Russian text: a catch-up window when they link
// and a large batch while linked. Qt splits a long text message into frames at byte boundaries
// (512 KiB unless told otherwise) and a receiving Qt refuses a frame that ends inside a
// character: here nearly every byte is part of a two-byte letter, and the messages are long
// enough to hold several such boundaries. Everything arrives whole and the link stays.

#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWait = 300000; // an upper bound on waits, never a pass condition
// Comments of this many Russian letters: about 1.7 KB a journal row.
constexpr int kLetters = 600;

// The first console line of the terminal telling of a link that went; empty when none did.
QString linkTrouble(TerminalProcess &terminal)
{
    for (const QString &line : terminal.console()) {
        if (line.contains(QLatin1String("op=disconnected")))
            return line;
    }
    return QString();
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

    // 700 changes made while alone (about 1.2 MB) reach the terminal that links later.
    void catchUpWindowArrivesWhole()
    {
        TerminalProcess first(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess second(buildPath(VT_TEST_TERMINAL_BIN));
        const quint16 discovery = freeUdpPort();
        QVERIFY(first.start(m_root.filePath("w-1"), "w-1", 1, freeTcpPort(), discovery, {"--logs"}));
        QCOMPARE(first.ask(QStringLiteral("orders w 700 created 1000 %1").arg(kLetters)), QStringLiteral("ok"));
        QCOMPARE(first.ask("unsent"), QStringLiteral("unsent 700"));

        QVERIFY(second.start(m_root.filePath("w-2"), "w-2", 2, freeTcpPort(), discovery, {"--logs"}));
        QVERIFY(second.waitFor("count order", "count 700", kWait));
        QCOMPARE(second.ask("dump"), first.ask("dump"));
        QCOMPARE(first.ask("state"), QStringLiteral("state 1 1"));
        QCOMPARE(linkTrouble(first), QString());
        QCOMPARE(linkTrouble(second), QString());
    }

    // 2000 changes in one quiet period (3.4 MB) reach the linked terminal.
    void largeBatchArrivesWhole()
    {
        TerminalProcess first(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess second(buildPath(VT_TEST_TERMINAL_BIN));
        const quint16 discovery = freeUdpPort();
        QVERIFY(first.start(m_root.filePath("l-1"), "l-1", 1, freeTcpPort(), discovery, {"--logs"}));
        QVERIFY(second.start(m_root.filePath("l-2"), "l-2", 2, freeTcpPort(), discovery, {"--logs"}));
        QVERIFY(first.waitFor("state", "state 1 1", kWait));
        QVERIFY(second.waitFor("state", "state 0 1", kWait));

        QCOMPARE(first.ask(QStringLiteral("orders l 2000 created 1000 %1").arg(kLetters)), QStringLiteral("ok"));
        QVERIFY(second.waitFor("count order", "count 2000", kWait));
        QCOMPARE(second.ask("dump"), first.ask("dump"));
        QCOMPARE(first.ask("state"), QStringLiteral("state 1 1"));
        QCOMPARE(linkTrouble(first), QString());
        QCOMPARE(linkTrouble(second), QString());
    }
};

QTEST_GUILESS_MAIN(TestLargePeerMessages)
#include "tst_largepeermessages.moc"

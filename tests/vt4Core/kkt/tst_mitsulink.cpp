/*
 * Tests the two links to a cash register, one framed over a serial line and one split into parts
 * over TCP. The first tests check the static encoders and the answer parser on fixed bytes. The
 * later ones run commands through a live driver against an emulator process, reached on a local
 * TCP port or across a pseudo-terminal pair. Faults are set on the emulator before the first
 * command, and a second command then proves that the link recovered. The last test floods an idle
 * serial link and counts what it logs through a message handler that shares a locked list with the
 * test.
 */
#include "kkt/mitsu/mitsucomdriver.h"
#include "kkt/mitsu/mitsutcpdriver.h"
#include "kktPrintingShared/nativeserialport.h"
#include "mitsuemulatorprocess.h"
#include "ptypair.h"
#include "testsupport.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <thread>

using Answer = Mitsu::IDriver::MitsuAnswer;

namespace {

// Every message logged while a test collects them.
QMutex g_logLock;
QStringList g_log;
QtMessageHandler g_previous = nullptr;
// Runs on whichever thread logs, so the list is touched only under the lock. The lock is released
// before the message is passed on, so the previous handler never runs while it is held.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_logLock);
        g_log << message;
    }
    // Warnings are collected but not forwarded. The pointer is still null for a message that
    // arrives between installing this handler and storing the one it replaced.
    if (g_previous && type != QtWarningMsg)
        g_previous(type, context, message);
}

// Turns a future that times out, or ends without exactly one result, into code 999. No row expects
// that code, so the caller's comparison fails instead of blocking in result().
Answer answerOf(QFuture<Answer> future, int timeoutMs = 20000)
{
    if (!waitForFuture(future, timeoutMs) || future.resultCount() != 1)
        return Answer{QStringLiteral("unfinished"), 999, QStringLiteral("unfinished")};
    return future.result();
}

// The frame as the register reads it: body bytes, checked.
QByteArray bodyOf(const QByteArray &frame)
{
    if (frame.size() < 5 || frame.at(0) != 0x02)
        return QByteArray("bad start");
    // The length is little-endian and counts the body alone: 2040 is 0x07F8 and travels as F8 07.
    const int length = quint8(frame.at(1)) | (quint8(frame.at(2)) << 8);
    char check = 0;
    // The check byte is the XOR of everything before it: start byte, two length bytes, body and
    // the closing 0x03, which makes length + 4 bytes. With the check byte itself a frame is length
    // + 5 bytes long.
    for (int i = 0; i < length + 4; ++i)
        check ^= frame.at(i);
    if (frame.size() != length + 5 || frame.at(length + 3) != 0x03 || frame.at(length + 4) != check)
        return QByteArray("bad frame");
    return frame.mid(3, length);
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// ending in _data fills the table for the test of the same name, which then runs once per row.
class TestMitsuLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void serialFrame();
    void encoding_data();
    void encoding();
    void tcpParts();
    void answers_data();
    void answers();
    void tcpAnswers_data();
    void tcpAnswers();
    void tcpUnreachable();
    void serialAnswers_data();
    void serialAnswers();
    void serialPortTakenOver();
    void serialNoiseLoggedPerBurst();
};

void TestMitsuLink::serialFrame()
{
    // Surrounding whitespace is trimmed before framing, so 15 bytes remain and the length reads 0f
    // 00.
    const QByteArray frame = Mitsu::ComDriver::makeMessage("  <GET VER='?' />\n");
    QCOMPARE(frame.toHex(' '), QByteArray("02 0f 00 3c 47 45 54 20 56 45 52 3d 27 3f 27 20 2f 3e 03 36"));
    const QByteArray full = Mitsu::ComDriver::makeMessage(QByteArray(2040, 'a'));
    QCOMPARE(full.mid(1, 2).toHex(), QByteArray("f807"));
    QCOMPARE(bodyOf(full).size(), 2040);
    // One byte over the limit yields an empty frame rather than a truncated one; execTask reports
    // such a command as -3.
    QVERIFY(Mitsu::ComDriver::makeMessage(QByteArray(2041, 'a')).isEmpty());
}

void TestMitsuLink::encoding_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("quotes become apostrophes") << QStringLiteral("<SET CASHIER=\"Ann\"/>") << QByteArray("<SET CASHIER='Ann'/>");
    QTest::newRow("cyrillic in cp1251") << QStringLiteral("Жд") << QByteArray("\xC6\xE4");
    // The rouble sign has no place in cp1251, so it is sent as 0xF0, the Cyrillic letter er.
    QTest::newRow("rouble sign as er") << QStringLiteral("5 ₽") << QByteArray("5 \xF0");
    QTest::newRow("unmappable as ?") << QStringLiteral("a☃b") << QByteArray("a?b");
}

void TestMitsuLink::encoding()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Mitsu::IDriver::encode(command.toUtf8()), bytes);
}

void TestMitsuLink::tcpParts()
{
    // A part carries at most 535 bytes. A part that has a successor gets a trailing 0x17 on top of
    // those, so 536 bytes become 535 plus the mark, then a single byte.
    QCOMPARE(Mitsu::TcpDriver::makeMessage(QByteArray(535, 'a')), QList<QByteArray>{QByteArray(535, 'a')});
    const QList<QByteArray> two = Mitsu::TcpDriver::makeMessage(QByteArray(536, 'a'));
    QCOMPARE(two.size(), 2);
    QCOMPARE(two.at(0), QByteArray(535, 'a') + '\x17');
    QCOMPARE(two.at(1), QByteArray("a"));
}

void TestMitsuLink::answers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::newRow("ok") << QByteArray("<OK VER='1'/>") << 0;
    QTest::newRow("error number") << QByteArray("<ERROR No='12'/>") << 12;
    // An error element must never come out as success: a number that is missing, not numeric, zero
    // or negative becomes 1.
    QTest::newRow("error without number") << QByteArray("<ERROR/>") << 1;
    QTest::newRow("error with a text number") << QByteArray("<ERROR No='x'/>") << 1;
    QTest::newRow("error number zero") << QByteArray("<ERROR No='0'/>") << 1;
    QTest::newRow("error number below zero") << QByteArray("<ERROR No='-6'/>") << 1;
    QTest::newRow("two bytes") << QByteArray("<O") << 1;
}

void TestMitsuLink::answers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    const Answer answer = Mitsu::IDriver::answerFrom(bytes);
    QCOMPARE(answer.code, code);
    QCOMPARE(answer.error.isEmpty(), code == 0);
}

void TestMitsuLink::tcpAnswers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("plain") << QString() << 0 << QString();
    QTest::newRow("register error") << QStringLiteral("error 1 501") << 501 << QStringLiteral("error");
    QTest::newRow("split answer") << QStringLiteral("split 1") << 0 << QString();
    // The 300 ms delay stays well inside the 1500 ms answer timeout set in the test.
    QTest::newRow("slow answer") << QStringLiteral("delay 1 300") << 0 << QString();
    // Code -6 covers both a partial answer and none at all; only the error text tells them apart.
    QTest::newRow("cut mid-element") << QStringLiteral("cut 1") << -6 << QStringLiteral("Неполный ответ ККТ");
    QTest::newRow("dropped connection") << QStringLiteral("drop 1") << -6 << QStringLiteral("Нет ответа от ККТ");
    QTest::newRow("silence") << QStringLiteral("silence 1") << -6 << QStringLiteral("Нет ответа от ККТ");
}

void TestMitsuLink::tcpAnswers()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, error);
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    if (!fault.isEmpty())
        QVERIFY(emulator.fault(fault));
    Mitsu::TcpDriver link(QStringLiteral("127.0.0.1"), emulator.port());
    link.setAnswerTimeoutMs(1500);
    // A long command goes in parts; the register sees it whole.
    const QString name = QString(600, QChar(u'Ж'));
    const Answer first = answerOf(link.execTask(QStringLiteral("<SET CASHIER=\"%1\" INN=\"1\"/>").arg(name).toUtf8()));
    QCOMPARE(first.code, code);
    QCOMPARE(first.error, error);
    if (code == 0)
        QVERIFY(first.answer.startsWith(QLatin1String("<OK")));
    // One connection per command: the next one works whatever happened before.
    const Answer second = answerOf(link.execTask("<GET DEV='?' />"));
    QCOMPARE(second.code, 0);
    QCOMPARE(second.answer, QStringLiteral("<OK DEV='MITSU-1-F'/>"));
    const QStringList raws = emulator.raws();
    QCOMPARE(raws.size(), 2);
    // The emulator must have received one joined command, with the quotes already turned into
    // apostrophes and no part marks left inside the name.
    QCOMPARE(raws.at(0), QStringLiteral("<SET CASHIER='%1' INN='1'/>").arg(name));
}

void TestMitsuLink::tcpUnreachable()
{
    // Listening and closing again gives a port number that was free a moment ago, so the
    // connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    Mitsu::TcpDriver link(QStringLiteral("127.0.0.1"), port);
    QSignalSpy changed(&link, &Mitsu::IDriver::kktConnectedChanged);
    const Answer answer = answerOf(link.execTask("<GET DEV='?' />"));
    QCOMPARE(answer.code, -3);
    QCOMPARE(answer.error, QStringLiteral("Не удалось отправить"));
    QTRY_VERIFY(!changed.isEmpty());
    // Only the last signal is checked, so the test does not depend on how many state changes come
    // before it.
    QCOMPARE(changed.last().at(0).toBool(), false);
}

void TestMitsuLink::serialAnswers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    const QByteArray dev("<GET DEV='?' />");
    QTest::newRow("plain") << QString() << dev << 0 << QString();
    QTest::newRow("register error") << QStringLiteral("error 1 500") << dev << 500 << QStringLiteral("error");
    QTest::newRow("split answer") << QStringLiteral("split 1") << dev << 0 << QString();
    // 259 bytes: the length's low byte is 0x03, which ends no frame.
    QTest::newRow("length byte 0x03") << QStringLiteral("pad 1 259") << dev << 0 << QString();
    QTest::newRow("stray bytes first") << QStringLiteral("stray 1") << dev << 0 << QString();
    QTest::newRow("bad check byte") << QStringLiteral("badcheck 1") << dev << -6 << QStringLiteral("Неполный ответ ККТ");
    QTest::newRow("silence") << QStringLiteral("silence 1") << dev << -6 << QStringLiteral("Нет ответа от ККТ");
    // The body is 14 + 2040 + 3 = 2057 bytes, so no frame can be built and the command fails as
    // unsent, not as unanswered.
    QTest::newRow("over 2040 bytes") << QString() << (QByteArray("<SET CASHIER='") + QByteArray(2040, 'a') + "'/>")
                                     << -3 << QStringLiteral("Не удалось отправить");
}

void TestMitsuLink::serialAnswers()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, command);
    QFETCH(int, code);
    QFETCH(QString, error);
    PtyPair pty;
    QVERIFY(pty.start());
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startSerial(pty.second()));
    if (!fault.isEmpty())
        QVERIFY(emulator.fault(fault));
    Mitsu::ComDriver link(pty.first(), 115200);
    link.setAnswerTimeoutMs(1500);
    QSignalSpy changed(&link, &Mitsu::IDriver::kktConnectedChanged);
    link.connectToHost();
    // Commands wait until the link has reported the port open, and exactly one report is expected.
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);

    const Answer first = answerOf(link.execTask(command));
    QCOMPARE(first.code, code);
    QCOMPARE(first.error, error);
    // Removing all spaces lets the padded answer match the same text as the plain one; its real
    // size is checked separately below.
    if (code == 0)
        QCOMPARE(first.answer.simplified().remove(QLatin1Char(' ')), QStringLiteral("<OKDEV='MITSU-1-F'/>"));
    if (fault.startsWith(QLatin1String("pad")))
        QCOMPARE(first.answer.size(), 259); // the whole frame was read
    // Whatever the register left on the line, the next exchange is clean.
    const Answer second = answerOf(link.execTask("<GET VER='?' />"));
    QCOMPARE(second.code, 0);
    QVERIFY(second.answer.contains(QLatin1String("SERIAL=")));
    KktPrintingShared::NativeSerialPort::instance()->close(pty.first());
}

void TestMitsuLink::serialPortTakenOver()
{
    PtyPair pty;
    QVERIFY(pty.start());
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startSerial(pty.second()));
    // Held by pointer so that it can be destroyed mid-test, before its successor connects.
    auto first = std::make_unique<Mitsu::ComDriver>(pty.first(), 115200);
    QSignalSpy firstChanged(first.get(), &Mitsu::IDriver::kktConnectedChanged);
    first->connectToHost();
    QTRY_COMPARE(firstChanged.size(), 1);

    // A second register on a port in use is refused.
    Mitsu::ComDriver rival(pty.first(), 115200);
    QSignalSpy rivalChanged(&rival, &Mitsu::IDriver::kktConnectedChanged);
    rival.connectToHost();
    QTRY_COMPARE(rivalChanged.size(), 1);
    QCOMPARE(rivalChanged.at(0).at(0).toBool(), false);

    // The link built after a settings change hears the port its predecessor opened.
    first.reset();
    Mitsu::ComDriver next(pty.first(), 115200);
    QSignalSpy nextChanged(&next, &Mitsu::IDriver::kktConnectedChanged);
    next.connectToHost();
    QTRY_COMPARE(nextChanged.size(), 1);
    QCOMPARE(nextChanged.at(0).at(0).toBool(), true);
    QCOMPARE(answerOf(next.execTask("<GET DEV='?' />")).code, 0);
    KktPrintingShared::NativeSerialPort::instance()->close(pty.first());
}

// A megabyte of line noise while no command waits: counted per burst in a few short log lines,
// never dumped chunk by chunk, and the line still serves the register afterwards.
void TestMitsuLink::serialNoiseLoggedPerBurst()
{
    PtyPair pty;
    QVERIFY(pty.start());
    Mitsu::ComDriver link(pty.first(), 115200);
    QSignalSpy changed(&link, &Mitsu::IDriver::kktConnectedChanged);
    link.connectToHost();
    QTRY_COMPARE(changed.size(), 1);

    {
        QMutexLocker lock(&g_logLock);
        g_log.clear();
    }
    g_previous = qInstallMessageHandler(collect);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previous); });
    constexpr qint64 noiseBytes = 1024 * 1024;
    QByteArray noise(noiseBytes, Qt::Uninitialized);
    // A fixed seed makes the noise identical on every run. The generator wraps modulo 2^32 and its
    // top byte is used: seed 7 becomes 1025555898, which gives 0x3D as the first byte.
    quint32 seed = 7;
    for (char &byte : noise) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    // Writing happens on its own thread because a full line blocks the write until the link,
    // served by this thread's event loop, drains it.
    std::thread writer([&pty, &noise] {
        QFile end(pty.second());
        if (end.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            end.write(noise);
    });
    // A write stuck on a full line ends with the line.
    auto join = qScopeGuard([&] {
        pty.kill();
        writer.join();
    });
    const auto noiseLines = [] {
        QMutexLocker lock(&g_logLock);
        return g_log.filter(QStringLiteral("bytes outside an answer"));
    };
    // Adds up the counts from all burst lines collected so far, so the total can be polled while
    // bursts are still arriving. A line without a count adds zero.
    const auto dropped = [&] {
        static const QRegularExpression count(QStringLiteral("dropped (\\d+) bytes"));
        qint64 total = 0;
        for (const QString &line : noiseLines())
            total += count.match(line).captured(1).toLongLong();
        return total;
    };
    // The total must match to the byte: 1048576 dropped, none lost and none counted twice.
    QTRY_COMPARE_WITH_TIMEOUT(dropped(), noiseBytes, 60000);
    writer.join();
    // On success the guard is dismissed, because it would kill the pseudo-terminal that the
    // emulator needs next.
    join.dismiss();

    const QStringList lines = noiseLines();
    QVERIFY2(lines.size() < 20, qPrintable(QString::number(lines.size())));
    for (const QString &line : lines)
        QVERIFY2(line.size() < 300, qPrintable(line.left(300)));

    // The emulator starts only now, so nothing read the far end or answered on it during the
    // noise.
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startSerial(pty.second()));
    QCOMPARE(answerOf(link.execTask("<GET DEV='?' />")).code, 0);
    KktPrintingShared::NativeSerialPort::instance()->close(pty.first());
}

// Provides a main with a core application and no GUI, enough for the event loop that the drivers
// and signal spies need. The moc include below is required because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(TestMitsuLink)
#include "tst_mitsulink.moc"

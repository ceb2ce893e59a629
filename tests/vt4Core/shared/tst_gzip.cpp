/*
 * Checks gzip packing and unpacking by a round trip through Gzip alone, against the gzip
 * command-line tool, and on damaged, oversized or concatenated input. Where a test has a twin
 * ending in _data, the twin fills a table and Qt Test runs the test once per row. The helpers in
 * the unnamed namespace supply repeatable random bytes, a zlib-format stream and a run of the
 * external tool. The tests share no state, so their order does not matter.
 */
#include "shared/gzip.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

class TestGzip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void emptyInputIsTwentyBytes();
    void rejected_data();
    void rejected();
    void onlyFirstMember();
    void outputCap_data();
    void outputCap();
    void readableByGzipTool();
    void readsGzipToolOutput();
};

namespace {

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. Such data
    // hardly compresses, which covers the case where packing saves nothing.
    QRandomGenerator generator(42);
    for (char &b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

QByteArray zlibWrapped(const QByteArray &data)
{
    // compressBound gives the worst-case length. compress2 then overwrites size with the length
    // really written, and the resize cuts off the uninitialised tail.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), Z_DEFAULT_COMPRESSION);
    out.resize(qsizetype(size));
    return out;
}

// Failures come back as text in place of the output, so the caller's comparison fails and shows
// the reason.
QByteArray runTool(const QStringList &arguments, const QByteArray &input)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), arguments);
    if (!gzip.waitForStarted())
        return "not started";
    gzip.write(input);
    // This is the tool's end of input: without it a gzip reading from the pipe would wait for more
    // until the timeout.
    gzip.closeWriteChannel();
    gzip.waitForFinished(30000);
    if (gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        return "failed: " + gzip.readAllStandardError();
    return gzip.readAllStandardOutput();
}

} // namespace

void TestGzip::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level");
    QTest::newRow("one byte") << QByteArray("x") << -1;
    QTest::newRow("text, level ignored") << QByteArray("{\"id\":1,\"name\":\"Борщ\"}") << 9;
    // Larger than both windows in either direction.
    QTest::newRow("repetitive 1 MiB") << QByteArray(1 << 20, 'a') << 1;
    QTest::newRow("random 100 KiB") << randomBytes(100 * 1024) << 0;
    // The explicit length is needed: without it the array would end at the first zero byte and
    // hold just "a".
    QTest::newRow("embedded zeros") << QByteArray("a\0b\0\0c", 6) << 5;
}

void TestGzip::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    const QByteArray packed = Gzip::compress(data, level);
    QVERIFY(packed.startsWith("\x1f\x8b"));
    QCOMPARE(packed, Gzip::compress(data)); // the argument does not change the output
    QCOMPARE(Gzip::decompress(packed), data);
}

void TestGzip::emptyInputIsTwentyBytes()
{
    const QByteArray packed = Gzip::compress(QByteArray());
    // 10 bytes of header, 2 of empty deflate data and 8 of trailer make 20.
    QCOMPARE(packed.size(), 20);
    QVERIFY(Gzip::decompress(packed).isEmpty());
}

void TestGzip::rejected_data()
{
    QTest::addColumn<QByteArray>("input");
    const QByteArray good = Gzip::compress(QByteArray("hello, hello, hello, world"));
    QByteArray corruptBody = good;
    // Index 12 lies past the 10-byte header, so the damage hits the compressed data.
    corruptBody[12] = char(corruptBody[12] ^ 0x55);
    QByteArray badCrc = good;
    // The 8-byte trailer holds the CRC first and the length after it, so size - 6 is the third CRC
    // byte. The body still inflates and only the checksum tells.
    badCrc[good.size() - 6] = char(badCrc[good.size() - 6] ^ 0x01);
    QTest::newRow("four bytes") << good.left(4);
    QTest::newRow("zlib wrapper") << zlibWrapped("hello, hello, hello, world");
    QTest::newRow("corrupt body") << corruptBody;
    QTest::newRow("bad crc") << badCrc;
    QTest::newRow("truncated") << good.left(good.size() - 3);
    QTest::newRow("header only") << good.left(10);
    QTest::newRow("not gzip") << QByteArray("plain text, not compressed");
}

void TestGzip::rejected()
{
    QFETCH(QByteArray, input);
    const QByteArray out = Gzip::decompress(input);
    // Null is the failure mark; an empty but non-null array would not pass.
    QVERIFY(out.isNull());
}

void TestGzip::onlyFirstMember()
{
    const QByteArray two = Gzip::compress("first") + Gzip::compress("second");
    QCOMPARE(Gzip::decompress(two), QByteArray("first"));
}

void TestGzip::outputCap_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("exactly the cap") << 100000 << 100000 << false;
    QTest::newRow("one byte over") << 100001 << 100000 << true;
    // A few KiB that inflate to 8 MiB stop at the cap instead of growing the output.
    QTest::newRow("bomb") << (8 << 20) << (1 << 20) << true;
    QTest::newRow("cap zero, empty member") << 0 << 0 << false;
}

void TestGzip::outputCap()
{
    QFETCH(int, size);
    QFETCH(int, cap);
    QFETCH(bool, tooLarge);
    const QByteArray data(size, 'z');
    // Starts as the opposite of the expected value, so the comparison fails if decompress leaves
    // the flag untouched.
    bool over = !tooLarge;
    const QByteArray out = Gzip::decompress(Gzip::compress(data), cap, &over);
    QCOMPARE(over, tooLarge);
    QCOMPARE(out, tooLarge ? QByteArray() : data);
    // Damage is not reported as size.
    QVERIFY(Gzip::decompress(QByteArray("not gzip at all"), cap, &over).isNull());
    // In the rows that are too large, over is still true from the first call, so this call has to
    // clear it.
    QVERIFY(!over);
}

void TestGzip::readableByGzipTool()
{
    const QByteArray data = randomBytes(50000) + QByteArray(50000, 'z');
    QCOMPARE(runTool({QStringLiteral("-dc")}, Gzip::compress(data)), data);
    QCOMPARE(runTool({QStringLiteral("-dc")}, Gzip::compress(QByteArray())), QByteArray());
}

void TestGzip::readsGzipToolOutput()
{
    // A file argument makes gzip store the name in the header (FNAME), which must be skipped.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.txt"));
    const QByteArray data = QByteArray("Vantaro ").repeated(5000);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing flushes the buffered data, so the tool sees all 40000 bytes.
    file.close();
    const QByteArray packed = runTool({QStringLiteral("-9"), QStringLiteral("-c"), path}, QByteArray());
    QVERIFY(packed.startsWith("\x1f\x8b"));
    // Makes sure the header really carries the name; otherwise the skipping would go untested.
    QVERIFY(packed.contains("sample.txt"));
    QCOMPARE(Gzip::decompress(packed), data);
}

QTEST_GUILESS_MAIN(TestGzip)
#include "tst_gzip.moc"

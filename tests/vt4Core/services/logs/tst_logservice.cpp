/*
 * Checks where log records end up: on the console, in logs.db or with Qt's message handler.
 * Records enter through Logger::debugInfo(), LOG_INFO or Qt's own messages; a live service prints
 * and stores them, and without one they fall back to the Qt handler. Tests of a running service
 * create it, call run(), log while StdoutCapture holds stdout, and then compare the captured bytes
 * and the rows from logRows(). The global thread pool has to drain before the stored rows are
 * read.
 */
#include "services/logs/ilogservice.h"
#include "shared/logger.h"

#include <QFile>
#include <QSqlError>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The smallest service that can be created: run() starts the database part alone and stop() does
// nothing.
class TestLogServiceImpl : public ILogService
{
public:
    using ILogService::ILogService;
    void run() override { runDB(); }
    void stop() override {}
};

// Sends fd 1 into a file until taken, so the console sink can be read back.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        // Text still buffered in stdio would otherwise land in the file and be taken for captured
        // output.
        std::fflush(stdout);
        m_file.open();
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Covers a test that returns early on a failed check before take(): stdout still goes back.
    ~StdoutCapture() { restore(); }
    QByteArray take()
    {
        restore();
        // dup2() makes fd 1 share the file's offset, so after the writes it stands at the end.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // Negative means there is nothing to put back, so the second call, from the destructor
        // after take(), does nothing.
        if (m_saved < 0)
            return;
        // Must come before fd 1 is switched back, or the last lines would go to the real console.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

struct Seen {
    QtMsgType type;
    QString text;
    bool hasFile;
};
// Global because a Qt message handler is a plain function and carries no state. It is appended to
// without a lock, so records must come from one thread.
QList<Seen> g_seen;
void recordingHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_seen.append({type, text, context.file != nullptr});
}

// Rows of logs.db read on a connection of the test's own.
QList<QVariantList> logRows(const QString &where = QString(), const QVariantList &values = {})
{
    QList<QVariantList> rows;
    {
        // The inner block destroys the query and the connection object before removeDatabase(); Qt
        // warns if a connection is still in use then.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(LogWriter::databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT level, message, file, function, line, is_sync FROM logs ") + where);
            for (const QVariant &v : values)
                q.addBindValue(v);
            if (q.exec()) {
                while (q.next())
                    rows.append({q.value(0), q.value(1), q.value(2), q.value(3), q.value(4), q.value(5)});
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

} // namespace

class TestLogService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void fallbackWithoutService();
    void handlersInstalledAndRestored();
    void consoleAndThreshold_data();
    void consoleAndThreshold();
    void qtWarningRouted();
    void poolThreadsLogWholeLines();
};

void TestLogService::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Removed once per run, not per test. Rows pile up across the tests, which is why they compare
    // with a count taken beforehand.
    QFile::remove(LogWriter::databasePath());
}

void TestLogService::cleanup()
{
    // The threshold is static and a failed check skips the rest of a test, so it is put back here.
    ILogService::lvlToWrite = 0;
}

void TestLogService::fallbackWithoutService()
{
    // Before a service exists and after it is gone, records go to Qt's handler.
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 relies on this being the first test, before any service was created; pass 1
        // creates one and destroys it at once.
        if (pass == 1) {
            TestLogServiceImpl service(nullptr);
        }
        g_seen.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordingHandler);
        // Of levels 2, 4 and 7 only the warning reaches the handler; the other two leave no
        // record.
        Logger::debugInfo(QStringLiteral("x"), "a.cpp", "f", 10, 2);
        Logger::debugInfo(QStringLiteral("x"), "a.cpp", "f", 10, 4);
        Logger::debugInfo(QStringLiteral("x"), "a.cpp", "f", 10, 7);
        qInstallMessageHandler(previous);
        QCOMPARE(g_seen.size(), 1);
        QCOMPARE(g_seen[0].type, QtWarningMsg);
        QCOMPARE(g_seen[0].text, QStringLiteral("[WARNING] a.cpp 10 f \"x\""));
        QVERIFY(!g_seen[0].hasFile);
    }
}

void TestLogService::handlersInstalledAndRestored()
{
    // Gives the service a known handler to replace, so that the last check can recognise it; that
    // check also puts the outer one back.
    const QtMessageHandler outer = qInstallMessageHandler(recordingHandler);
    {
        TestLogServiceImpl service(nullptr);
        QCOMPARE(ILogService::instance.load(), &service);
        QVERIFY(Logger::writeToDb == &ILogService::messageHandlerV2);
        QCOMPARE(service.env(), nullptr);
    }
    QCOMPARE(ILogService::instance.load(), nullptr);
    QVERIFY(Logger::writeToDb == nullptr);
    // The handler in place before the service is back.
    QVERIFY(qInstallMessageHandler(outer) == recordingHandler);
}

void TestLogService::consoleAndThreshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("console");
    QTest::addColumn<bool>("written");
    // The threshold governs the database only: level 1 under threshold 2 is still printed.
    QTest::newRow("below threshold") << 2 << 1 << "x" << QByteArray("[INFO] a.cpp 10 f x\n") << false;
    QTest::newRow("at threshold") << 2 << 2 << "x" << QByteArray("[WARNING] a.cpp 10 f x\n") << true;
    QTest::newRow("debug, threshold 0") << 0 << 0 << "x" << QByteArray("[DEBUG] a.cpp 10 f x\n") << true;
    QTest::newRow("critical") << 3 << 3 << "x" << QByteArray("[CRITICAL] a.cpp 10 f x\n") << true;
    QTest::newRow("fatal") << 0 << 4 << "x" << QByteArray("[FATAL] a.cpp 10 f x\n") << true;
    QTest::newRow("level 5: no prefix, written") << 5 << 5 << "x" << QByteArray() << true;
    QTest::newRow("level 5 below threshold") << 6 << 5 << "x" << QByteArray() << false;
    QTest::newRow("disabled") << 100 << 3 << "x" << QByteArray("[CRITICAL] a.cpp 10 f x\n") << false;
    QTest::newRow("empty message") << 0 << 2 << "" << QByteArray("[WARNING] a.cpp 10 f \n") << false;
    QTest::newRow("placeholders kept") << 0 << 1 << "%1 %2 'q'" << QByteArray("[INFO] a.cpp 10 f %1 %2 'q'\n") << true;
    QTest::newRow("cyrillic") << 0 << 1 << "Смена открыта" << QString("[INFO] a.cpp 10 f Смена открыта\n").toLocal8Bit() << true;
}

void TestLogService::consoleAndThreshold()
{
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(QByteArray, console);
    QFETCH(bool, written);

    TestLogServiceImpl service(nullptr);
    service.run();
    QThreadPool::globalInstance()->waitForDone();
    const qsizetype rowsBefore = logRows().size();
    ILogService::lvlToWrite = threshold;

    StdoutCapture capture;
    Logger::debugInfo(message, "a.cpp", "f", 10, level);
    // Taken before any check, as Qt Test prints its own messages to stdout too.
    const QByteArray printed = capture.take();
    QThreadPool::globalInstance()->waitForDone();

    QCOMPARE(printed, console);
    const QList<QVariantList> rows = logRows();
    QCOMPARE(rows.size(), rowsBefore + (written ? 1 : 0));
    if (written) {
        const QVariantList expected{level, message, QStringLiteral("a.cpp"), QStringLiteral("f"), 10, 0};
        QCOMPARE(rows.last(), expected);
    }
}

void TestLogService::qtWarningRouted()
{
    TestLogServiceImpl service(nullptr);
    service.run();
    QThreadPool::globalInstance()->waitForDone();
    ILogService::lvlToWrite = 2;

    StdoutCapture capture;
    QFile unnamed;
    QVERIFY(!unnamed.open(QIODevice::ReadOnly)); // Qt warns about the missing name itself
    qDebug("below the threshold");
    const QByteArray printed = capture.take();
    QThreadPool::globalInstance()->waitForDone();

    // No file, line or function follows the prefix: the test counts on a build in which Qt leaves
    // the message context empty.
    QCOMPARE(printed, QByteArray("[WARNING] QFSFileEngine::open: No file name specified\n[DEBUG] below the threshold\n"));
    const QList<QVariantList> rows = logRows(QStringLiteral("WHERE message = ?"),
                                             {QStringLiteral("QFSFileEngine::open: No file name specified")});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toInt(), 2);
    // Without a context from Qt the texts are empty, never NULL.
    QVERIFY(!rows[0][2].isNull() && !rows[0][3].isNull());
    QVERIFY(logRows(QStringLiteral("WHERE message = ?"), {QStringLiteral("below the threshold")}).isEmpty());
}

void TestLogService::poolThreadsLogWholeLines()
{
    TestLogServiceImpl service(nullptr);
    service.run();
    QThreadPool::globalInstance()->waitForDone();
    const qsizetype rowsBefore = logRows().size();

    QThreadPool pool;
    pool.setMaxThreadCount(4);
    StdoutCapture capture;
    for (int t = 0; t < 4; ++t) {
        pool.start([t] {
            for (int i = 0; i < 25; ++i)
                LOG_INFO(QStringLiteral("[TEST] thread=%1 n=%2").arg(t).arg(i));
        });
    }
    // The local pool holds the logging threads and ends first; only then is the global pool
    // drained for the stored rows.
    pool.waitForDone();
    const QByteArray printed = capture.take();
    QThreadPool::globalInstance()->waitForDone();

    const QList<QByteArray> lines = printed.trimmed().split('\n');
    QCOMPARE(lines.size(), 100);
    const QRegularExpression whole(QStringLiteral("^\\[INFO\\] tst_logservice\\.cpp \\d+ operator\\(\\) \\[TEST\\] thread=\\d n=\\d+$"));
    for (const QByteArray &line : lines)
        QVERIFY2(whole.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QCOMPARE(logRows().size(), rowsBefore + 100);
}

QTEST_GUILESS_MAIN(TestLogService)
#include "tst_logservice.moc"

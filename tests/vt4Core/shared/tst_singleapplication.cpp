/*
 * Checks that a lock file in the application's data directory admits one process at a time, using
 * this same executable as the competing process. Started with --hold-lock, the program takes the
 * lock, prints the outcome and waits for its input to close; otherwise it runs the tests. Both
 * processes use test-mode paths under one temporary HOME, so they compete for the same file.
 */
#include "shared/singleapplication.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <iostream>
#include <string>

// Child mode: take the lock, say whether it was taken, hold it until stdin closes.
static int holdLock()
{
    SingleApplication app;
    // std::endl also flushes; without that the word could stay buffered in the pipe and the parent
    // would wait until its timeout.
    std::cout << (app.check() ? "locked" : "busy") << std::endl;
    std::string line;
    // The loop ends when the parent closes the write channel; returning then destroys the guard
    // and frees the lock.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

class TestSingleApplication : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void createsDataDirectoryAndLocks();
    void secondProcessCannotTakeLock();
    void lockOfDeadProcessIsTakenOver();

private:
    bool startHolder(QProcess &child);
    QString lockDir() const;

    QTemporaryDir m_home;
};

void TestSingleApplication::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Test-mode data paths live under $HOME; the child inherits it.
    qputenv("HOME", m_home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

QString TestSingleApplication::lockDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// Returns true only once the child has reported that it holds the lock, so callers can test
// against it without a race.
bool TestSingleApplication::startHolder(QProcess &child)
{
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock")});
    if (!child.waitForStarted(60000))
        return false;
    if (!QTest::qWaitFor([&] { return child.canReadLine(); }, 60000))
        return false;
    return child.readLine().trimmed() == "locked";
}

void TestSingleApplication::createsDataDirectoryAndLocks()
{
    QVERIFY(lockDir().startsWith(m_home.path()));
    // Holds only while no earlier test has taken the lock, so this slot must stay the first one
    // after initTestCase.
    QVERIFY(!QDir(lockDir()).exists());
    {
        SingleApplication app;
        QVERIFY(app.check());
        QVERIFY(QFileInfo::exists(lockDir() + QStringLiteral("/file.lock")));
        QVERIFY(app.check()); // asking again keeps the same lock
    }
    // Destroying the guard releases the lock.
    QVERIFY(!QFileInfo::exists(lockDir() + QStringLiteral("/file.lock")));
}

void TestSingleApplication::secondProcessCannotTakeLock()
{
    QProcess child;
    QVERIFY(startHolder(child));

    SingleApplication app;
    QVERIFY(!app.check());

    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);

    // The refused guard above still exists but holds nothing, so a new one can succeed.
    SingleApplication again;
    QVERIFY(again.check());
}

void TestSingleApplication::lockOfDeadProcessIsTakenOver()
{
    QProcess child;
    QVERIFY(startHolder(child));
    // A killed process runs no destructors, so its lock file stays behind for the next guard to
    // deal with.
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(lockDir() + QStringLiteral("/file.lock")));

    SingleApplication app;
    QVERIFY(app.check());
}

int main(int argc, char **argv)
{
    QCoreApplication core(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--hold-lock") == 0) {
        // Test mode is a setting of the process and is not inherited like HOME, so the child must
        // switch it on itself.
        QStandardPaths::setTestModeEnabled(true);
        return holdLock();
    }
    TestSingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"

// Quitting while pool work waits for a model: the sign-in flow reloads a large user list and
// reads it, and the program quits at that moment. The core's shutdown waits for the pool
// without an event loop; it must still end, within the quit bound.
#include "appcore.h"
#include "shared/flowresult.h"
#include "shared/threadstorage.h"

#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// How long the shutdown may take once the program quits (the user load it waits for included).
constexpr auto kQuitBound = std::chrono::seconds(120);
constexpr int kUsers = 400000;

// Ends the process when the guarded work does not finish within the bound: a hang would
// otherwise only end with the test runner's time-out.
class Watchdog
{
public:
    explicit Watchdog(const char *what) : m_what(what)
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, kQuitBound, [this] { return m_finished; }))
                qFatal("%s did not end within the quit bound", m_what);
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    const char *m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace

class TestAppCoreQuit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void quitWhileSignInReloadsTheUsers();

private:
    QTemporaryDir m_home;
};

void TestAppCoreQuit::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

void TestAppCoreQuit::quitWhileSignInReloadsTheUsers()
{
    auto *core = new AppCore;
    {
        QSqlQuery users(ThreadStorage::instance()->database());
        QVERIFY(users.exec("BEGIN"));
        QVERIFY2(users.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                           " INSERT INTO user_general (id, firstname, lastname, pin, is_active,"
                                           " created_at, updated_at) SELECT i, 'Имя', 'Фамилия', printf('%06d', i), 1,"
                                           " 0, 0 FROM n")
                                .arg(kUsers)),
                 qPrintable(users.lastError().text()));
        QVERIFY(users.exec("COMMIT"));
    }

    // Dispatched and not waited for; the program quits at once.
    const QFuture<FlowResult> signIn = core->dispatch(QStringLiteral("init_user_flow"), {{"code", "000042"}});
    QVERIFY(QMetaObject::invokeMethod(core, "prepareQuit"));
    {
        Watchdog bound("the core's shutdown");
        delete core;
    }
    // The flow ran to its end before the core went.
    QVERIFY(signIn.isFinished());
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

QTEST_MAIN(TestAppCoreQuit)
#include "tst_appcorequit.moc"

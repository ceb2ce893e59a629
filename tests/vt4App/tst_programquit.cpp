// Quitting the program while something takes long: the cloud holds the sync reply back or
// never answers, or a long model load runs. The process ends within a few seconds of the quit
// all the same (the database and the local sync port go with it), and the journal rows the
// quit could not send stay unsent and go at the next start.
#include "cloudsimulatorprocess.h"
#include "programrun.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

using namespace ProgramRun;

namespace {

// A start of the instrumented program on a busy machine, sign-in included.
constexpr int kStartBoundMs = 180000;
// From the quit to the end of the process while the cloud holds a request back: the final
// upload gives up after a few seconds, not at the request's own 30 s time-out. Room for a slow
// machine.
constexpr int kQuitBoundMs = 20000;
// From the quit to the end during a long model load, which stops reading at once (a load of
// the whole list takes far longer than this).
constexpr int kLoadQuitBoundMs = 10000;
constexpr int kManyUsers = 1000000;
constexpr int kUnsentRows = 3;
const QString kRowPrefix = QStringLiteral("next-start-row-");

} // namespace

class TestProgramQuit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void quitWhileTheCloudHoldsTheSync_data();
    void quitWhileTheCloudHoldsTheSync();
    void rowsTheQuitCouldNotSendGoAtTheNextStart();
    void quitDuringALongModelLoad();

private:
    // A new home whose point database is a copy of `database`.
    QString home(const QString &name, const QString &database);
    std::unique_ptr<Program> start(const QString &home);
    // Quits with the window or with SIGTERM; true when the process then ended within boundMs.
    bool quitAndWait(Program *program, const QString &how, int boundMs = kQuitBoundMs);
    int rowsInTheCloud();

    QTemporaryDir m_temp;
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    QString m_signedIn;
    // Rows of their own, which no other case sends to the cloud.
    QString m_nextStart;
    QString m_manyUsers;
    int m_runs = 0;
};

void TestProgramQuit::initTestCase()
{
    QVERIFY(m_temp.isValid());
    QStandardPaths::setTestModeEnabled(true);
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
    m_signedIn = m_temp.filePath("signed-in.db");
    QVERIFY(makeSignedInDatabase(m_signedIn, kUnsentRows, QStringLiteral("held-row-")));
    m_nextStart = m_temp.filePath("next-start.db");
    QVERIFY(makeSignedInDatabase(m_nextStart, kUnsentRows, kRowPrefix));

    // The same point with a user list long enough to take a while to load.
    m_manyUsers = m_temp.filePath("many-users.db");
    QVERIFY(QFile::copy(m_signedIn, m_manyUsers));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "seed");
        db.setDatabaseName(m_manyUsers);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.prepare("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
                          " INSERT INTO user_general (id, firstname, lastname, pin, is_active, created_at, updated_at)"
                          " SELECT i, 'Имя', 'Фамилия', printf('%06d', i), 1, 0, 0 FROM n"));
        q.addBindValue(1000 + kManyUsers);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("seed");
}

void TestProgramQuit::init()
{
    m_cloud->clearFaults();
    m_cloud->clearRequests();
}

QString TestProgramQuit::home(const QString &name, const QString &database)
{
    const QString path = m_temp.filePath(name);
    return makeHome(path, database) ? path : QString();
}

std::unique_ptr<Program> TestProgramQuit::start(const QString &home)
{
    return std::make_unique<Program>(home, m_cloud->host(), QStringLiteral("quit-terminal-%1").arg(++m_runs),
                                     "on-command");
}

bool TestProgramQuit::quitAndWait(Program *program, const QString &how, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    if (how == QLatin1String("sigterm"))
        program->terminate();
    else
        program->close();
    const bool ended = QTest::qWaitFor([&] { return program->ended(); }, boundMs);
    qInfo("quit (%s) to end: %lld ms", qPrintable(how), clock.elapsed());
    return ended;
}

int TestProgramQuit::rowsInTheCloud()
{
    int found = 0;
    for (const QJsonValue &row : m_cloud->rows("demo", "menu")) {
        if (row.toObject().value("uuid").toString().startsWith(kRowPrefix))
            ++found;
    }
    return found;
}

void TestProgramQuit::quitWhileTheCloudHoldsTheSync_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("quit");
    QTest::newRow("delayed reply, window closed") << "delay" << "close";
    QTest::newRow("silent cloud, SIGTERM") << "silent" << "sigterm";
}

void TestProgramQuit::quitWhileTheCloudHoldsTheSync()
{
    QFETCH(QString, fault);
    QFETCH(QString, quit);
    // Held back almost as long as the request's own time-out.
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", fault}, {"ms", 28000}});
    const QString home = this->home(QStringLiteral("held-%1").arg(fault), m_signedIn);
    QVERIFY(!home.isEmpty());
    auto program = start(home);
    QVERIFY(program->started());
    QVERIFY2(QTest::qWaitFor([&] { return !m_cloud->requests("/v2/sync-db").isEmpty() || program->ended(); },
                             kStartBoundMs),
             "no sync request reached the cloud");
    QVERIFY(!program->ended());

    QVERIFY2(quitAndWait(program.get(), quit), "the process outlived the quit");
    QVERIFY2(program->endedCleanly(), qPrintable(program->outcome()));
    // Nothing the cloud did not answer for is marked sent.
    QCOMPARE(unsentRows(home), kUnsentRows);
}

void TestProgramQuit::rowsTheQuitCouldNotSendGoAtTheNextStart()
{
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "silent"}});
    const QString home = this->home(QStringLiteral("next-start"), m_nextStart);
    QVERIFY(!home.isEmpty());
    {
        auto program = start(home);
        QVERIFY(program->started());
        QVERIFY(QTest::qWaitFor([&] { return !m_cloud->requests("/v2/sync-db").isEmpty() || program->ended(); },
                                kStartBoundMs));
        QVERIFY2(quitAndWait(program.get(), QStringLiteral("close")), "the process outlived the quit");
        QVERIFY2(program->endedCleanly(), qPrintable(program->outcome()));
    }
    QCOMPARE(unsentRows(home), kUnsentRows);

    // The cloud answers again: the next start sends them.
    m_cloud->clearFaults();
    auto program = start(home);
    QVERIFY(program->started());
    QVERIFY2(QTest::qWaitFor([&] { return unsentRows(home) == 0 || program->ended(); }, kStartBoundMs),
             "the rows were not sent");
    QVERIFY2(quitAndWait(program.get(), QStringLiteral("close")), "the process outlived the quit");
    QVERIFY2(program->endedCleanly(), qPrintable(program->outcome()));
    QCOMPARE(unsentRows(home), 0);
    QCOMPARE(rowsInTheCloud(), kUnsentRows);
}

void TestProgramQuit::quitDuringALongModelLoad()
{
    const QString home = this->home(QStringLiteral("many-users"), m_manyUsers);
    QVERIFY(!home.isEmpty());
    auto program = start(home);
    QVERIFY(program->started());
    // The user list loads first, after the first synchronisation.
    QVERIFY2(QTest::qWaitFor([&] { return program->hasSaid("loading") || program->ended(); }, kStartBoundMs),
             "no full model load started");
    QVERIFY2(quitAndWait(program.get(), QStringLiteral("close"), kLoadQuitBoundMs), "the process outlived the quit");
    QVERIFY2(program->endedCleanly(), qPrintable(program->outcome()));
}

int main(int argc, char **argv)
{
    return ProgramRun::main<TestProgramQuit>(argc, argv);
}

#include "tst_programquit.moc"

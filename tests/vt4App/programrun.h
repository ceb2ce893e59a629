#pragma once

// The program run as a child process of a test (a process has one application object): the
// test binary started with "--program-child <quit>" runs the program's own start-up. The child
// keeps the local sync on this machine (a free loopback port, no discovery), quits as asked
// and reports what it reached on lines of its own ("CHILD|running" on the first pass of the
// event loop, "CHILD|loading" while the full model load runs) among the program's log lines.
// Include in one source of a test executable.
//
// <quit>: "at-once" closes the window the moment it is exposed; "on-command" closes it when
// the standard input says "close" (or the test sends SIGTERM).

#include "qmlappcore.h"
#include "services/db/dbservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "startup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace ProgramRun {

// Set in a child run.
inline QByteArray g_quit;

inline void say(const char *what)
{
    std::printf("CHILD|%s\n", what);
    std::fflush(stdout);
}

inline void closeWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            window->close();
    }
}

inline void watch()
{
    if (g_quit.isEmpty())
        return;
    QCoreApplication *app = QCoreApplication::instance();
    QTimer::singleShot(0, app, [app] {
        if (auto *core = app->findChild<QmlAppCore *>()) {
            WebSocketPeer::Options local;
            local.listenAddress = QHostAddress::LocalHost;
            local.discoveryPort = 0;
            local.interfaceBroadcasts = false;
            // Runs side by side each keep a port of their own.
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, 0))
                local.port = probe.serverPort();
            core->localSync()->setPeerOptions(local);
        }
        say("running");
    });
    if (g_quit == "at-once") {
        auto *shown = new QTimer(app);
        QObject::connect(shown, &QTimer::timeout, app, [shown] {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->isExposed()) {
                    shown->stop();
                    window->close();
                    return;
                }
            }
        });
        shown->start(1);
    }
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, app);
    QObject::connect(input, &QSocketNotifier::activated, app, [input] {
        char buffer[64];
        const ssize_t read = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (read <= 0) {
            input->setEnabled(false);
            return;
        }
        if (QByteArray(buffer, int(read)).contains("close"))
            closeWindows();
    });
    auto *poll = new QTimer(app);
    QObject::connect(poll, &QTimer::timeout, app, [app, poll] {
        auto *core = app->findChild<QmlAppCore *>();
        if (core && core->appEnv()->isFullLoadRunning()) {
            say("loading");
            poll->stop();
        }
    });
    poll->start(5);
}
Q_COREAPP_STARTUP_FUNCTION(watch)

// The test's main: a child run when asked, else the test object's run.
template <typename Test>
int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--program-child") == 0) {
        g_quit = argv[2];
        QStandardPaths::setTestModeEnabled(true);
        return Startup::run(argc, argv);
    }
    // A test function waits for whole program runs, starts included: longer than Qt Test's
    // default watchdog on a busy machine, and a hang must show as a failed check, not an abort
    // that leaves the children behind.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// One run of the program, signed in to the cloud at `host` as terminal `uuid`, with `home` as
// its home folder (and working folder); its error output goes to stderr.log there.
class Program
{
public:
    Program(const QString &home, const QString &host, const QString &uuid, const QByteArray &quit)
        : m_home(home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(home);
        m_process.setStandardErrorFile(QDir(home).filePath("stderr.log"), QIODevice::Append);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {"--program-child", QString::fromLatin1(quit), "--host", host, "--use-http", "--uuid", uuid});
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool started() { return m_process.waitForStarted(30000); }
    bool ended() const { return m_process.state() == QProcess::NotRunning; }
    // Ended by itself with exit code 0.
    bool endedCleanly() const
    {
        return ended() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // How it ended, with the end of its error output.
    QString outcome() const
    {
        QString how;
        if (!ended())
            how = QStringLiteral("still running");
        else if (m_process.exitStatus() == QProcess::NormalExit)
            how = QStringLiteral("exit code %1").arg(m_process.exitCode());
        else
            how = QStringLiteral("crashed");
        QFile log(QDir(m_home).filePath("stderr.log"));
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArrayList lines = log.readAll().split('\n');
            how += QStringLiteral("; error output ends:\n")
                + QString::fromUtf8(lines.mid(qMax(0, int(lines.size()) - 30)).join('\n'));
        }
        return how;
    }

    bool hasSaid(const QByteArray &what)
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("CHILD|"))
                m_said.append(line.mid(6));
        }
        return m_said.contains(what);
    }
    void close() { m_process.write("close\n"); }
    void terminate() { ::kill(pid_t(m_process.processId()), SIGTERM); }
    // Lives as long as the run: a context for what the test schedules for it.
    QObject *context() { return &m_process; }

private:
    QString m_home;
    QProcess m_process;
    QByteArrayList m_said;
};

// Waits, serving this thread's event loop, until every program has ended or the time is up.
inline bool allEnded(const std::vector<std::unique_ptr<Program>> &programs, QDeadlineTimer deadline)
{
    return QTest::qWaitFor(
        [&] {
            for (const auto &program : programs) {
                if (!program->ended())
                    return false;
            }
            return true;
        },
        int(deadline.remainingTime()));
}

// The program's data folder under `home` (the test must have test mode on, as the child has).
inline QString dataPathFor(const QString &home)
{
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    QCoreApplication::setOrganizationName("Vantaro");
    QCoreApplication::setApplicationName("Vantaro Package");
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    qputenv("HOME", previous);
    return path;
}

// A new home `home` whose point database is a copy of `database`; false on failure.
inline bool makeHome(const QString &home, const QString &database)
{
    const QString data = dataPathFor(home);
    return data.startsWith(home) && QDir().mkpath(data) && QFile::copy(database, data + "/point.db");
}

// A journal row of a menu item that the cloud takes as it is.
inline QJsonObject menuRow(const QString &uuid, int id)
{
    return {{"id", id},
            {"uuid", uuid},
            {"category_id", 1},
            {"department_id", 1},
            {"name", "Морс"},
            {"price", 15000},
            {"is_bulk", false},
            {"is_active", true},
            {"is_free_price", false},
            {"sort_position", 99},
            {"created_at", 1700000000},
            {"updated_at", 1700000000},
            {"deleted_at", QJsonValue::Null}};
}

inline bool fillSignedInDatabase(const QString &path, int unsent, const QString &uuidPrefix)
{
    DBService db(DBService::DatabaseFile{path});
    db.setFailureReporter([](const QString &, const QString &) {});
    if (!db.migrate())
        return false;
    QSqlQuery q(db.connection());
    q.prepare("INSERT INTO config (key, value) VALUES (?, ?)");
    q.addBindValue(QStringLiteral("domain"));
    q.addBindValue(QStringLiteral("demo"));
    if (!q.exec())
        return false;
    for (int i = 0; i < unsent; ++i) {
        q.prepare("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
                  " VALUES (?, ?, 'menu', ?, 0, 1, 1700000000)");
        const QString uuid = uuidPrefix + QString::number(i);
        q.addBindValue(QStringLiteral("journal-") + uuid);
        q.addBindValue(uuid);
        q.addBindValue(QString::fromUtf8(QJsonDocument(menuRow(uuid, 9100 + i)).toJson(QJsonDocument::Compact)));
        if (!q.exec())
            return false;
    }
    return true;
}

// A point database at `path` as a terminal that signed in to "demo" before keeps it, with
// `unsent` journal rows of menu items uuidPrefix0, uuidPrefix1, ... that did not go yet.
inline bool makeSignedInDatabase(const QString &path, int unsent, const QString &uuidPrefix)
{
    const bool made = fillSignedInDatabase(path, unsent, uuidPrefix);
    // The service opened the default connection; the next database opens it anew.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    return made;
}

// Journal rows of the point database under `home` not marked sent; -1 when it cannot be read.
inline int unsentRows(const QString &home)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "probe");
        db.setDatabaseName(dataPathFor(home) + "/point.db");
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT count(*) FROM sync WHERE is_sync = 0") && q.next())
                count = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("probe");
    return count;
}

} // namespace ProgramRun

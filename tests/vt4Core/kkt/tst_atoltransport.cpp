/*
 * Exercises the driver's transport against a simulated register library whose faults and counters
 * are steered through an extra export. JSON commands sent by the helpers make that library hold,
 * delay or fail calls, and its log then tells what reached it. Driver results come back by three
 * routes: constructor exceptions, signals gathered by a recorder, and futures that carry either an
 * answer or a KktException. The driver folder and the library's state are process-wide, so both
 * are put back before each test. A driver picks up the folder when it is constructed, so the
 * folder must be set first.
 */
#include "kkt/atol/atolkkt_driver.h"
#include "kkt/driverfolder.h"
#include "kkt/kktexception.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using AtolAnswer = AbstractAtolKktDriver::AtolAnswer;

namespace {

// Its subfolders hold variants of the library that each lack one export, such as no-open without
// libfptr_open.
const QString standIn = buildPath(VT_KKT_DRIVER_DIR);

// The stand-in's control export, through the very library the driver loads.
QJsonObject control(const QJsonObject &command)
{
    static QLibrary library(standIn + QStringLiteral("/libfptr10.so"));
    using ControlFn = int (*)(const char *, char *, int);
    // Resolved once, on the first call. If the export is absent the reply is an empty object, so
    // the "ok" check in init() fails.
    static auto fn = reinterpret_cast<ControlFn>(library.resolve("fptr_sim_control"));
    if (!fn)
        return {};
    QByteArray reply(1 << 20, '\0');
    const int needed = fn(QJsonDocument(command).toJson(QJsonDocument::Compact).constData(), reply.data(),
                          int(reply.size()));
    // The returned length counts the closing zero, hence the minus one. A return of 20 keeps 19
    // bytes; a return of 2000000 is capped at 1048575, the buffer less its last byte, and such a
    // cut reply would no longer parse and would give an empty object.
    reply.truncate(qMin(needed - 1, int(reply.size()) - 1));
    return QJsonDocument::fromJson(reply).object();
}

QJsonObject set(const QJsonObject &faults)
{
    // Works on a copy, and any "cmd" in the faults is overwritten.
    QJsonObject command = faults;
    command.insert("cmd", "set");
    return control(command);
}

// Builds a driver and drops it at once, giving "loaded" or the constructor's exception text. The
// folder stays set afterwards, which loadsOnlyFromTheDriverFolder relies on.
QString loadFailure(const QString &folder)
{
    Kkt::setDriverFolder(folder);
    try {
        AtolKkt_Driver driver;
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("loaded");
}

// The critical lines written while `work` runs.
QStringList criticalLines(const std::function<void()> &work)
{
    // A Qt message handler is a plain function pointer, so the lambda cannot capture the list and
    // reaches it through this static. While it is installed, messages of other levels are dropped
    // and not passed on.
    static QStringList *lines = nullptr;
    QStringList captured;
    lines = &captured;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg && lines)
            lines->append(text);
    });
    work();
    qInstallMessageHandler(previous);
    lines = nullptr;
    return captured;
}

// The driver's signals, delivered to the test's thread whichever thread sends them.
struct Recorder : QObject {
    QList<bool> states;
    QStringList errors;
    explicit Recorder(AbstractAtolKktDriver *driver)
    {
        // Passing this as context makes a signal from another thread queue until this thread runs
        // its event loop, so the lists need no lock. A signal sent on this thread is recorded
        // before the driver call returns.
        connect(driver, &AbstractAtolKktDriver::connectStateChanged, this, [this](bool up) { states << up; });
        connect(driver, &AbstractAtolKktDriver::error, this, [this](const QString &text) { errors << text; });
    }
    // Returns at once if a state was already recorded, up or down; otherwise it spins the event
    // loop for up to 10 seconds.
    bool waitForState() { return QTest::qWaitFor([this] { return !states.isEmpty(); }, 10000); }
};

bool connectDriver(AtolKkt_Driver &driver)
{
    // Created before atolConnect() so that even a state sent during the call is caught.
    Recorder record(&driver);
    driver.atolConnect();
    return record.waitForState() && record.states.first();
}

AtolAnswer run(AtolKkt_Driver &driver, const QJsonObject &task)
{
    // A refusal by the register is still a result and lands in errorCode. A future that failed
    // with a KktException rethrows it from result(), so tests expecting that use failureCode()
    // instead.
    QFuture<AtolAnswer> future = driver.execTask(QString::fromUtf8(QJsonDocument(task).toJson(QJsonDocument::Compact)));
    if (!waitForFuture(future))
        return AtolAnswer{QString(), -100, QStringLiteral("unfinished")};
    return future.result();
}

// The KktException code a finished future fails with; 0 when it holds a result.
int failureCode(QFuture<AtolAnswer> future, QString *text = nullptr)
{
    if (!waitForFuture(future))
        return 1;
    try {
        // Already finished here; the call is made because it rethrows the exception stored in the
        // future.
        future.waitForFinished();
    } catch (const KktException &e) {
        if (text)
            *text = e.text();
        return e.code();
    }
    return 0;
}

} // namespace

class TestAtolTransport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row. Tests leave faults, counters and another
    // driver folder behind, and this clears them.
    void init()
    {
        QVERIFY(control({{"cmd", "reset"}}).value("ok").toBool());
        QVERIFY(Kkt::setDriverFolder(standIn));
    }

    void loadsOnlyFromTheDriverFolder()
    {
        QCOMPARE(loadFailure(standIn), QStringLiteral("loaded"));
        QCOMPARE(loadFailure(standIn + "/no-get-param-str"), QStringLiteral("method libfptr_get_param_str() not found"));

        // A library in the working folder is never taken.
        QTemporaryDir work, empty;
        QVERIFY(QFile::copy(standIn + "/libfptr10.so", work.filePath("libfptr10.so")));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        const QString failure = loadFailure(empty.path());
        // Restored before the comparison, because a failing QCOMPARE returns from the test and
        // would leave the process in a folder about to be deleted.
        QDir::setCurrent(before);
        QCOMPARE(failure, QStringLiteral("libfptr10.so not found"));

        // A relative or empty path is rejected and the earlier folder stays in force, here the one
        // from the last loadFailure() call.
        QVERIFY(!Kkt::setDriverFolder(QStringLiteral("drivers")));
        QVERIFY(!Kkt::setDriverFolder(QString()));
        QCOMPARE(Kkt::driverFolder(), QDir::cleanPath(empty.path()));
    }

    void refusesALibraryOthersCouldChange_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("owner-only folder and library") << "plain" << "loaded";
        QTest::newRow("world-writable folder") << "world-writable folder" << "refused";
        QTest::newRow("group-writable folder") << "group-writable folder" << "refused";
        QTest::newRow("group-writable library") << "group-writable library" << "refused";
        QTest::newRow("world-writable library") << "world-writable library" << "refused";
        QTest::newRow("link to a library in a world-writable folder") << "link out" << "refused";
        QTest::newRow("library of another user") << "other owner" << "refused";
        QTest::newRow("folder of another user") << "other owner folder" << "refused";
    }

    // Only the one library file, and only when no other local user could have put it there:
    // its folder and itself belong to this user or root and nobody else may write them.
    void refusesALibraryOthersCouldChange()
    {
        QFETCH(QString, layout);
        QFETCH(QString, outcome);
        // The prefix matches both ownership rows, since chown to another user needs root.
        if (layout.startsWith("other owner") && ::geteuid() != 0)
            QSKIP("giving a file to another user takes root");

        QTemporaryDir root;
        const QString folder = root.filePath("drivers");
        const QString elsewhere = root.filePath("elsewhere");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString library = folder + "/libfptr10.so";
        QVERIFY(QFile::copy(standIn + "/libfptr10.so", layout == "link out" ? elsewhere + "/libfptr10.so" : library));
        // Modes are set outright because new folders depend on the umask: with 002 the folder
        // would come out as 0775 and even the plain row would be refused.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0777) == 0);
        auto mode = [](const QString &path, mode_t bits) { return ::chmod(QFile::encodeName(path).constData(), bits) == 0; };
        if (layout == "link out") {
            QVERIFY(mode(elsewhere + "/libfptr10.so", 0755));
            // The link sits in a folder with mode 0755, so only the place it points to can cause
            // the refusal.
            QVERIFY(QFile::link(elsewhere + "/libfptr10.so", library));
        } else {
            QVERIFY(mode(library, 0755));
        }
        // Each row departs from the accepted layout in one respect. For the library, 0775 adds
        // write for the group alone and 0757 for others alone, so each bit is tested by itself.
        if (layout == "world-writable folder")
            QVERIFY(mode(folder, 0777));
        else if (layout == "group-writable folder")
            QVERIFY(mode(folder, 0775));
        else if (layout == "group-writable library")
            QVERIFY(mode(library, 0775));
        else if (layout == "world-writable library")
            QVERIFY(mode(library, 0757));
        else if (layout == "other owner")
            QVERIFY(::chown(QFile::encodeName(library).constData(), 65534, 65534) == 0);
        else if (layout == "other owner folder")
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);

        QString failure;
        const QStringList critical = criticalLines([&] { failure = loadFailure(folder); });
        if (outcome == "loaded") {
            QCOMPARE(failure, QStringLiteral("loaded"));
            QVERIFY(critical.isEmpty());
        } else {
            // The exception names just the file, while the full path goes to the critical line.
            // For the link row that path is the link, not its target.
            QCOMPARE(failure, QStringLiteral("libfptr10.so refused"));
            QCOMPARE(critical.size(), 1);
            QVERIFY2(critical.first().startsWith("[KKT] op=load-library status=refused file=" + library),
                     qPrintable(critical.first()));
        }
    }

    // Exactly the named file: a library in a subfolder the loader might prefer on this
    // processor (here one without libfptr_open) is never taken.
    void loadsExactlyTheOneFile()
    {
        // Declared before the driver so the folder outlives it.
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("haswell"));
        QVERIFY(QFile::copy(standIn + "/libfptr10.so", root.filePath("libfptr10.so")));
        QVERIFY(QFile::copy(standIn + "/no-open/libfptr10.so", root.filePath("haswell/libfptr10.so")));
        QVERIFY(Kkt::setDriverFolder(root.path()));
        AtolKkt_Driver driver;
        // Had the haswell copy been taken, connecting would report false for want of libfptr_open.
        QVERIFY(connectDriver(driver));
    }

    void runsTasks()
    {
        AtolKkt_Driver driver;
        driver.setSettings({{"Port", 2}, {"IPAddress", "127.0.0.1"}});
        QVERIFY(connectDriver(driver));
        QVERIFY(driver.connected());

        const AtolAnswer opened = run(driver, {{"type", "openShift"}});
        QCOMPARE(opened.errorCode, 0);
        QVERIFY(QJsonDocument::fromJson(opened.answer.toUtf8()).object().contains("fiscalParams"));

        // The register's refusal travels unread: empty text, its code and description.
        const AtolAnswer refused = run(driver, {{"type", "openShift"}});
        QVERIFY(refused.answer.isEmpty());
        QCOMPARE(refused.errorCode, 69);
        QCOMPARE(refused.error, QStringLiteral("Смена открыта - операция невозможна"));

        // Texts longer than the first buffers arrive whole.
        set({{"longAnswerChars", 5000}, {"longDescriptionChars", 300}});
        const AtolAnswer longOne = run(driver, {{"type", "getDeviceInfo"}});
        QCOMPARE(longOne.answer.size(), 5000);
        QVERIFY(QJsonDocument::fromJson(longOne.answer.toUtf8()).object().contains("deviceInfo"));
        // A register's error text is kept to the log-line limit, cut with an ellipsis.
        QCOMPARE(longOne.error.size(), 257);
        QVERIFY(longOne.error.startsWith(QStringLiteral("Ошибок нет")));
        QVERIFY(longOne.error.endsWith(QChar(0x2026)));

        const QJsonArray requests = control({{"cmd", "log"}}).value("requests").toArray();
        // Three requests, so the refused openShift did reach the register.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.last()["task"]["type"].toString(), QStringLiteral("getDeviceInfo"));
    }

    void refusesWhileBusy()
    {
        AtolKkt_Driver driver;
        QVERIFY(connectDriver(driver));
        // Attached after connecting, so the lists start empty.
        Recorder record(&driver);
        const QStringList &errors = record.errors;
        set({{"hold", true}});
        QFuture<AtolAnswer> first = driver.execTask(R"({"type":"reportX"})");
        QVERIFY(driver.isBusy());
        // The second task fails with -8 instead of waiting in a queue, although the first is still
        // held.
        QCOMPARE(failureCode(driver.execTask(R"({"type":"reportX"})")), -8);
        driver.atolDisconnect();
        driver.setSettings({{"Port", 1}});
        // Checked without waiting, as the refusals are signalled on the calling thread, in the
        // order of the calls.
        QCOMPARE(errors.size(), 3);
        QCOMPARE(errors, (QStringList{QStringLiteral("выполнение задачи отменено, ККТ занят"),
                                      QStringLiteral("отключение отменено, ККТ занят"),
                                      QStringLiteral("изменение настроек отменено, ККТ занят")}));
        set({{"hold", false}});
        QCOMPARE(failureCode(first), 0);
        QCOMPARE(first.result().errorCode, 0);
        // The future can finish slightly before the busy flag clears, so this polls.
        QTRY_VERIFY(!driver.isBusy());
        QVERIFY(driver.connected());
        // Only the first task reached the register; the refused one left no request.
        QCOMPARE(control({{"cmd", "log"}}).value("requests").toArray().size(), 1);
    }

    void secondConnectJoinsThePendingOne()
    {
        set({{"openFails", true}, {"hold", true}});
        AtolKkt_Driver driver;
        Recorder record(&driver);
        driver.atolConnect();
        driver.atolConnect();
        set({{"hold", false}});
        QVERIFY(record.waitForState());
        QTRY_VERIFY(!driver.isBusy());
        // Delivers signals still queued, so a second state from the joined call would show up in
        // the next check.
        QCoreApplication::processEvents();
        QCOMPARE(record.states, QList<bool>{false});
        QVERIFY(!driver.connected());
        // An open that the register refuses is reported by the state alone, unlike an absent
        // libfptr_open, which also sends an error.
        QVERIFY(record.errors.isEmpty());
        QTRY_VERIFY(!driver.isBusy());
        QCOMPARE(control({{"cmd", "log"}}).value("open").toInt(), 1);
    }

    void missingFunctionsFailTheOperation()
    {
        Kkt::setDriverFolder(standIn + "/no-process-json");
        {
            AtolKkt_Driver driver;
            // Connecting works without libfptr_process_json, as its absence is reported only when
            // a task needs it. Without libfptr_get_param_str the constructor itself throws.
            QVERIFY(connectDriver(driver));
            for (int i = 0; i < 2; ++i) { // busy cleared: the second fails the same way
                QString text;
                QCOMPARE(failureCode(driver.execTask(R"({"type":"reportX"})"), &text), -9);
                QCOMPARE(text, QStringLiteral("method libfptr_process_json() not found"));
                QTRY_VERIFY(!driver.isBusy());
            }
        }
        Kkt::setDriverFolder(standIn + "/no-open");
        AtolKkt_Driver driver;
        Recorder record(&driver);
        driver.atolConnect();
        QVERIFY(record.waitForState());
        QCOMPARE(record.states, QList<bool>{false});
        QCOMPARE(record.errors, QStringList{QStringLiteral("method libfptr_open() not found")});
        QVERIFY(!driver.isBusy());
    }

    void destructionClosesThenReleases()
    {
        {
            AtolKkt_Driver driver;
            QVERIFY(connectDriver(driver));
            QCOMPARE(control({{"cmd", "log"}}).value("handles").toInt(), 1);
            set({{"delayMs", 300}});
            // The 300 ms delay keeps this task running when the scope ends, so the destructor has
            // to deal with it.
            driver.execTask(R"({"type":"reportX"})"); // still in flight when the driver goes
        }
        const QJsonObject log = control({{"cmd", "log"}});
        // Read after the driver is gone: one close, no handle left of the one counted earlier, and
        // the late task logged.
        QCOMPARE(log.value("close").toInt(), 1);
        QCOMPARE(log.value("handles").toInt(), 0);
        QCOMPARE(log.value("requests").toArray().size(), 1);
    }
};

// The tests need an event loop for queued signals but no display. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAtolTransport)
#include "tst_atoltransport.moc"

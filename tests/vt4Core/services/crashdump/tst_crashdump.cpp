/*
 * Tests crash reporting from the crash itself to the upload. For the handler, the test program
 * starts itself again as a child, which installs the handler and dies of a signal; the parent then
 * inspects the report left behind. For the service, files are written into a temporary folder,
 * run() raises a question, its callback is given the answer, and the outcome is read from the
 * folder, the pushes and a cloud simulator process. The simulator is shared by all tests and reset
 * before each, while the folder, environment, API and service are new every time. main() decides
 * between the child and the test run by an environment variable.
 */
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "platform/archiver.h"
#include "platform/crashhandler.h"
#include "services/crashdump/crashdumpservice.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/vtapi.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Run as a child: install the handler into the given folder and die of the given signal.
[[noreturn]] void crashChild(const char *directory, const char *how)
{
    // The handler must be in place before the fault. The parent looks for this version text in the
    // report.
    Platform::CrashHandler::install(QString::fromLocal8Bit(directory), QStringLiteral("9.9.9-test"));
    if (std::strcmp(how, "segv") == 0) {
        // The address is read back at run time, so no optimiser sees (or warns about) the
        // faulting write; the report still names this very address.
        volatile std::uintptr_t where = 0x10;
        *reinterpret_cast<volatile int *>(where) = 1;
    } else if (std::strcmp(how, "abort") == 0) {
        // Ends the process through SIGABRT, which is the signal the parent expects for this case.
        std::abort();
    } else {
        // Any other word ends up here, including the "fpe" of the data table.
        std::raise(SIGFPE);
    }
    // Reached only if the signal did not end the process. A normal exit with code 3 makes the
    // parent's CrashExit check fail, and _Exit skips destructors and exit handlers.
    std::_Exit(3);
}

// Plain file names sorted by name, so results can be compared with a literal list. Folders are
// left out, and a folder that does not exist gives an empty list.
QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files, QDir::Name);
}

// A failing QVERIFY returns from this helper only: the test is marked as failed, but its caller
// goes on. The file is closed, and so flushed, on return.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Unpacks with the system's unzip tool, where -p prints the content alone without file names. If
// the tool is not installed the result is empty and the caller's comparison fails.
QByteArray unzipped(const QByteArray &archive)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.zip"), archive);
    QProcess unzip;
    unzip.start("unzip", {"-p", dir.filePath("a.zip")});
    unzip.waitForFinished(30000);
    return unzip.readAllStandardOutput();
}

} // namespace

class TestCrashDump : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void crashLeavesAPrivateReport_data();
    void crashLeavesAPrivateReport();
    void yesUploadsTheArchiveAndRemovesBoth();
    void noRemovesEverythingUnsent();
    void existingArchiveIsSentOnce();
    void missingArchiverSendsTheRawReport();
    void failedUploadKeepsTheFiles();
    void uploadWaitsForTheLoginToken();
    void nameWithShellTextRunsNothing();
    void noNewQuestionWhileOneIsOpen();
    void fullDumpFollowsTheTerminalConfiguration();

private:
    // The service's question, answered; waits until its uploads are over.
    void answer(CrashDumpService &service, bool send);

    // One process for the whole run, started in initTestCase(); the members below are replaced in
    // init().
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<VTAPI> m_api;
    std::unique_ptr<CrashDumpService> m_service;
};

void TestCrashDump::initTestCase()
{
    // Moves the standard paths to test locations before anything asks for them, so the user's own
    // folders are not touched.
    QStandardPaths::setTestModeEnabled(true);
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY(m_cloud->isRunning());
}

void TestCrashDump::init()
{
    // Tests count uploads from zero and set faults of their own, so nothing may be left over from
    // the previous one.
    m_cloud->reset();
    m_dir = std::make_unique<QTemporaryDir>();
    m_env = std::make_unique<AppEnv>();
    m_api = std::make_unique<VTAPI>();
    m_api->useHttps(false);
    m_api->setHost(m_cloud->host());
    // With a token already there, uploads can start as soon as the question is answered. The test
    // of the waiting case builds a separate API for that reason.
    QVERIFY(waitForFuture(m_api->requestToken("demo", "crash-terminal")));
    m_service = std::make_unique<CrashDumpService>(m_env.get(), m_api.get());
    m_service->setDumpDirectory(m_dir->path());
}

void TestCrashDump::answer(CrashDumpService &service, bool send)
{
    // The spy must exist before run(), because the question is emitted during that call and
    // checked without waiting.
    QSignalSpy requests(&service, &IService::request);
    service.run();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][0].toString(), QStringLiteral("Программа неожиданно завершилась"));
    QCOMPARE(requests[0][1].toString(), QStringLiteral("Отправить информацию о сбое?"));
    // The third argument of the signal is the callback that a dialog would call; here it is called
    // directly with the answer.
    requests[0][2].value<RequestCallback>()(send);
    // Callers check files and uploads right afterwards, so the packing and sending must be over
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(!service.isBusy(), 60000);
}

void TestCrashDump::crashLeavesAPrivateReport_data()
{
    // An empty address means that none is checked. The null write goes to 0x10, which the report
    // gives padded to 16 hex digits.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("address");
    QTest::newRow("null write") << "segv" << int(SIGSEGV) << "0x0000000000000010";
    QTest::newRow("abort") << "abort" << int(SIGABRT) << "";
    QTest::newRow("raised SIGFPE") << "fpe" << int(SIGFPE) << "";
}

void TestCrashDump::crashLeavesAPrivateReport()
{
    QFETCH(QString, how);
    QFETCH(int, signal);
    QFETCH(QString, address);
    QTemporaryDir folder;
    // This subfolder does not exist yet, so the handler has to create it.
    const QString reports = folder.filePath("crashes");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This variable is what makes main() take the child's path; its value is the folder for the
    // report.
    environment.insert("VT_CRASH_CHILD", reports);
    environment.insert("VT_CRASH_HOW", how);
    // Let the sanitizers leave these signals to the handler under test.
    environment.insert("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:allow_user_segv_handler=1:detect_leaks=0");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit); // it still dies of its signal

    const QStringList files = filesIn(reports);
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression("^crash-\\d{4}-\\d{8}\\.dmp$").match(files[0]).hasMatch(), qPrintable(files[0]));
    const QString path = reports + "/" + files[0];
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    // The space after the number ends the match, so signal 6 is not found in a line that says 61.
    QVERIFY(report.contains(QStringLiteral("signal: %1 ").arg(signal)));
    if (!address.isEmpty())
        QVERIFY(report.contains("address: " + address));
    QVERIFY(report.contains("version: 9.9.9-test"));
    QVERIFY(report.contains(QRegularExpression("thread: \\d+")));
    // Requires at least one frame with a 16-digit address and the memory map directly after the
    // last frame.
    QVERIFY(report.contains(QRegularExpression("backtrace:\n(  0x[0-9a-f]{16}\n)+memory map:\n")));
    QVERIFY(report.contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName())); // in the map
    // The name carries the time the report gives.
    const QRegularExpressionMatch time = QRegularExpression("time: (\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d)").match(report);
    QVERIFY(time.hasMatch());
    // The name is hour and minute, then day, month and year: a report with "time: 2024-01-02
    // 12:05" must be called crash-1205-02012024.dmp.
    QCOMPARE(files[0], QStringLiteral("crash-%1%2-%3%4%5.dmp")
                           .arg(time.captured(4), time.captured(5), time.captured(3), time.captured(2), time.captured(1)));
}

// The normal course: the report is packed, sent under its own name with the zip ending, and then
// both the report and the archive are deleted.
void TestCrashDump::yesUploadsTheArchiveAndRemovesBoth()
{
    const QString dump = m_dir->filePath("crash-1200-01012024.dmp");
    writeFile(dump, "report one");
    QSignalSpy pushes(m_service.get(), &IService::push);
    answer(*m_service, true);

    const QJsonArray uploads = m_cloud->uploads();
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads[0]["type"].toString(), QStringLiteral("dump"));
    QCOMPARE(uploads[0]["filename"].toString(), QStringLiteral("crash-1200-01012024.zip"));
    // The simulator returns the content as base64; decoding and unpacking it must give back the
    // text written above.
    QCOMPARE(unzipped(QByteArray::fromBase64(uploads[0]["content_base64"].toString().toLatin1())), QByteArray("report one"));
    QCOMPARE(filesIn(m_dir->path()), QStringList());
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(pushes[0][0].value<PushType>(), PushType::Success);
    QCOMPARE(pushes[0][1].toString(), QStringLiteral("Лог падения отправлен"));
}

void TestCrashDump::noRemovesEverythingUnsent()
{
    writeFile(m_dir->filePath("crash-1200-01012024.dmp"), "a");
    writeFile(m_dir->filePath("crash-1200-01012024.zip"), "b");
    // Upper-case name and ending: matching must ignore case, or this file would remain in the
    // folder.
    writeFile(m_dir->filePath("CRASH-0900-02022024.DMP"), "c");
    // Not a crash file, so it must survive the cleanup.
    writeFile(m_dir->filePath("notes.txt"), "kept");
    answer(*m_service, false);
    QCOMPARE(filesIn(m_dir->path()), QStringList{"notes.txt"});
    QCOMPARE(m_cloud->uploads().size(), 0);
}

void TestCrashDump::existingArchiveIsSentOnce()
{
    writeFile(m_dir->filePath("crash-1200-01012024.dmp"), "report");
    // Not a real zip file. Its bytes arriving unchanged prove that an existing archive is sent as
    // it is, not packed again, and the count of one shows that the report beside it is not sent
    // separately.
    writeFile(m_dir->filePath("crash-1200-01012024.zip"), "prepared archive");
    answer(*m_service, true);
    const QJsonArray uploads = m_cloud->uploads();
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(QByteArray::fromBase64(uploads[0]["content_base64"].toString().toLatin1()), QByteArray("prepared archive"));
    QCOMPARE(filesIn(m_dir->path()), QStringList());
}

void TestCrashDump::missingArchiverSendsTheRawReport()
{
    writeFile(m_dir->filePath("crash-1200-01012024.dmp"), "raw report");
    // A path inside the new temporary folder where no program exists, so packing cannot start and
    // the report itself has to be sent.
    m_service->setArchiver(m_dir->filePath("no-such-archiver"));
    answer(*m_service, true);
    const QJsonArray uploads = m_cloud->uploads();
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads[0]["filename"].toString(), QStringLiteral("crash-1200-01012024.dmp"));
    QCOMPARE(filesIn(m_dir->path()), QStringList());
}

void TestCrashDump::failedUploadKeepsTheFiles()
{
    writeFile(m_dir->filePath("crash-1200-01012024.dmp"), "report");
    writeFile(m_dir->filePath("crash-1300-01012024.dmp"), "other report");
    // No "times" is given here, and the fault has to hit both uploads: two reports must give two
    // failure pushes.
    m_cloud->addFault({{"path", "/terminal/v1/uploads/dump"}, {"kind", "empty500"}});
    QSignalSpy pushes(m_service.get(), &IService::push);
    answer(*m_service, true);
    QCOMPARE(pushes.size(), 2);
    for (const QList<QVariant> &push : pushes)
        QCOMPARE(push[0].value<PushType>(), PushType::Failure);
    // Kept (with the archives made) for the next run.
    QCOMPARE(filesIn(m_dir->path()), QStringList({"crash-1200-01012024.dmp", "crash-1200-01012024.zip",
                                                  "crash-1300-01012024.dmp", "crash-1300-01012024.zip"}));
}

void TestCrashDump::uploadWaitsForTheLoginToken()
{
    // The question comes at start, maybe before the login has its token.
    auto api = std::make_unique<VTAPI>();
    api->useHttps(false);
    api->setHost(m_cloud->host());
    // Refuses the first token request only; the second one, further down, gets through.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 503}, {"times", 1}});
    // The future finishes even though the request is refused, so waiting for it succeeds and the
    // missing token is checked separately.
    QVERIFY(waitForFuture(api->requestToken("demo", "crash-terminal")));
    QVERIFY(!api->hasAccessToken());
    // Built on the API without a token, as m_service uses the one that is already logged in. It is
    // declared after that API and so destroyed before it.
    CrashDumpService service(m_env.get(), api.get());
    service.setDumpDirectory(m_dir->path());
    writeFile(m_dir->filePath("crash-1200-01012024.dmp"), "report");
    QSignalSpy pushes(&service, &IService::push);
    QSignalSpy requests(&service, &IService::request);
    service.run();
    QCOMPARE(requests.size(), 1);
    requests[0][2].value<RequestCallback>()(true);

    // Packed, then held until the token is there.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir->filePath("crash-1200-01012024.zip")), 60000);
    // Waiting for the token counts as busy; otherwise a caller would take the upload for finished.
    QVERIFY(service.isBusy());
    QVERIFY(waitForFuture(api->requestToken("demo", "crash-terminal")));
    QTRY_VERIFY_WITH_TIMEOUT(!service.isBusy(), 60000);
    // Exactly one request at the simulator shows that no attempt was made without a token.
    QCOMPARE(m_cloud->requests("/v1/uploads/dump").size(), 1);
    QCOMPARE(m_cloud->uploads().size(), 1);
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(pushes[0][0].value<PushType>(), PushType::Success);
    QCOMPARE(filesIn(m_dir->path()), QStringList());
}

void TestCrashDump::nameWithShellTextRunsNothing()
{
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // A command such as touch x creates its file in the current folder, so an empty one is used
    // where x would be noticed.
    QDir::setCurrent(work.path());
    // If the name were pasted into a single-quoted shell command, its first quote would close the
    // string and touch x would run as a command of its own.
    const QString name = QStringLiteral("crash-';touch x;'.dmp");
    writeFile(m_dir->filePath(name), "report");
    answer(*m_service, true);
    // Restored before the checks, since a failing check returns at once and would leave the
    // process inside a folder that is about to be deleted.
    QDir::setCurrent(previous);
    QVERIFY(!QFile::exists(work.filePath("x")));
    // The packing tool may have been started in the dump folder instead, so x is looked for there
    // as well.
    QVERIFY(!QFile::exists(m_dir->filePath("x")));
    const QJsonArray uploads = m_cloud->uploads();
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads[0]["filename"].toString(), QStringLiteral("crash-';touch x;'.zip"));
    QCOMPARE(filesIn(m_dir->path()), QStringList());
}

// Goes through the states in which run() must stay silent: a question is open, uploads are under
// way, and no files are left.
void TestCrashDump::noNewQuestionWhileOneIsOpen()
{
    writeFile(m_dir->filePath("crash-1200-01012024.dmp"), "report");
    QSignalSpy requests(m_service.get(), &IService::request);
    m_service->run();
    m_service->run();
    QCOMPARE(requests.size(), 1);
    // A copy, so the same callback can be called twice.
    const RequestCallback callback = requests[0][2].value<RequestCallback>();
    callback(true);
    callback(true); // a second answer is ignored
    m_service->run();
    QCOMPARE(requests.size(), 1); // uploads under way
    QTRY_VERIFY_WITH_TIMEOUT(!m_service->isBusy(), 60000);
    QCOMPARE(m_cloud->uploads().size(), 1);
    m_service->run();
    QCOMPARE(requests.size(), 1); // nothing left to offer
}

void TestCrashDump::fullDumpFollowsTheTerminalConfiguration()
{
    QTemporaryDir folder;
    // Installed in the test process itself this time, because the switch for full dumps is read
    // back here; no crash is caused.
    QVERIFY(Platform::CrashHandler::install(folder.path(), "test"));
    rlimit limit;
    // Ends with true after false to show that full dumps can be turned on again. That works only
    // if the hard limit was left alone, since an ordinary process cannot raise it.
    for (bool full : {true, false, true}) {
        TermianlConfig config;
        config.is_full_dump = full;
        m_env->terminalConfig.set(config);
        QCOMPARE(Platform::CrashHandler::isFullDump(), full);
        QCOMPARE(::getrlimit(RLIMIT_CORE, &limit), 0);
        // On means the soft core limit equals the hard one, off means 0. Where the hard limit is
        // itself 0 the two cases look alike, so isFullDump() is checked as well.
        QCOMPARE(limit.rlim_cur, full ? limit.rlim_max : rlim_t(0));
    }
    // A service built later follows the configuration it finds.
    AppEnv env;
    // The loop left full dumps on, so finding them off shows that the constructor applied the
    // configuration of its own environment.
    CrashDumpService service(&env, m_api.get());
    QVERIFY(!Platform::CrashHandler::isFullDump());
}

int main(int argc, char *argv[])
{
    // Must come before the application object is created: the child should crash with nothing but
    // the handler set up. This branch is why main() is written by hand.
    if (const char *directory = std::getenv("VT_CRASH_CHILD"))
        crashChild(directory, std::getenv("VT_CRASH_HOW"));
    QCoreApplication app(argc, argv);
    TestCrashDump test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashdump.moc"

/*
 * Runs the update service against local HTTP servers and compares what can be seen from outside:
 * the questions it asks, its log records, the requests it makes and the files it leaves. A typical
 * test publishes an index with archives, builds a Harness around a new service, runs one check and
 * then looks at those four. One server process and one pair of archives serve the whole run, so
 * init() has to wipe faults, recorded requests, the repository and the local data folder before
 * each row. LogCapture comes before the Harness in each test, so the log hook is in place before
 * the service exists and stays until it is gone.
 */
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "hostilehttpserver.h"
#include "services/update/updateterminalservice.h"
#include "shared/logger.h"
#include "updatetestsupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace UpdateTest;

namespace {

// Used both as the Name in the index and as a folder in archive addresses, so index() and
// archivePath() agree unless a row passes another name.
const QString kPackage = QStringLiteral("vantaro");
// The path as the server sees it, with the "/updates" that ends repositoryUrl(). Faults and
// prepared answers for the index are keyed by it.
const QString kIndexPath = QStringLiteral("/updates/terminal/master/repository/Updates.xml");

// Version and file name are joined with no separator: "1.2.0-73" and "bin.7z" end as
// "1.2.0-73bin.7z". The double slash belongs to the expected address, because endToEnd() compares
// the requested paths as text.
QString archivePath(const QString &version, const QString &file)
{
    return QStringLiteral("/updates/package/master/repository//%1/%2%3").arg(kPackage, version, file);
}

// Values go in unescaped and unchecked, which lets rows pass names such as ".." or a list with a
// blank entry. The parameters come in another order than the placeholders: %1 is the name, %2 the
// version, %3 the archives.
QByteArray index(const QString &version, const QString &archives, const QString &name = kPackage)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Updates>\n <ApplicationName>Vantaro</ApplicationName>\n"
                          " <PackageUpdate>\n  <Name>%1</Name>\n  <Version>%2</Version>\n"
                          "  <DownloadableArchives>%3</DownloadableArchives>\n </PackageUpdate>\n</Updates>\n")
        .arg(name, version, archives)
        .toUtf8();
}

// Gives the permission bits alone: a folder's 040700 becomes 0700. A path that cannot be read
// gives -1, which equals no mode, so a comparison with a missing file fails.
int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Log records of every thread, in order.
struct LogCapture
{
    // Static because the hook below captures nothing and can reach only static data. The lock is
    // needed since the service logs from the thread of its check while the test reads here.
    static inline QMutex mutex;
    static inline QStringList lines;

    LogCapture()
    {
        // Emptied before the hook is set, as the static list still holds the records of the test
        // before.
        clear();
        // Puts the level in front, so "[UPDATER] op=run" at level 2 is kept as "2 [UPDATER]
        // op=run". The level is filled in first: a percent sign in the message is then not taken
        // for a placeholder.
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            const QMutexLocker lock(&mutex);
            lines << QStringLiteral("%1 %2").arg(level).arg(message);
        };
    }
    // Objects declared after the capture are destroyed before it, so a service still at work in a
    // Harness is gone by the time the hook is taken away.
    ~LogCapture() { Logger::writeToDb = nullptr; }

    // Also called in the middle of a test, to part the records of one check from those of the
    // next.
    static void clear()
    {
        const QMutexLocker lock(&mutex);
        lines.clear();
    }
    // Records of this level about the updater.
    static QStringList updater(int level)
    {
        const QMutexLocker lock(&mutex);
        return lines.filter(QStringLiteral("%1 [UPDATER]").arg(level));
    }
};

// The service with the questions it asked, received on the main thread as the core does.
struct Harness
{
    // The default code 72 is one below the build 73 that most tests publish, so a check offers an
    // update unless something stops it. An empty repository address is allowed and means that none
    // is set.
    explicit Harness(const QString &repository, const QString &versionCode = QStringLiteral("72"))
    {
        // Set on the application before the environment and the service exist, so both find it
        // whenever they read it. It stays there until the next Harness overwrites it.
        QCoreApplication::instance()->setProperty("VERSION_CODE", versionCode);
        env = std::make_unique<AppEnv>();
        service = std::make_unique<UpdateTerminalService>(env.get(), nullptr, repository);
        // With `receiver` as context the lambda runs in the main thread. A signal from the check's
        // thread is therefore queued and arrives only when the main thread handles events.
        QObject::connect(service.get(), &IService::request, &receiver,
                         [this](const QString &title, const QString &message, const RequestCallback &callback) {
                             // Title and message become one string, so a single comparison covers
                             // both. The two lists grow together: callbacks[n] answers
                             // questions[n].
                             questions << title + QLatin1Char('|') + message;
                             callbacks << callback;
                         });
    }

    // Runs one check and waits until it is over, and until what it signalled from its thread
    // before it ended (its question) has come: the check ends right after posting it.
    bool check()
    {
        // If run() declines to start a check, isChecking() is already false and the wait ends at
        // once with true. False means only that 60 seconds went by with the check still going.
        service->run();
        if (!QTest::qWaitFor([this] { return !service->isChecking(); }, 60000))
            return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // Members are destroyed from the last to the first: `receiver` goes before the service, which
    // ends the connection, and the service goes before the environment it was given a pointer to.
    std::unique_ptr<AppEnv> env;
    std::unique_ptr<UpdateTerminalService> service;
    QObject receiver;
    QStringList questions;
    QList<RequestCallback> callbacks;
};

} // namespace

// Qt Test runs the slots in the order declared, and each one with a `_data` partner once per row.
// init() and cleanup() surround every row, not just every function.
class TestUpdateTerminalService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void endToEnd();
    void versions_data();
    void versions();
    void indexFaults_data();
    void indexFaults();
    void downloadFaults_data();
    void downloadFaults();
    void answersOtherThan200_data();
    void answersOtherThan200();
    void hostileDownloads_data();
    void hostileDownloads();
    void redirectChains_data();
    void redirectChains();
    void installerKilled();
    void answers();
    void runnerThatCannotStart();
    void oneCheckAtATime();
    void repositorySettings_data();
    void repositorySettings();

private:
    // Publishes the two archives (qml.7z, bin.7z) of `version` with their checksum files.
    void publish(const QString &version, const QByteArray &indexText);
    // Callable only after initTestCase() has started the server, since the port is taken from it.
    QString repositoryUrl() const;
    QStringList packageRequests();

    // Filled once in initTestCase() and only read afterwards; publish() copies from here.
    QTemporaryDir m_archives;
    // The folder the server hands out. Its contents last for one row.
    QTemporaryDir m_repository;
    // Declared after the folders, so the server process is destroyed before the folder it serves
    // is removed.
    std::unique_ptr<CloudSimulatorProcess> m_server;
};

void TestUpdateTerminalService::initTestCase()
{
    // Must precede any use of the standard locations: init() deletes the application's local data
    // folder, and without test mode that would be the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // A queued signal copies its arguments through the meta-type system, so the callback type has
    // to be registered for a question to reach Harness::receiver from another thread.
    qRegisterMetaType<RequestCallback>();
    // Without the packer no archive can be made. A failure here makes Qt Test skip all the tests
    // instead of letting each fail in its own way.
    QVERIFY(QFileInfo(sevenZip()).isExecutable());

    // A nested folder in one archive, a file of the program folder's root in the other.
    const QString sources = m_archives.filePath(QStringLiteral("sources"));
    QVERIFY(writeFile(sources + QStringLiteral("/qml/Main.qml"), "Main 2\n"));
    QVERIFY(writeFile(sources + QStringLiteral("/qml/sub/Item.qml"), "Item 2\n"));
    // Its text is what later tells the programs apart: after an installation a start is recorded
    // with the word "new".
    QVERIFY(writeFile(sources + QStringLiteral("/version.txt"), "new\n"));
    QVERIFY(makeArchive(m_archives.filePath(QStringLiteral("qml.7z")), sources, {QStringLiteral("qml")}));
    QVERIFY(makeArchive(m_archives.filePath(QStringLiteral("bin.7z")), sources, {QStringLiteral("version.txt")}));

    // Started once for the whole run. The server keeps this path while init() deletes and
    // recreates the folder behind it.
    m_server = std::make_unique<CloudSimulatorProcess>(QString(), QString(),
                                                       QStringList{QStringLiteral("--repository"), m_repository.path()});
    QVERIFY(m_server->isRunning());
}

void TestUpdateTerminalService::init()
{
    // Faults and the request list live in the server process and would otherwise carry over from
    // the row before.
    m_server->clearFaults();
    m_server->clearRequests();
    // Removes the folder itself, so it must be made again at the same path for the server to find
    // what publish() writes next.
    QDir(m_repository.path()).removeRecursively();
    QDir().mkpath(m_repository.path());
    // Drops what an earlier row's service kept here, such as an installation still to be reported,
    // which would add a record to the next check.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
}

// Runs after failed rows as well, so no hook is left set whichever way a test ended.
void TestUpdateTerminalService::cleanup()
{
    Logger::writeToDb = nullptr;
}

// Plain http is accepted here because the host is loopback; repositorySettings() shows it refused
// for another host. A file under the repository folder answers at the same relative path after
// "/updates".
QString TestUpdateTerminalService::repositoryUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/updates").arg(m_server->port());
}

// The version names the archive files only; the index text is written as given and may speak of
// another version or be broken. A failed QVERIFY in here marks the test as failed but returns only
// from this helper, so the caller goes on.
void TestUpdateTerminalService::publish(const QString &version, const QByteArray &indexText)
{
    const QString root = m_repository.path();
    QVERIFY(writeFile(root + QStringLiteral("/terminal/master/repository/Updates.xml"), indexText));
    // One slash before the package name where the address has two; as a path on disk both lead to
    // the same folder.
    const QString folder = root + QStringLiteral("/package/master/repository/") + kPackage + QLatin1Char('/');
    for (const QString &name : {QStringLiteral("qml.7z"), QStringLiteral("bin.7z")}) {
        const QString source = m_archives.filePath(name);
        QVERIFY(writeFile(folder + version + name, readFile(source)));
        // Upper case, and a file name after the digest, as some tools write it.
        const QByteArray digest = name == QLatin1String("bin.7z") ? sha1Of(source).toUpper().toLatin1() + "  " + name.toLatin1()
                                                                  : sha1Of(source).toLatin1();
        // The line end is part of the file, so a digest has to be accepted with it, both bare
        // (qml.7z) and followed by a name (bin.7z).
        QVERIFY(writeFile(folder + version + name + QStringLiteral(".sha1"), digest + '\n'));
    }
}

// Asks the server for its record and keeps the order in which requests came. The index lies under
// "/updates/terminal/", so the filter leaves it out and an empty list means that no archive was
// asked for.
QStringList TestUpdateTerminalService::packageRequests()
{
    QStringList paths;
    for (const QJsonValue &request : m_server->requests())
        paths << request.toObject().value(QStringLiteral("path")).toString();
    return paths.filter(QStringLiteral("/updates/package/"));
}

// The whole path of an update: a running program, a check that finds build 73 over 72, a yes, the
// runner replacing the files, the restart, and a second check that reports the result.
void TestUpdateTerminalService::endToEnd()
{
    LogCapture log;
    publish(QStringLiteral("1.2.0-73"), index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z")));

    ProgramFolder program;
    QVERIFY(program.isValid());
    // This file is in no archive. That it is gone at the end shows the qml folder to be replaced
    // as a whole, not merged with the new one.
    QVERIFY(writeFile(program.filePath(QStringLiteral("qml/Old.qml")), "Old\n"));
    // Keeps the started program running until hold(false), so there is a live process to be
    // replaced while the check runs.
    program.hold(true);
    const QStringList arguments{QStringLiteral("--host"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--use-http")};
    QProcess running;
    running.start(program.executable(), arguments);
    QVERIFY(running.waitForStarted(10000));
    // The first start has to be on record before going on, or the restart could not be told from
    // it by counting.
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);

    Harness harness(repositoryUrl());
    bool quitAsked = false;
    // Hands over the runner, the program, the id of the running process, the arguments for the
    // restart and what to call to quit. Releasing the hold in the last one plays the part of the
    // program quitting when asked.
    harness.service->setInstaller({runnerPath(), program.executable(), running.processId(), arguments, [&] {
                                       quitAsked = true;
                                       program.hold(false);
                                   }});
    QVERIFY(harness.check());
    QCOMPARE(harness.questions,
             QStringList{QStringLiteral("Доступно обновление|Обновление готово к установке. Перезапустить?")});
    // Each archive is followed at once by its checksum, in the order of the index. The blank after
    // the comma in "qml.7z, bin.7z" does not become part of the second name.
    QCOMPARE(packageRequests(), (QStringList{archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z")),
                                             archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z.sha1")),
                                             archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z")),
                                             archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z.sha1"))}));
    // The checksum of bin.7z was published in upper case with a file name behind it, so its
    // presence shows that this form is accepted.
    QCOMPARE(sha1Of(harness.service->archiveFolder() + QStringLiteral("/bin.7z")),
             sha1Of(m_archives.filePath(QStringLiteral("bin.7z"))));
    QCOMPARE(LogCapture::updater(2), QStringList());

    // The answer is given on the main thread, and the next line expects the quit callback to have
    // run before this call returns.
    harness.callbacks.constFirst()(true);
    QVERIFY(quitAsked);
    QVERIFY(running.waitForFinished(30000));
    // The runner installs both archives and starts the program again with its arguments.
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 2, 60000);
    // A start is recorded as the version word followed by the arguments. "new" proves that the
    // files of bin.7z were in place before the program came up.
    QCOMPARE(program.starts().at(1), QStringList{QStringLiteral("new")} + arguments);
    QCOMPARE(readFile(program.filePath(QStringLiteral("qml/sub/Item.qml"))), QByteArray("Item 2\n"));
    QVERIFY(!QFile::exists(program.filePath(QStringLiteral("qml/Old.qml"))));
    // QDir::Hidden is needed because the names begin with a dot; without it the list would be
    // empty whatever was left behind.
    QCOMPARE(QDir(program.path()).entryList({QStringLiteral(".update-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    // The runner is a process of its own and may write its outcome after the program has started.
    // The next check needs this file to report the installation, hence the wait.
    const QString outcome = harness.service->workFolder() + QStringLiteral("/install-outcome.json");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(outcome), 30000);

    // The next start finds nothing newer: it reports the installation and clears the folder.
    LogCapture::clear();
    // Only the index is rewritten. Its build 72 equals the Harness's own code, so this check
    // downloads nothing and deals with the installation alone.
    QVERIFY(writeFile(m_repository.filePath(QStringLiteral("terminal/master/repository/Updates.xml")),
                      index(QStringLiteral("1.2.0-72"), QStringLiteral("qml.7z, bin.7z"))));
    QVERIFY(harness.check());
    QCOMPARE(LogCapture::updater(1), QStringList{QStringLiteral("1 [UPDATER] op=install status=ok")});
    QVERIFY(!QFileInfo::exists(harness.service->workFolder()));
    // Still the one question from the first check: the second has asked nothing.
    QCOMPARE(harness.questions.size(), 1);
}

// Only the number after the first hyphen decides. Rows that are not newer must stay silent too, as
// versions() expects no warning for any of them.
void TestUpdateTerminalService::versions_data()
{
    QTest::addColumn<QString>("versionCode");
    QTest::addColumn<QString>("indexVersion");
    QTest::addColumn<bool>("newer");

    QTest::newRow("next build") << "72" << "1.2.0-73" << true;
    QTest::newRow("same build") << "72" << "1.2.0-72" << false;
    // 1.3.0 looks newer than 1.2.0, but its build 71 is below 72, so nothing is offered.
    QTest::newRow("older build") << "72" << "1.3.0-71" << false;
    QTest::newRow("no hyphen") << "72" << "1.2.0" << false;
    QTest::newRow("build not a number") << "72" << "1.2.0-beta" << false;
    // The number ends at the second hyphen: 73 is compared with 72 and the "rc" is ignored.
    QTest::newRow("build before a suffix") << "72" << "1.2.0-73-rc" << true;
    // An own code that is no number ranks below build 1, so every numbered build from 1 up is
    // offered.
    QTest::newRow("own code not a number") << "dev" << "1.2.0-1" << true;
}

void TestUpdateTerminalService::versions()
{
    QFETCH(QString, versionCode);
    QFETCH(QString, indexVersion);
    QFETCH(bool, newer);
    LogCapture log;
    publish(indexVersion, index(indexVersion, QStringLiteral("qml.7z,bin.7z")));

    Harness harness(repositoryUrl(), versionCode);
    QVERIFY(harness.check());
    QCOMPARE(harness.questions.size(), newer ? 1 : 0);
    // Four requests are two archives with one checksum file each. An index that is not newer must
    // cause none, not even for a checksum.
    QCOMPARE(packageRequests().size(), newer ? 4 : 0);
    QCOMPARE(LogCapture::updater(2), QStringList());
}

// A row spoils either the server's answer (`fault`) or the index itself (`indexText`). An empty
// fault means the text is served as written.
void TestUpdateTerminalService::indexFaults_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QByteArray>("indexText");
    QTest::addColumn<QString>("warning");

    const QByteArray good = index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z"));
    const QString noConnection = QStringLiteral("msg=\"Отсутствует подключение к интернету\" desc=\"Проверте подкоючение к интернету\"");
    QTest::newRow("404") << QJsonObject{{"path", kIndexPath}, {"kind", "refuse"}, {"status", 404}} << good << noConnection;
    // The "1 s" in the text comes from the limit of 1000 ms that indexFaults() sets for this kind;
    // the two must change together.
    QTest::newRow("silent") << QJsonObject{{"path", kIndexPath}, {"kind", "silent"}} << good
                            << QStringLiteral("msg=\"Время ожидания подключения к серверу истекло\" "
                                              "desc=\"Updates.xml: not received in full within 1 s\"");
    // 2 << 20 is 2097152 bytes, twice the limit named in the row.
    QTest::newRow("larger than 1 MiB") << QJsonObject{{"path", kIndexPath}, {"kind", "oversized"}, {"bytes", 2 << 20}}
                                       << good << QStringLiteral("msg=\"Файл обновления больше допустимого размера\" desc=\"Updates.xml\"");
    // An index that cannot be read is not "no update": it is reported.
    const QString unreadable = QStringLiteral("msg=\"Индекс обновлений повреждён\"");
    // Cuts the text right after "</Ve". The version has been read in full by then, yet a document
    // that ends early must be reported and not used.
    QTest::newRow("truncated XML") << QJsonObject() << good.left(good.indexOf("</Version>") + 4) << unreadable;
    // Text split by a child element must not be pieced together or cut down to "1.2.0-": either
    // reading would yield some version from a malformed index.
    QTest::newRow("child inside Version")
        << QJsonObject() << QByteArray("<Updates><Name>vantaro</Name><Version>1.2.0-<b>73</b></Version>"
                                       "<DownloadableArchives>qml.7z</DownloadableArchives></Updates>")
        << unreadable;
    // Entity a0 is 10 characters and each later one is ten times the one before, so a9 would
    // unfold to 10,000,000,000. The document itself is far below 1 MiB, so the size limit cannot
    // be what stops it.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE Updates [\n <!ENTITY a0 \"aaaaaaaaaa\">\n";
    for (int i = 1; i < 10; ++i)
        bomb += QStringLiteral(" <!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">\n").arg(i).arg(i - 1).toLatin1();
    bomb += "]>\n<Updates><PackageUpdate><Name>&a9;</Name><Version>1.2.0-73</Version>"
            "<DownloadableArchives>qml.7z</DownloadableArchives></PackageUpdate></Updates>\n";
    QTest::newRow("entity bomb") << QJsonObject() << bomb << unreadable;
    // 4294967296 is 2 to the power of 32. Cut to 32 bits it would be 0, older than 72, and the
    // update would pass unnoticed as "nothing new".
    QTest::newRow("build beyond 32 bits") << QJsonObject() << index(QStringLiteral("1.2.0-4294967296"), QStringLiteral("qml.7z"))
                                          << QStringLiteral("msg=\"Номер сборки в индексе обновлений слишком велик\" desc=\"1.2.0-4294967296\"");
    const QString refused = QStringLiteral("Недопустимое имя архива");
    // The first name is good, yet indexFaults() expects no package request at all: the names must
    // be checked before the first download starts.
    QTest::newRow("archive up a folder") << QJsonObject() << index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, ../bin.7z")) << refused;
    // It does end in ".7z", but only a dot is left in front of that.
    QTest::newRow("archive named ..7z") << QJsonObject() << index(QStringLiteral("1.2.0-73"), QStringLiteral("..7z")) << refused;
    // An empty entry spoils the whole list; it is not skipped.
    QTest::newRow("blank archive name") << QJsonObject() << index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, ,bin.7z")) << refused;
    QTest::newRow("archive named twice") << QJsonObject() << index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, qml.7z")) << refused;
    QTest::newRow("archive not a 7z") << QJsonObject() << index(QStringLiteral("1.2.0-73"), QStringLiteral("setup.sh")) << refused;
    // The package name becomes a folder in the archive address, so ".." there would lead out of
    // the repository just as in an archive name.
    QTest::newRow("package up a folder") << QJsonObject() << index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z"), QStringLiteral(".."))
                                         << QStringLiteral("Недопустимое имя пакета");
}

// All rows end alike: no question, no request for an archive and one warning at level 2 that says
// why.
void TestUpdateTerminalService::indexFaults()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QByteArray, indexText);
    QFETCH(QString, warning);
    LogCapture log;
    // The archives of build 73 are in place for every row, so a missing file cannot be the reason
    // that nothing is downloaded.
    publish(QStringLiteral("1.2.0-73"), indexText);
    if (!fault.isEmpty())
        m_server->addFault(fault);

    Harness harness(repositoryUrl());
    // Only the index that never comes waits out a short limit; the other rows must not meet it
    // on a busy machine.
    UpdateTerminalService::Limits limits;
    if (fault.value(QStringLiteral("kind")) == QLatin1String("silent"))
        limits.indexTimeoutMs = 1000;
    harness.service->setLimits(limits);
    QVERIFY(harness.check());
    QCOMPARE(harness.questions.size(), 0);
    QCOMPARE(packageRequests(), QStringList());
    const QStringList warnings = LogCapture::updater(2);
    QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(warnings.constFirst().startsWith(QStringLiteral("2 [UPDATER] op=run status=error msg="))
                     && warnings.constFirst().contains(warning),
                 qPrintable(warnings.constFirst()));
}

// Every fault hits bin.7z or its checksum, the second of the two archives, so qml.7z has been
// fetched and verified before the check fails.
void TestUpdateTerminalService::downloadFaults_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("message");

    const QString noConnection = QStringLiteral("Отсутствует подключение к интернету");
    const QString corrupted = QStringLiteral("Архивные материалы повреждены");
    QTest::newRow("second archive 404") << "bin.7z" << QJsonObject{{"kind", "refuse"}, {"status", 404}} << noConnection;
    const QString timedOut = QStringLiteral("Время ожидания подключения к серверу истекло");
    QTest::newRow("second archive stalls") << "bin.7z" << QJsonObject{{"kind", "silent"}} << timedOut;
    QTest::newRow("second archive cut") << "bin.7z" << QJsonObject{{"kind", "cut"}} << noConnection;
    const QString tooLarge = QStringLiteral("Файл обновления больше допустимого размера");
    // 300000 bytes against the limit of 200000 set in downloadFaults().
    QTest::newRow("second archive oversized") << "bin.7z" << QJsonObject{{"kind", "oversized"}, {"bytes", 300000}} << tooLarge;
    QTest::newRow("checksum file missing") << "bin.7z.sha1" << QJsonObject{{"kind", "refuse"}, {"status", 404}} << noConnection;
    // 8192 bytes are far below the archive limit of 200000, so this passes only if checksum files
    // have a smaller limit of their own.
    QTest::newRow("checksum file oversized") << "bin.7z.sha1" << QJsonObject{{"kind", "oversized"}, {"bytes", 8192}} << tooLarge;
    // Forty zeros have the length and the digits of a real SHA-1, so only the comparison with the
    // archive can refuse them.
    QTest::newRow("wrong digest") << "bin.7z.sha1"
                                  << QJsonObject{{"kind", "raw"}, {"body", QString(40, QLatin1Char('0'))}} << corrupted;
    QTest::newRow("empty checksum file") << "bin.7z.sha1" << QJsonObject{{"kind", "raw"}, {"body", ""}} << corrupted;
    // Six digits instead of forty. A shortened digest counts as a damaged archive, as does an
    // empty file.
    QTest::newRow("digest too short") << "bin.7z.sha1" << QJsonObject{{"kind", "raw"}, {"body", "abc123"}} << corrupted;
}

void TestUpdateTerminalService::downloadFaults()
{
    QFETCH(QString, file);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, message);
    LogCapture log;
    publish(QStringLiteral("1.2.0-73"), index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z")));
    // Added here since a row names only the file; the server matches the fault by the full path.
    fault.insert(QStringLiteral("path"), archivePath(QStringLiteral("1.2.0-73"), file));
    m_server->addFault(fault);

    Harness harness(repositoryUrl());
    UpdateTerminalService::Limits limits;
    // One second without data ends the silent row quickly. The real archives must stay below the
    // 200000 bytes of the next line, or qml.7z would fail first.
    limits.stallTimeoutMs = 1000;
    limits.maxArchiveBytes = 200000;
    harness.service->setLimits(limits);
    QVERIFY(harness.check());
    QCOMPARE(harness.questions.size(), 0);
    const QStringList warnings = LogCapture::updater(2);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.constFirst().contains(QStringLiteral("msg=\"") + message + QLatin1Char('"')),
             qPrintable(warnings.constFirst()));
    // The first archive stays verified; nothing of the failed one is left behind.
    const QDir archives(harness.service->archiveFolder());
    // In the checksum rows bin.7z itself arrived whole; it still has to be gone, as must any file
    // holding a part of it or a checksum.
    QCOMPARE(archives.entryList(QDir::Files), QStringList{QStringLiteral("qml.7z")});
    QCOMPARE(sha1Of(archives.filePath(QStringLiteral("qml.7z"))), sha1Of(m_archives.filePath(QStringLiteral("qml.7z"))));
}

// An empty `file` stands for the index. 3xx answers and 204 get messages with the status in them,
// while 500 is reported like a lost connection.
void TestUpdateTerminalService::answersOtherThan200_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Each answer carries the file itself where its status allows a body.
    const QString redirected = QStringLiteral("msg=\"Хранилище обновлений перенаправило запрос (HTTP %1)\" desc=\"%2\"");
    const QString noFile = QStringLiteral("msg=\"Хранилище обновлений не выдало файл (HTTP %1)\" desc=\"%2\"");
    const QString noConnection = QStringLiteral("msg=\"Отсутствует подключение к интернету\"");
    for (const QString &file : {QString(), QStringLiteral("bin.7z"), QStringLiteral("bin.7z.sha1")}) {
        // As the repository names it, version first.
        const QString name = file.isEmpty() ? QStringLiteral("Updates.xml") : QStringLiteral("1.2.0-73") + file;
        const QByteArray tag = (file.isEmpty() ? QStringLiteral("Updates.xml") : file).toLatin1();
        // The expected description is the last part of the address, for example "1.2.0-73bin.7z",
        // so the log tells which file was refused.
        QTest::addRow("%s 302 without Location", tag.constData()) << file << 302 << redirected.arg(302).arg(name);
        QTest::addRow("%s 300", tag.constData()) << file << 300 << redirected.arg(300).arg(name);
        QTest::addRow("%s 304", tag.constData()) << file << 304 << redirected.arg(304).arg(name);
        QTest::addRow("%s 204", tag.constData()) << file << 204 << noFile.arg(204).arg(name);
        QTest::addRow("%s 500", tag.constData()) << file << 500 << noConnection;
    }
}

// Only a 200 brings a file: any other answer for the index, an archive or its checksum ends the
// check with its status named, though its body be the very file.
void TestUpdateTerminalService::answersOtherThan200()
{
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, message);
    LogCapture log;
    publish(QStringLiteral("1.2.0-73"), index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z")));
    m_server->addFault({{"path", file.isEmpty() ? kIndexPath : archivePath(QStringLiteral("1.2.0-73"), file)},
                        {"kind", "status"}, {"status", status}});

    Harness harness(repositoryUrl());
    QVERIFY(harness.check());
    QCOMPARE(harness.questions.size(), 0);
    const QStringList warnings = LogCapture::updater(2);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.constFirst().contains(message), qPrintable(warnings.constFirst()));
    // A refused index stops the check before any archive is asked for. In the other rows bin.7z
    // must be absent even where the archive came well and only its checksum was refused.
    if (file.isEmpty())
        QCOMPARE(packageRequests(), QStringList());
    else
        QVERIFY(!QFileInfo::exists(harness.service->archiveFolder() + QStringLiteral("/bin.7z")));
}

// Each row names the file to spoil, the way to do it, a redirect target where one is needed and
// the expected message. An empty message means that the update must succeed.
void TestUpdateTerminalService::hostileDownloads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("message");

    using Answer = HostileHttpServer::Answer;
    const QString noConnection = QStringLiteral("Отсутствует подключение к интернету");
    const QString redirected = QStringLiteral("Хранилище обновлений перенаправило запрос на недопустимый адрес");
    // Plain http to a host that is not loopback; the test's proxy would note any request for it.
    const QByteArray offMachine = "http://" + OffMachineProxy::nonLoopbackHost().toLatin1();
    QTest::newRow("endless archive") << "bin.7z" << int(Answer::Endless) << QByteArray()
                                     << QStringLiteral("Файл обновления больше допустимого размера");
    // Steady but too slow: ended by the deadline, and said so.
    const QString timedOut = QStringLiteral("Время ожидания подключения к серверу истекло");
    // Data keeps coming, so the stall limit is not reached; only the limit on the whole download
    // can end this.
    QTest::newRow("trickling archive") << "bin.7z" << int(Answer::Trickle) << QByteArray() << timedOut;
    QTest::newRow("trickling checksum") << "bin.7z.sha1" << int(Answer::Trickle) << QByteArray() << timedOut;
    // The same files again under "/mirror/" of the host named.
    QTest::newRow("index sent elsewhere") << "" << int(Answer::Redirect) << offMachine + "/mirror/Updates.xml" << redirected;
    QTest::newRow("archive sent elsewhere") << "bin.7z" << int(Answer::Redirect) << offMachine + "/mirror/bin.7z" << redirected;
    QTest::newRow("checksum sent elsewhere") << "bin.7z.sha1" << int(Answer::Redirect) << offMachine + "/mirror/bin.7z.sha1"
                                             << redirected;
    // The row cannot know the server's port, so it gives just a path; hostileDownloads() puts the
    // base address in front.
    QTest::newRow("archive sent elsewhere on this machine") << "bin.7z" << int(Answer::Redirect) << QByteArray("/mirror/bin.7z")
                                                            << QString();
}

// A repository that means harm, on a raw socket: each row spoils one answer of a good update.
void TestUpdateTerminalService::hostileDownloads()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    QFETCH(QByteArray, location);
    QFETCH(QString, message);
    LogCapture log;
    using Answer = HostileHttpServer::Answer;
    HostileHttpServer server;
    QVERIFY(server.isListening());
    // Sends requests for other hosts to the same server, where they would show up in its list. A
    // request through a proxy carries the full address instead of a path, which is how the check
    // at the end recognises one. It must live as long as the check runs.
    const OffMachineProxy proxy(server.port());

    const QByteArray archive = readFile(m_archives.filePath(QStringLiteral("bin.7z")));
    const auto body = [](const QByteArray &bytes) { return Answer{Answer::Body, 200, bytes, {}, 0}; };
    const QHash<QString, Answer> good{
        {QString(), body(index(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z")))},
        {QStringLiteral("bin.7z"), body(archive)},
        {QStringLiteral("bin.7z.sha1"), body(sha1Of(m_archives.filePath(QStringLiteral("bin.7z"))).toLatin1())},
    };
    const auto pathOf = [&](const QString &name) {
        return name.isEmpty() ? kIndexPath.toLatin1() : archivePath(QStringLiteral("1.2.0-73"), name).toLatin1();
    };
    // Every good answer is also set under "/mirror/". A redirect that was followed would thus find
    // a valid file, so a refusal cannot come from a missing target.
    for (auto it = good.constBegin(); it != good.constEnd(); ++it) {
        server.setAnswer(pathOf(it.key()), it.value());
        server.setAnswer("/mirror/" + (it.key().isEmpty() ? QByteArray("Updates.xml") : it.key().toLatin1()), it.value());
    }
    Answer spoiled{Answer::Kind(kind), 200, {}, location, 200};
    if (location.startsWith('/'))
        spoiled.location = server.baseUrl() + location;
    // Has to come after the loop, since it replaces the good answer at the same path.
    server.setAnswer(pathOf(file), spoiled);

    Harness harness(QString::fromLatin1(server.baseUrl() + "/updates"));
    UpdateTerminalService::Limits limits;
    const bool trickle = spoiled.kind == Answer::Trickle;
    // Only the fault under test may end the download.
    limits.stallTimeoutMs = trickle ? 1000 : 600000;
    // The trickling rows have 1 s for a pause and 2 s for the whole file. Only the second can be
    // the "2 s" in the warning, so the text shows which limit ended the download.
    limits.downloadTimeoutMs = trickle ? 2000 : 600000;
    // 4194304 bytes. The endless row allows the server 32 MiB on top of this, 36 MiB in all.
    limits.maxArchiveBytes = 4 << 20;
    harness.service->setLimits(limits);
    QVERIFY(harness.check());

    const QStringList warnings = LogCapture::updater(2);
    // The redirect that stays on this machine: it is followed, and the file from "/mirror/" is
    // verified and kept like one fetched directly.
    if (message.isEmpty()) {
        QCOMPARE(warnings, QStringList());
        QCOMPARE(harness.questions.size(), 1);
        QCOMPARE(readFile(harness.service->archiveFolder() + QStringLiteral("/bin.7z")), archive);
        return;
    }
    QCOMPARE(harness.questions.size(), 0);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.constFirst().contains(QStringLiteral("msg=\"") + message + QLatin1Char('"')), qPrintable(warnings.constFirst()));
    if (trickle)
        QVERIFY2(warnings.constFirst().contains(QStringLiteral("not received in full within 2 s")), qPrintable(warnings.constFirst()));
    QVERIFY(!QFileInfo::exists(harness.service->archiveFolder() + QStringLiteral("/bin.7z")));
    // Nothing was asked of another machine.
    for (const HostileHttpServer::Request &request : server.requests())
        QVERIFY2(request.target.startsWith('/'), request.target.constData());
    // The client took the endless body only as fast as it wrote it: what the server could
    // hand over is the limit plus what the sockets hold.
    if (spoiled.kind == Answer::Endless)
        QVERIFY2(server.streamedBytes() < limits.maxArchiveBytes + (32 << 20), QByteArray::number(server.streamedBytes()).constData());
}

void TestUpdateTerminalService::redirectChains_data()
{
    QTest::addColumn<int>("hops");
    QTest::newRow("1 hop") << 1;
    QTest::newRow("3 hops") << 3;
    QTest::newRow("5 hops") << 5;
    QTest::newRow("6 hops") << 6;
}

// The index, the archive and its checksum each behind a chain of redirects of every kind,
// absolute and relative: up to five are followed, one request per hop; a sixth is refused.
void TestUpdateTerminalService::redirectChains()
{
    QFETCH(int, hops);
    LogCapture log;
    using Answer = HostileHttpServer::Answer;
    HostileHttpServer server;
    QVERIFY(server.isListening());

    const QByteArray archive = readFile(m_archives.filePath(QStringLiteral("bin.7z")));
    // In the order the service asks for them: index, archive, checksum. The comparison of
    // `requested` with `chain` depends on it.
    const QList<QPair<QByteArray, QByteArray>> files{
        {kIndexPath.toLatin1(), index(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z"))},
        {archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z")).toLatin1(), archive},
        {archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z.sha1")).toLatin1(),
         sha1Of(m_archives.filePath(QStringLiteral("bin.7z"))).toLatin1()},
    };
    const int kinds[] = {301, 302, 303, 307, 308};
    // Collects the paths expected to be requested. With 3 hops each file adds its own path and
    // three "/hop" paths, 12 entries in all.
    QList<QByteArray> chain;
    for (const auto &[path, body] : files) {
        QByteArray from = path;
        chain << from;
        for (int hop = 1; hop <= hops; ++hop) {
            const QByteArray to = "/hop" + QByteArray::number(hop) + path;
            // Odd hops give a full address, even ones only a path, so any chain of two or more
            // hops mixes both forms.
            const QByteArray location = hop % 2 ? server.baseUrl() + to : to;
            // The kinds take turns: hop 1 is 301, hop 5 is 308 and hop 6 starts again with 301.
            // `from` then moves on, so each answer points to the next path.
            server.setAnswer(from, Answer{Answer::Redirect, kinds[(hop - 1) % 5], {}, location, 0});
            from = to;
            chain << from;
        }
        // The end of the chain carries the file itself.
        server.setAnswer(from, Answer{Answer::Body, 200, body, {}, 0});
    }

    Harness harness(QString::fromLatin1(server.baseUrl() + "/updates"));
    QVERIFY(harness.check());
    QList<QByteArray> requested;
    for (const HostileHttpServer::Request &request : server.requests())
        requested << request.target;
    const QStringList warnings = LogCapture::updater(2);

    if (hops <= 5) {
        QCOMPARE(warnings, QStringList());
        QCOMPARE(harness.questions.size(), 1);
        QCOMPARE(readFile(harness.service->archiveFolder() + QStringLiteral("/bin.7z")), archive);
        QCOMPARE(requested, chain);
        return;
    }
    // The index's sixth redirect is not followed: nothing after it is asked for.
    QCOMPARE(harness.questions.size(), 0);
    QCOMPARE(warnings.size(), 1);
    // Hop 6 is even and so sent as a bare path, yet the message shows it with the server's
    // address: the target is resolved before it is reported.
    QVERIFY2(warnings.constFirst().contains(QStringLiteral("msg=\"Слишком много перенаправлений\" desc=\"")
                                            + QString::fromLatin1(server.baseUrl() + "/hop6" + kIndexPath.toLatin1())),
             qPrintable(warnings.constFirst()));
    // The index path and /hop1 to /hop5. The answer at /hop5 is the sixth redirect, so /hop6 must
    // not appear.
    QCOMPARE(requested, chain.mid(0, 6));
}

// The runner killed after each of its changes in turn, until it finishes: the next check
// reports the installation done exactly when the program then starts as the new one.
void TestUpdateTerminalService::installerKilled()
{
    LogCapture log;
    // Build 72 equals the Harness's own code, so the checks below find no update and only report
    // the installation.
    publish(QStringLiteral("1.2.0-72"), index(QStringLiteral("1.2.0-72"), QStringLiteral("qml.7z, bin.7z")));
    QSet<QString> versions;
    // Needs no upper bound: once killAfter exceeds the number of changes the runner makes, it
    // finishes unharmed and the loop breaks. Each round begins with a new program folder.
    for (int killAfter = 1;; ++killAfter) {
        const QString point = QStringLiteral("killed after change %1").arg(killAfter);
        ProgramFolder program;
        QVERIFY(program.isValid());
        QVERIFY(writeFile(program.filePath(QStringLiteral("qml/Old.qml")), "Old\n"));
        Harness harness(repositoryUrl());
        harness.service->setInstaller({runnerPath(), program.executable(), 0, {}, [] {}});

        // What the service hands the runner after a yes.
        QStringList arguments{program.executable(), harness.service->archiveFolder(), QStringLiteral("0")};
        // Puts the archives where a check would have left them and adds a name and digest for
        // each, following the program, the archive folder and the process id.
        for (const QString &name : {QStringLiteral("qml.7z"), QStringLiteral("bin.7z")}) {
            QVERIFY(writeFile(harness.service->archiveFolder() + QLatin1Char('/') + name, readFile(m_archives.filePath(name))));
            arguments << name << sha1Of(m_archives.filePath(name));
        }
        QProcess runner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set for the runner's process alone, so the test and the program it starts by hand are
        // not affected.
        environment.insert(QStringLiteral("VT_UPDATE_KILL_AFTER"), QString::number(killAfter));
        runner.setProcessEnvironment(environment);
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No program arguments follow the "--", in keeping with the empty list given to
        // setInstaller() above.
        runner.start(runnerPath(), arguments << QStringLiteral("--"));
        QVERIFY2(runner.waitForFinished(120000), qPrintable(point));
        // Death by a signal counts as a crash exit. A runner that gives up by itself does not, and
        // so has to meet the strict comparison for a finished one below.
        const bool killed = runner.exitStatus() == QProcess::CrashExit;
        if (killed) {
            // Started again by hand; its start puts back an installation cut short.
            QProcess start;
            start.start(program.executable(), QStringList());
            QVERIFY2(start.waitForFinished(60000) && start.exitCode() == 0, qPrintable(point));
        }
        // One start in either case: by hand above if the runner was killed, otherwise by the
        // runner, which may take a moment.
        QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);
        const QString version = program.starts().constFirst().constFirst();
        versions << version;

        LogCapture::clear();
        QVERIFY(harness.check());
        const QStringList lines = LogCapture::updater(1) + LogCapture::updater(2);
        // Exactly one report over both levels: neither silence nor a success next to a failure
        // will do.
        QCOMPARE(lines.filter(QStringLiteral("op=install")).size(), 1);
        const QString line = lines.filter(QStringLiteral("op=install")).constFirst();
        // Only the beginning is compared here, so a killed round may carry more text after
        // "status=ok". The round that ran to its end must match the line exactly.
        if (version == QLatin1String("new"))
            QVERIFY2(line.startsWith(QStringLiteral("1 [UPDATER] op=install status=ok")), qPrintable(point + QStringLiteral(": ") + line));
        else
            QVERIFY2(line == QStringLiteral("2 [UPDATER] op=install status=error msg=\"the installation did not finish\""),
                     qPrintable(point + QStringLiteral(": ") + line));
        if (!killed) {
            QCOMPARE(line, QStringLiteral("1 [UPDATER] op=install status=ok"));
            break;
        }
    }
    // Shows that the kills fell on both sides of the switch. If every round had started the same
    // version, the comparisons above would have tried only one branch.
    QCOMPARE(versions, (QSet<QString>{QStringLiteral("old"), QStringLiteral("new")}));
}

void TestUpdateTerminalService::answers()
{
    LogCapture log;
    publish(QStringLiteral("1.2.0-73"), index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z")));
    Harness harness(repositoryUrl());
    bool quitAsked = false;
    // No answer in this test may lead to an installation, so the program path need not exist;
    // quitAsked would reveal one that did.
    harness.service->setInstaller({runnerPath(), QStringLiteral("/nonexistent/vantaro-package"), 1, {}, [&] { quitAsked = true; }});

    QVERIFY(harness.check());
    QCOMPARE(harness.callbacks.size(), 1);
    // What is about to replace the program is the program's user's alone.
    QCOMPARE(modeOf(harness.service->workFolder()), 0700);
    QCOMPARE(modeOf(harness.service->archiveFolder()), 0700);
    QCOMPARE(modeOf(harness.service->archiveFolder() + QStringLiteral("/bin.7z")), 0600);
    // A no removes the whole work folder, downloaded archives included, so the next check has to
    // fetch them again.
    harness.callbacks.constFirst()(false);
    QVERIFY(!QFileInfo::exists(harness.service->workFolder()));

    // An answer to the question of an earlier check changes nothing.
    QVERIFY(harness.check());
    QCOMPARE(harness.callbacks.size(), 2);
    // The first callback belongs to the question already answered. Its yes must not start an
    // installation, and its no must not delete the archives of the second check.
    harness.callbacks.constFirst()(true);
    harness.callbacks.constFirst()(false);
    QVERIFY(!quitAsked);
    QVERIFY(QFileInfo::exists(harness.service->archiveFolder() + QStringLiteral("/bin.7z")));
}

void TestUpdateTerminalService::runnerThatCannotStart()
{
    LogCapture log;
    publish(QStringLiteral("1.2.0-73"), index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z")));
    Harness harness(repositoryUrl());
    bool quitAsked = false;
    harness.service->setInstaller({QStringLiteral("/nonexistent/vt-update-runner"), QStringLiteral("/nonexistent/vantaro-package"),
                                   1, {}, [&] { quitAsked = true; }});
    QVERIFY(harness.check());
    QCOMPARE(harness.callbacks.size(), 1);

    // A yes whose runner cannot be started must leave the program running: no quit is asked, one
    // error is logged and the archives stay.
    harness.callbacks.constFirst()(true);
    QVERIFY(!quitAsked);
    const QStringList warnings = LogCapture::updater(2);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.constFirst().startsWith(QStringLiteral("2 [UPDATER] op=install status=error")), qPrintable(warnings.constFirst()));
    QVERIFY(QFileInfo::exists(harness.service->archiveFolder() + QStringLiteral("/bin.7z")));
}

void TestUpdateTerminalService::oneCheckAtATime()
{
    LogCapture log;
    publish(QStringLiteral("1.2.0-73"), index(QStringLiteral("1.2.0-73"), QStringLiteral("qml.7z, bin.7z")));
    m_server->addFault({{"path", archivePath(QStringLiteral("1.2.0-73"), QStringLiteral("bin.7z"))}, {"kind", "silent"}});
    Harness harness(repositoryUrl());
    UpdateTerminalService::Limits limits;
    // Ten minutes, so the silent download cannot end by itself while the test looks at the second
    // run().
    limits.stallTimeoutMs = 600000;
    harness.service->setLimits(limits);

    harness.service->run();
    // The third request is the stalled one: qml.7z, its checksum, then bin.7z. From here the check
    // is surely in the middle of its work.
    QTRY_COMPARE_WITH_TIMEOUT(packageRequests().size(), 3, 30000);
    harness.service->run();
    // The second run() returns after one "skipped" record and starts nothing.
    QCOMPARE(LogCapture::updater(1), QStringList{QStringLiteral("1 [UPDATER] op=run status=skipped msg=\"a check is under way\"")});
    // The check under way keeps its folder and goes on.
    QVERIFY(QFileInfo::exists(harness.service->archiveFolder() + QStringLiteral("/qml.7z")));
    QVERIFY(harness.service->isChecking());
    // Destroying the service ends the stalled download.
}

void TestUpdateTerminalService::repositorySettings_data()
{
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("line");

    // No repository is a normal state, logged at level 1; an unfit address is an error at level 2.
    QTest::newRow("none") << QString() << QStringLiteral("1 [UPDATER] op=run status=skipped msg=\"no update repository\"");
    QTest::newRow("plain http elsewhere") << QStringLiteral("http://updates.vantaro.example/repo")
                                          << QStringLiteral("2 [UPDATER] op=run status=error msg=\"the update repository must be an https address\"");
    // Loopback excuses plain http only; another scheme is refused even there.
    QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/repo")
                              << QStringLiteral("2 [UPDATER] op=run status=error msg=\"the update repository must be an https address\"");
}

void TestUpdateTerminalService::repositorySettings()
{
    QFETCH(QString, repository);
    QFETCH(QString, line);
    LogCapture log;
    Harness harness(repository);
    harness.service->run();
    // Settings are judged within run() itself, so no check is under way when it returns and
    // nothing has to be awaited.
    QVERIFY(!harness.service->isChecking());
    // Compares the entire log and not just the updater's records, so any further line from
    // elsewhere fails the row too.
    QCOMPARE(LogCapture::lines, QStringList{line});
}

// Creates a QCoreApplication without a GUI, which the Harness needs for its VERSION_CODE property
// and for delivering queued signals.
QTEST_GUILESS_MAIN(TestUpdateTerminalService)
#include "tst_updateterminalservice.moc"

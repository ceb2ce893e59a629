#include "updatetestsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace UpdateTest;

namespace {

const QStringList kArguments{QStringLiteral("--host"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--use-http")};

// The id of a process that has already ended.
qint64 endedProcess()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), QStringList());
    if (!process.waitForStarted(10000))
        return 0;
    const qint64 pid = process.processId();
    process.waitForFinished(10000);
    return pid;
}

// Makes a folder unwritable even for root (immutable flag), else by its mode. Undone by the
// destructor.
class Unwritable
{
public:
    explicit Unwritable(const QString &path) : m_path(path)
    {
        if (::geteuid() == 0) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
            m_ok = m_immutable;
        } else {
            m_ok = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~Unwritable()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        else
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_ok = false;
};

} // namespace

class TestUpdateRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusals_data();
    void refusals();
    void programOutlivesTheWait();

private:
    QString archive(const QString &name) const { return m_archives.filePath(name); }

    QTemporaryDir m_archives;
};

void TestUpdateRunner::initTestCase()
{
    QVERIFY(QFileInfo(sevenZip()).isExecutable());
    QVERIFY(QFileInfo(runnerPath()).isExecutable());
    const QString sources = m_archives.filePath(QStringLiteral("sources"));
    QVERIFY(writeFile(sources + QStringLiteral("/qml/Main.qml"), "Main 2\n"));
    QVERIFY(makeArchive(archive(QStringLiteral("qml.7z")), sources, {QStringLiteral("qml")}));
    QVERIFY(writeFile(archive(QStringLiteral("corrupt.7z")), QByteArray::fromHex("377abcaf271c0004") + "broken"));

    // "../evil.txt" stored with its relative path.
    QVERIFY(writeFile(sources + QStringLiteral("/evil.txt"), "evil\n"));
    QVERIFY(QDir().mkpath(sources + QStringLiteral("/inner")));
    QVERIFY(makeArchive(archive(QStringLiteral("dots.7z")), sources + QStringLiteral("/inner"),
                        {QStringLiteral("../evil.txt")}, {QStringLiteral("-spf")}));

    // A symbolic link stored as a link, pointing above the program folder.
    const QString linked = m_archives.filePath(QStringLiteral("linked"));
    QVERIFY(writeFile(linked + QStringLiteral("/qml/Main.qml"), "Main 2\n"));
    QVERIFY(QFile::link(QStringLiteral("../../outside"), linked + QStringLiteral("/qml/up")));
    QVERIFY(makeArchive(archive(QStringLiteral("link.7z")), linked, {QStringLiteral("qml")}, {QStringLiteral("-snl")}));
}

void TestUpdateRunner::refusals_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("fault");
    // A pattern of the outcome's message.
    QTest::addColumn<QString>("reason");

    QTest::newRow("archive changed after download") << "qml.7z" << "changed" << "changed after it was verified";
    QTest::newRow("corrupt archive") << "corrupt.7z" << "" << "7za cannot";
    QTest::newRow("path leading out") << "dots.7z" << "" << "is refused";
    // 7za may refuse the link itself, or unpack it for the runner to refuse.
    QTest::newRow("link leading out") << "link.7z" << "" << "7za cannot unpack|is refused";
    QTest::newRow("archive not named") << "qml.7z" << "unnamed" << "not verified";
    QTest::newRow("program folder unwritable") << "qml.7z" << "unwritable" << "cannot be written";
}

void TestUpdateRunner::refusals()
{
    QFETCH(QString, source);
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    ProgramFolder program;
    QVERIFY(program.isValid());
    QVERIFY(writeFile(program.filePath(QStringLiteral("qml/Main.qml")), "Main 1\n"));
    QVERIFY(writeFile(program.filePath(QStringLiteral("qml.txt")), "beside\n"));
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("archive"));
    QVERIFY(writeFile(folder + QStringLiteral("/qml.7z"), readFile(archive(source))));
    const QString digest = sha1Of(folder + QStringLiteral("/qml.7z"));
    if (fault == QLatin1String("changed"))
        QVERIFY(writeFile(folder + QStringLiteral("/qml.7z"), readFile(archive(QStringLiteral("dots.7z")))));
    if (fault == QLatin1String("unnamed"))
        QVERIFY(writeFile(folder + QStringLiteral("/extra.7z"), readFile(archive(QStringLiteral("dots.7z")))));
    std::unique_ptr<Unwritable> unwritable;
    if (fault == QLatin1String("unwritable")) {
        unwritable = std::make_unique<Unwritable>(program.path());
        if (!unwritable->ok())
            QSKIP("cannot make a folder unwritable here");
    }
    const QString before = snapshot(program.path());

    QProcess runner;
    runner.setProcessChannelMode(QProcess::ForwardedChannels);
    runner.start(runnerPath(), QStringList{program.executable(), folder, QString::number(endedProcess()),
                                           QStringLiteral("qml.7z"), digest, QStringLiteral("--")}
                                   + kArguments);
    QVERIFY(runner.waitForFinished(120000));
    QCOMPARE(runner.exitCode(), 1);

    const QJsonObject outcome = QJsonDocument::fromJson(readFile(work.filePath(QStringLiteral("install-outcome.json")))).object();
    QCOMPARE(outcome.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    QVERIFY2(outcome.value(QStringLiteral("message")).toString().contains(QRegularExpression(reason)),
             qPrintable(outcome.value(QStringLiteral("message")).toString()));
    QCOMPARE(snapshot(program.path()), before);
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("outside"))));
    QVERIFY(!QFile::exists(program.filePath(QStringLiteral("../evil.txt"))));
    // The old program runs again with its arguments.
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);
    QCOMPARE(program.starts().constFirst(), QStringList{QStringLiteral("old")} + kArguments);
}

void TestUpdateRunner::programOutlivesTheWait()
{
    ProgramFolder program;
    QVERIFY(program.isValid());
    program.hold(true);
    QProcess running;
    running.start(program.executable(), kArguments);
    QVERIFY(running.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);

    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("archive"));
    QVERIFY(writeFile(folder + QStringLiteral("/qml.7z"), readFile(archive(QStringLiteral("qml.7z")))));
    const QString before = snapshot(program.path());

    QProcess runner;
    runner.start(runnerPath(), QStringList{QStringLiteral("--wait-ms"), QStringLiteral("1000"), QStringLiteral("--exit-wait-ms"),
                                           QStringLiteral("60000"), program.executable(), folder,
                                           QString::number(running.processId()), QStringLiteral("qml.7z"),
                                           sha1Of(folder + QStringLiteral("/qml.7z")), QStringLiteral("--")}
                                   + kArguments);
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += runner.readAllStandardError()).contains("op=wait status=timeout"), 30000);
    QCOMPARE(program.starts().size(), 1);

    // Once it ends it is started again, as it was: nothing was installed.
    program.hold(false);
    QVERIFY(running.waitForFinished(30000));
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 2, 30000);
    QCOMPARE(program.starts().at(1), QStringList{QStringLiteral("old")} + kArguments);
    QCOMPARE(snapshot(program.path()), before);
    const QJsonObject outcome = QJsonDocument::fromJson(readFile(work.filePath(QStringLiteral("install-outcome.json")))).object();
    QCOMPARE(outcome.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
}

QTEST_GUILESS_MAIN(TestUpdateRunner)
#include "tst_updaterunner.moc"

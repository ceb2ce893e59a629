/*
 * Runs the separate update runner against throwaway program folders and checks what it leaves
 * behind: the files, the outcome file, its exit code and the start of the program that follows.
 * One setup step builds sound and hostile archives once; each test then copies what it needs into
 * its own work folder, takes the digests there and passes both to the runner. A kill switch in the
 * environment stops the runner or the program after a chosen number of changes, so recovery can be
 * tried at each point. Folder snapshots taken before and after decide whether a program is wholly
 * old or wholly new. One test skips the runner and feeds listings straight to its parser.
 */
#include "platform/updaterunner.h"
#include "updatetestsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace UpdateTest;

namespace {

// The runner gets these after "--" and has to hand them on to the program it starts. The tests
// compare the recorded start with this list, so a lost or reordered argument fails them.
const QStringList kArguments{QStringLiteral("--host"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--use-http")};

// The id of a process that has already ended.
qint64 endedProcess()
{
    // Gives the runner a process it need not wait for. If the program cannot be started the result
    // is 0, not a process id.
    QProcess process;
    process.start(QStringLiteral("/bin/true"), QStringList());
    if (!process.waitForStarted(10000))
        return 0;
    // Read before waiting for the end, since QProcess reports 0 as the id once the process has
    // finished.
    const qint64 pid = process.processId();
    process.waitForFinished(10000);
    return pid;
}

// Makes a folder unwritable even for root (immutable flag), else by its mode. Undone by the
// destructor.
class Unwritable
{
public:
    // Check ok() before relying on the folder: a file system without the immutable flag, or a
    // missing chattr, leaves it writable.
    explicit Unwritable(const QString &path) : m_path(path)
    {
        // Root passes over mode bits, so taking the write permission away would stop nothing here;
        // the immutable flag binds root too.
        if (::geteuid() == 0) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
            m_ok = m_immutable;
        } else {
            // Without the write bit no entry of the folder can be created, renamed or removed,
            // while reading and entering it still work.
            m_ok = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~Unwritable()
    {
        // Has to mirror what the constructor did: an immutable folder refuses a change of mode, so
        // the flag must go by chattr.
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        else
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    // Set only when chattr succeeded, and so tells the destructor which of the two ways to undo.
    bool m_immutable = false;
    bool m_ok = false;
};

// Text that is not a JSON object gives an empty object. Its values then read as empty strings, so
// a missing outcome shows up as a failed comparison.
QJsonObject outcomeIn(const QTemporaryDir &work)
{
    return QJsonDocument::fromJson(readFile(work.filePath(QStringLiteral("install-outcome.json")))).object();
}

// Starts the program as a person would; with killAfter, its start kills itself after that many
// changes to its folder. True when it ran to its end.
bool startProgram(const ProgramFolder &program, int killAfter = 0)
{
    // A start that is killed, exits with another code or takes over a minute gives false; the
    // caller cannot tell these apart.
    QProcess process;
    if (killAfter > 0) {
        // setProcessEnvironment() replaces the whole environment, so the switch is added to a copy
        // of the current one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VT_UPDATE_KILL_AFTER"), QString::number(killAfter));
        process.setProcessEnvironment(environment);
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program.executable(), kArguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// QFileInfo follows links, so isFile() alone would accept a link to a program; the link test makes
// sure the file itself is in place.
bool isProgramFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.isExecutable();
}

// How one run of the runner ended. The defaults describe a run that never took place, so a helper
// that gives up early returns a result that fails the callers' check of finished.
struct RunnerRun
{
    bool finished = false;
    // Ended by a signal, as the kill switch does it; exitCode says nothing useful then.
    bool killed = false;
    int exitCode = -1;
};

// One block of a 7z listing as "l -slt -ba" prints it.
QByteArray listingEntry(const QByteArray &path, const QByteArray &attributes = "A -rw-r--r--")
{
    // The path goes in raw, so a line feed in it adds lines to the block. For example "a\nPath =
    // b" yields two "Path = " lines before the blank line that ends the entry.
    return "Path = " + path + "\nSize = 3\nPacked Size = \nModified = 2026-01-01 10:00:00\nAttributes = " + attributes
        + "\nCRC = ED6F7A7A\nEncrypted = -\nMethod = LZMA2:12\nBlock = 0\n\n";
}

// The closing table of a plain listing, whose summary carries the archive's own count.
// checkListing() holds this count against the entries of the detailed listing.
QByteArray listingTable(const QByteArray &summary)
{
    return "------------------- ----- ------------ ------------  ------------------------\n"
           "2026-01-01 10:00:00                  3            7  "
        + summary + "\n\n";
}

} // namespace

// Qt Test calls initTestCase() once before the tests and skips them if it fails. The tests share
// only the archives built there, and each makes its own program and work folders, so they can run
// alone or in any order.
class TestUpdateRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusals_data();
    void refusals();
    void listingThatDoesNotAddUp_data();
    void listingThatDoesNotAddUp();
    void install();
    void killedInstall();
    void rerunAfterKill_data();
    void rerunAfterKill();
    void recoveryLeavesAWorkingInstallerAlone();
    void programOutlivesTheWait();

private:
    QString archive(const QString &name) const { return m_archives.filePath(name); }
    // The program before the update: beside the stand-in, QML files and a folder "legacy".
    static bool makeOldProgram(const ProgramFolder &program);
    // Runs the runner over the update "vantaro-package.7z" and "legacy.7z", copied into
    // `work`/archive, with the kill switch when killAfter is positive.
    // With `changed`, the archives no longer match their digests.
    RunnerRun runUpdate(const ProgramFolder &program, const QTemporaryDir &work, int killAfter = 0,
                        bool changed = false) const;

    // Holds the sources and the finished archives for all tests. Tests copy from it and leave it
    // unchanged, since a later row may use the same archive.
    QTemporaryDir m_archives;
};

void TestUpdateRunner::initTestCase()
{
    // Both tools are separate programs; checking them first gives one clear failure here instead
    // of a puzzling one in each test.
    QVERIFY(QFileInfo(sevenZip()).isExecutable());
    QVERIFY(QFileInfo(runnerPath()).isExecutable());
    const QString sources = m_archives.filePath(QStringLiteral("sources"));
    QVERIFY(writeFile(sources + QStringLiteral("/qml/Main.qml"), "Main 2\n"));
    QVERIFY(makeArchive(archive(QStringLiteral("qml.7z")), sources, {QStringLiteral("qml")}));
    // The refusal test takes the digest from these very bytes, so the digest check passes and the
    // refusal has to come from unpacking.
    QVERIFY(writeFile(archive(QStringLiteral("corrupt.7z")), QByteArray::fromHex("377abcaf271c0004") + "broken"));

    // "../evil.txt" stored with its relative path.
    QVERIFY(writeFile(sources + QStringLiteral("/evil.txt"), "evil\n"));
    QVERIFY(QDir().mkpath(sources + QStringLiteral("/inner")));
    // Packed from the empty folder "inner", from where "../evil.txt" names the file one level up.
    QVERIFY(makeArchive(archive(QStringLiteral("dots.7z")), sources + QStringLiteral("/inner"),
                        {QStringLiteral("../evil.txt")}, {QStringLiteral("-spf")}));

    // A symbolic link stored as a link, pointing above the program folder.
    const QString linked = m_archives.filePath(QStringLiteral("linked"));
    QVERIFY(writeFile(linked + QStringLiteral("/qml/Main.qml"), "Main 2\n"));
    // Seen from qml/, the first ".." is the program folder and the second its parent, so the link
    // ends beside the program.
    QVERIFY(QFile::link(QStringLiteral("../../outside"), linked + QStringLiteral("/qml/up")));
    QVERIFY(makeArchive(archive(QStringLiteral("link.7z")), linked, {QStringLiteral("qml")}, {QStringLiteral("-snl")}));

    // A tar entry "app" linking to a folder outside, then "app/pwn.txt" written through it.
    QVERIFY(QDir().mkpath(archive(QStringLiteral("outside"))));
    // "app" has to be a link in one entry and a folder in the next, which no single folder can
    // hold, so two source trees feed the same archive.
    const QString through = m_archives.filePath(QStringLiteral("through"));
    QVERIFY(QDir().mkpath(through + QStringLiteral("/link")));
    QVERIFY(QFile::link(archive(QStringLiteral("outside")), through + QStringLiteral("/link/app")));
    QVERIFY(makeArchive(archive(QStringLiteral("through.7z")), through + QStringLiteral("/link"), {QStringLiteral("app")},
                        {QStringLiteral("-ttar"), QStringLiteral("-snl")}));
    QVERIFY(writeFile(through + QStringLiteral("/folder/app/pwn.txt"), "pwn\n"));
    // Names the same archive as the call above, so this entry joins the link already in it and
    // comes after it.
    QVERIFY(makeArchive(archive(QStringLiteral("through.7z")), through + QStringLiteral("/folder"),
                        {QStringLiteral("app/pwn.txt")}, {QStringLiteral("-ttar")}));

    // A tar hard link "qml/copy.qml" to "qml/Main.qml".
    const QString hard = m_archives.filePath(QStringLiteral("hard"));
    QVERIFY(writeFile(hard + QStringLiteral("/qml/Main.qml"), "Main 2\n"));
    // Both names must share one inode for tar to store the second as a hard link; two equal copies
    // would be stored as plain files.
    QCOMPARE(::link(QFile::encodeName(hard + QStringLiteral("/qml/Main.qml")).constData(),
                    QFile::encodeName(hard + QStringLiteral("/qml/copy.qml")).constData()),
             0);
    QVERIFY(makeArchive(archive(QStringLiteral("hard.7z")), hard, {QStringLiteral("qml")},
                        {QStringLiteral("-ttar"), QStringLiteral("-snh")}));

    // Names with control characters: a line feed that makes the name read as two lines, an escape.
    for (const auto &[file, name] : {std::pair{"linefeed.7z", "qml/a\nPath = b"}, std::pair{"escape.7z", "qml/c\x1b[2Jd"}}) {
        // Drops the ".7z" to name the source folder: "linefeed.7z" becomes "linefeed".
        const QString folder = m_archives.filePath(QString::fromLatin1(file).chopped(3));
        QVERIFY(writeFile(folder + QLatin1Char('/') + QString::fromLatin1(name), "odd\n"));
        QVERIFY(makeArchive(archive(QString::fromLatin1(file)), folder, {QStringLiteral("qml")}));
    }

    // Updates that would leave no program to start: without it, or with it not executable.
    const QString bare = m_archives.filePath(QStringLiteral("bare"));
    QVERIFY(writeFile(bare + QStringLiteral("/readme.txt"), "readme\n"));
    QVERIFY(makeArchive(archive(QStringLiteral("bare.7z")), bare, {QStringLiteral("readme.txt")}));
    const QString plain = m_archives.filePath(QStringLiteral("plain"));
    QVERIFY(writeFile(plain + QStringLiteral("/vantaro-package"), "#!/bin/sh\n"));
    // Sets the mode outright, without any execute bit, so that the archive carries a program that
    // could not be started.
    QVERIFY(QFile::setPermissions(plain + QStringLiteral("/vantaro-package"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(makeArchive(archive(QStringLiteral("plain.7z")), plain, {QStringLiteral("vantaro-package")}));

    // The update: a new program with its version, QML and plugins; and "legacy.7z", which
    // takes the folder "legacy" away and brings a note in its place.
    const ProgramFolder update("new");
    // A program built as "new" records that word first at each start, and one built without a name
    // records "old". This is how the tests tell which version ran.
    QVERIFY(update.isValid());
    QVERIFY(writeFile(update.filePath(QStringLiteral("qml/Main.qml")), "Main 2\n"));
    QVERIFY(writeFile(update.filePath(QStringLiteral("plugins/image.txt")), "plugin\n"));
    QVERIFY(makeArchive(archive(QStringLiteral("update/vantaro-package.7z")), update.path(),
                        {QStringLiteral("vantaro-package"), QStringLiteral("version.txt"), QStringLiteral("qml"),
                         QStringLiteral("plugins")}));
    // Written only after the main archive is packed, and goes into "legacy.7z" alone.
    QVERIFY(writeFile(update.filePath(QStringLiteral("legacy-readme.txt")), "gone\n"));
    QVERIFY(makeArchive(archive(QStringLiteral("update/legacy.7z")), update.path(), {QStringLiteral("legacy-readme.txt")}));
}

bool TestUpdateRunner::makeOldProgram(const ProgramFolder &program)
{
    // Each file serves a later check: Main.qml is replaced, Button.qml must vanish with the old
    // qml folder, and notes.txt goes with "legacy".
    return program.isValid() && writeFile(program.filePath(QStringLiteral("qml/Main.qml")), "Main 1\n")
        && writeFile(program.filePath(QStringLiteral("qml/Controls/Button.qml")), "Button 1\n")
        && writeFile(program.filePath(QStringLiteral("legacy/notes.txt")), "notes\n");
}

RunnerRun TestUpdateRunner::runUpdate(const ProgramFolder &program, const QTemporaryDir &work, int killAfter,
                                      bool changed) const
{
    RunnerRun run;
    const QString folder = work.filePath(QStringLiteral("archive"));
    // The order the runner expects: program, archive folder, id of the process to wait for, then a
    // name and digest for each archive, then "--" and the program's arguments.
    QStringList arguments{program.executable(), folder, QString::number(endedProcess())};
    for (const QString &name : {QStringLiteral("vantaro-package.7z"), QStringLiteral("legacy.7z")}) {
        // Writes the archives afresh each time, so a second run over the same work folder starts
        // from whole ones again.
        if (!writeFile(folder + QLatin1Char('/') + name, readFile(archive(QStringLiteral("update/") + name))))
            return run;
        arguments << name << sha1Of(folder + QLatin1Char('/') + name);
        // Comes after the digest is taken: the runner is given the digest of the sound archive but
        // finds the bytes of qml.7z.
        if (changed && !writeFile(folder + QLatin1Char('/') + name, readFile(archive(QStringLiteral("qml.7z")))))
            return run;
    }
    QProcess runner;
    if (killAfter > 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VT_UPDATE_KILL_AFTER"), QString::number(killAfter));
        runner.setProcessEnvironment(environment);
    }
    runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    runner.start(runnerPath(), arguments + QStringList{QStringLiteral("--")} + kArguments);
    run.finished = runner.waitForFinished(120000);
    // QProcess reports an end by a signal as CrashExit, which sets the kill switch apart from a
    // refusal, a normal exit with code 1.
    run.killed = runner.exitStatus() == QProcess::CrashExit;
    run.exitCode = runner.exitCode();
    return run;
}

void TestUpdateRunner::refusals_data()
{
    QTest::addColumn<QString>("source");
    // The archive's name in the archive folder.
    QTest::addColumn<QString>("name");
    // Names an extra step the test takes before the run: "changed", "unnamed" or "unwritable";
    // empty for none.
    QTest::addColumn<QString>("fault");
    // A pattern of the outcome's message.
    QTest::addColumn<QString>("reason");

    const QString qml = QStringLiteral("qml.7z");
    const QString program = QStringLiteral("vantaro-package.7z");
    QTest::newRow("archive changed after download") << "qml.7z" << qml << "changed" << "changed after it was verified";
    QTest::newRow("corrupt archive") << "corrupt.7z" << qml << "" << "7za cannot";
    QTest::newRow("path leading out") << "dots.7z" << qml << "" << "is refused";
    QTest::newRow("symbolic link leading out") << "link.7z" << qml << "" << "is refused: symbolic link qml/up";
    // The "$" ties the message to the link itself: a refusal that named "app/pwn.txt" instead
    // would not match.
    QTest::newRow("symbolic link written through") << "through.7z" << qml << "" << "is refused: symbolic link app$";
    // Either name may be the one stored as a link to the other, depending on the order of packing,
    // so both are accepted.
    QTest::newRow("hard link") << "hard.7z" << qml << "" << "is refused: hard link qml/(copy|Main).qml";
    QTest::newRow("name with a line feed") << "linefeed.7z" << qml << "" << "is refused: control character";
    QTest::newRow("name with an escape") << "escape.7z" << qml << "" << "is refused: control character";
    QTest::newRow("update without the program") << "bare.7z" << program << "" << "would remove the program vantaro-package";
    QTest::newRow("program not executable") << "plain.7z" << program << "" << "vantaro-package is not an executable file";
    QTest::newRow("archive not named") << "qml.7z" << qml << "unnamed" << "not verified";
    QTest::newRow("program folder unwritable") << "qml.7z" << qml << "unwritable" << "cannot be written";
}

void TestUpdateRunner::refusals()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    ProgramFolder program;
    QVERIFY(program.isValid());
    QVERIFY(writeFile(program.filePath(QStringLiteral("qml/Main.qml")), "Main 1\n"));
    // Shares its base name with the archive "qml.7z" but is no part of it; the snapshot at the end
    // shows that it was left alone.
    QVERIFY(writeFile(program.filePath(QStringLiteral("qml.txt")), "beside\n"));
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("archive"));
    QVERIFY(writeFile(folder + QLatin1Char('/') + name, readFile(archive(source))));
    // Taken before the "changed" case swaps the file, so that case hands over a digest which no
    // longer fits.
    const QString digest = sha1Of(folder + QLatin1Char('/') + name);
    if (fault == QLatin1String("changed"))
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, readFile(archive(QStringLiteral("dots.7z")))));
    // Puts a second archive in the folder that has no name and digest among the arguments; the
    // runner must refuse it rather than pass over it.
    if (fault == QLatin1String("unnamed"))
        QVERIFY(writeFile(folder + QStringLiteral("/extra.7z"), readFile(archive(QStringLiteral("dots.7z")))));
    // Declared after the program folder and therefore destroyed before it, also when a check
    // returns early. The folder is writable again by the time it is cleaned up.
    std::unique_ptr<Unwritable> unwritable;
    if (fault == QLatin1String("unwritable")) {
        unwritable = std::make_unique<Unwritable>(program.path());
        if (!unwritable->ok())
            QSKIP("cannot make a folder unwritable here");
    }
    // Taken last, after all preparation, so any difference found later comes from the runner.
    const QString before = snapshot(program.path());

    QProcess runner;
    runner.setProcessChannelMode(QProcess::ForwardedChannels);
    runner.start(runnerPath(), QStringList{program.executable(), folder, QString::number(endedProcess()), name, digest,
                                           QStringLiteral("--")}
                                   + kArguments);
    QVERIFY(runner.waitForFinished(120000));
    QCOMPARE(runner.exitCode(), 1);

    const QJsonObject outcome = QJsonDocument::fromJson(readFile(work.filePath(QStringLiteral("install-outcome.json")))).object();
    QCOMPARE(outcome.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    QVERIFY2(outcome.value(QStringLiteral("message")).toString().contains(QRegularExpression(reason)),
             qPrintable(outcome.value(QStringLiteral("message")).toString()));
    // A refusal must leave no trace: neither a changed file nor a leftover staging folder.
    QCOMPARE(snapshot(program.path()), before);
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("outside"))));
    QVERIFY(!QFile::exists(program.filePath(QStringLiteral("../evil.txt"))));
    // The link in "through.7z" points here; the file would appear if the second entry had been
    // written through it.
    QVERIFY(!QFile::exists(archive(QStringLiteral("outside/pwn.txt"))));
    // The old program runs again with its arguments.
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);
    QCOMPARE(program.starts().constFirst(), QStringList{QStringLiteral("old")} + kArguments);
}

void TestUpdateRunner::listingThatDoesNotAddUp_data()
{
    // Listings as a 7za that prints names as they are would show them.
    QTest::addColumn<QByteArray>("details");
    QTest::addColumn<QByteArray>("summary");
    // A pattern of the reason; empty when the listing is sound.
    QTest::addColumn<QString>("reason");

    QTest::newRow("files and a folder") << listingEntry("qml", "D drwxr-xr-x") + listingEntry("qml/Main.qml")
                                        << QByteArray("1 files, 1 folders") << QString();
    // "a\n<the rest of an entry>\n\nPath = b": one entry that reads as two.
    QTest::newRow("one name posing as two entries") << listingEntry("a") + listingEntry("b") << QByteArray("1 files")
                                                    << "does not match the archive's count";
    // The hidden line poses as a link target. From the top folder, "x" goes one level down and the
    // three ".." lead back up to two levels above it.
    QTest::newRow("name hiding a line that leads outside")
        << listingEntry("a\nTarget = x/../../../evil") << QByteArray("1 files") << "leading outside";
    QTest::newRow("name hiding a second path") << listingEntry("a\nPath = b") << QByteArray("1 files")
                                               << "unexpected listing entry";
    QTest::newRow("name hiding a line of its own") << listingEntry("a\nb") << QByteArray("1 files")
                                                   << "unexpected listing line";
    // This entry has no target line, so the leading "l" of the mode is the only sign of a link.
    QTest::newRow("symbolic link in the attributes") << listingEntry("app", "A lrwxrwxrwx") << QByteArray("1 files")
                                                     << "symbolic link app";
}

void TestUpdateRunner::listingThatDoesNotAddUp()
{
    QFETCH(QByteArray, details);
    QFETCH(QByteArray, summary);
    QFETCH(QString, reason);

    QStringList paths;
    // Called directly because the names here are printed raw, whatever the installed 7za would do
    // with them.
    const QString error = Platform::UpdateRunner::checkListing(details, listingTable(summary), &paths);
    if (reason.isEmpty()) {
        QCOMPARE(error, QString());
        // A sound listing gives every entry in its order, folders included.
        QCOMPARE(paths, (QStringList{QStringLiteral("qml"), QStringLiteral("qml/Main.qml")}));
    } else {
        QVERIFY2(error.contains(QRegularExpression(reason)), qPrintable(error));
    }
}

void TestUpdateRunner::install()
{
    ProgramFolder program;
    QVERIFY(makeOldProgram(program));
    QTemporaryDir work;
    const RunnerRun run = runUpdate(program, work);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(outcomeIn(work).value(QStringLiteral("status")).toString(), QStringLiteral("ok"));

    // The program records its start on its own time, possibly after the runner has exited, so the
    // count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);
    QCOMPARE(program.starts().constFirst(), QStringList{QStringLiteral("new")} + kArguments);
    QVERIFY(isProgramFile(program.executable()));
    QCOMPARE(readFile(program.filePath(QStringLiteral("qml/Main.qml"))), QByteArray("Main 2\n"));
    // The update's qml folder has no Controls, so its absence shows that a folder is replaced
    // whole and not merged with the old one.
    QVERIFY(!QFile::exists(program.filePath(QStringLiteral("qml/Controls"))));
    QCOMPARE(readFile(program.filePath(QStringLiteral("plugins/image.txt"))), QByteArray("plugin\n"));
    QVERIFY(!QFile::exists(program.filePath(QStringLiteral("legacy"))));
    QCOMPARE(readFile(program.filePath(QStringLiteral("legacy-readme.txt"))), QByteArray("gone\n"));
    // Nothing of the installation stays behind.
    QVERIFY2(!snapshot(program.path()).contains(QLatin1String(".update-")), qPrintable(snapshot(program.path())));
}

// The runner killed right after each of its changes, one point after the other until it
// finishes: every time the program is there to start, and the next start (itself killed once
// after its first change, then made again) finds the old program or the new one, whole.
void TestUpdateRunner::killedInstall()
{
    // The result of an undisturbed run, which every later "new" result has to equal.
    QString installed;
    {
        ProgramFolder program;
        QVERIFY(makeOldProgram(program));
        QTemporaryDir work;
        const RunnerRun run = runUpdate(program, work);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        installed = snapshot(program.path());
    }
    QSet<QString> versions;
    // Has no upper bound and ends at the first run that outlives its switch. If the runner made 12
    // changes, runs 1 to 12 would be killed and run 13 would finish and leave the loop.
    for (int killAfter = 1;; ++killAfter) {
        const QString point = QStringLiteral("killed after change %1").arg(killAfter);
        ProgramFolder program;
        QVERIFY(makeOldProgram(program));
        const QString before = snapshot(program.path());
        QTemporaryDir work;
        const RunnerRun run = runUpdate(program, work, killAfter);
        QVERIFY2(run.finished, qPrintable(point));
        if (!run.killed) {
            QCOMPARE(run.exitCode, 0);
            break;
        }
        QVERIFY2(isProgramFile(program.executable()), qPrintable(point));
        QCOMPARE(program.starts().size(), 0);
        // Holds even for a kill after the first change, so the runner has to write this message
        // before it starts and replace it at the end.
        QCOMPARE(outcomeIn(work).value(QStringLiteral("message")).toString(), QStringLiteral("the installation did not finish"));

        // The result is ignored on purpose: the start is killed if it has something to change, and
        // otherwise runs to its end.
        startProgram(program, 1);
        QVERIFY2(isProgramFile(program.executable()), qPrintable(point));
        QVERIFY2(startProgram(program), qPrintable(point));
        // The start above may have been recorded as well, so the last entry is the one that
        // counts.
        const QString version = program.starts().constLast().constFirst();
        const QString after = snapshot(program.path());
        // Version and files are checked as a pair: a new program among old files, or the reverse,
        // fails although each part looks valid.
        QVERIFY2((version == QLatin1String("old") && after == before) || (version == QLatin1String("new") && after == installed),
                 qPrintable(point + QStringLiteral(": ") + version + QLatin1Char('\n') + after));
        versions << version;
    }
    // Cut short before its end, an installation is undone; once done, it stays.
    QCOMPARE(versions, (QSet<QString>{QStringLiteral("old"), QStringLiteral("new")}));
}

void TestUpdateRunner::rerunAfterKill_data()
{
    QTest::addColumn<int>("killAfter");
    // Whether the archives of the second run still match their digests.
    QTest::addColumn<bool>("installs");
    // These numbers count the runner's changes, so they depend on the order in which it makes
    // them. A change to that order means choosing them again to still hit the state each row is
    // named after.
    QTest::newRow("killed while unpacking") << 2 << true;
    QTest::newRow("killed with a folder moved aside") << 7 << true;
    QTest::newRow("killed with a folder moved aside, then refused") << 7 << false;
}

// The next runner puts back what the killed one left before it goes on: the program it leaves
// is the new one, or on a refusal the old one, whole.
void TestUpdateRunner::rerunAfterKill()
{
    QFETCH(int, killAfter);
    QFETCH(bool, installs);
    ProgramFolder program;
    QVERIFY(makeOldProgram(program));
    const QString before = snapshot(program.path());
    QTemporaryDir work;
    const RunnerRun killed = runUpdate(program, work, killAfter);
    QVERIFY(killed.finished);
    QVERIFY(killed.killed);

    // Uses the same program and work folders, so it meets whatever the killed run left there.
    const RunnerRun run = runUpdate(program, work, 0, !installs);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, installs ? 0 : 1);
    QCOMPARE(outcomeIn(work).value(QStringLiteral("status")).toString(), installs ? QStringLiteral("ok") : QStringLiteral("error"));
    // One start in all: the killed run must not have started the program.
    QTRY_COMPARE_WITH_TIMEOUT(program.starts().size(), 1, 30000);
    if (installs) {
        QCOMPARE(program.starts().constFirst().constFirst(), QStringLiteral("new"));
        QCOMPARE(readFile(program.filePath(QStringLiteral("qml/Main.qml"))), QByteArray("Main 2\n"));
        QVERIFY(!QFile::exists(program.filePath(QStringLiteral("legacy"))));
        QVERIFY2(!snapshot(program.path()).contains(QLatin1String(".update-")), qPrintable(snapshot(program.path())));
    } else {
        QCOMPARE(program.starts().constFirst().constFirst(), QStringLiteral("old"));
        // Also proves that the killed run's leftovers are gone, as the first snapshot had none.
        QCOMPARE(snapshot(program.path()), before);
    }
}

// A start while an installer holds the folder leaves its staging folder alone.
void TestUpdateRunner::recoveryLeavesAWorkingInstallerAlone()
{
    ProgramFolder program;
    QVERIFY(program.isValid());
    // Carries the ".update-" prefix by which the other tests recognise what an installation leaves
    // behind.
    const QString staging = program.filePath(QStringLiteral(".update-Ab12Cd"));
    QVERIFY(writeFile(staging + QStringLiteral("/unpacked/0/qml/Main.qml"), "Main 2\n"));

    // O_CLOEXEC keeps the descriptor out of the started program. A flock belongs to the open file,
    // so an inherited copy could hold the lock beyond the close below.
    const int folder = ::open(QFile::encodeName(program.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    QCOMPARE(::flock(folder, LOCK_EX), 0);
    // Both results are kept and checked only after the close, because a failing QVERIFY returns at
    // once and would leave the folder locked.
    const bool started = startProgram(program);
    const bool kept = QFile::exists(staging);
    ::close(folder);
    QVERIFY(started);
    QVERIFY(kept);

    // Left behind by an installer that has gone: removed.
    QVERIFY(startProgram(program));
    QVERIFY(!QFile::exists(staging));
    QCOMPARE(program.starts().size(), 2);
}

void TestUpdateRunner::programOutlivesTheWait()
{
    ProgramFolder program;
    QVERIFY(program.isValid());
    // Keeps the program running after it has recorded its start, until it is released further
    // down.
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
    // The short wait runs out while the program is held, which gives up the update; the long one
    // then leaves time for the program to end so that it can be started again.
    runner.start(runnerPath(), QStringList{QStringLiteral("--wait-ms"), QStringLiteral("1000"), QStringLiteral("--exit-wait-ms"),
                                           QStringLiteral("60000"), program.executable(), folder,
                                           QString::number(running.processId()), QStringLiteral("qml.7z"),
                                           sha1Of(folder + QStringLiteral("/qml.7z")), QStringLiteral("--")}
                                   + kArguments);
    QByteArray output;
    // Each read empties the buffer, so the pieces are gathered: the line looked for may arrive
    // split over two reads.
    QTRY_VERIFY_WITH_TIMEOUT((output += runner.readAllStandardError()).contains("op=wait status=timeout"), 30000);
    // Still the first start: a second copy must not run beside the one that is held.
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

// Runs without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestUpdateRunner)
#include "tst_updaterunner.moc"

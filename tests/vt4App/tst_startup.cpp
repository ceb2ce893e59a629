// The start-up of the program, run in child processes of this test (a process has one
// application object), and the disk cache of the QML engine's network access.
#include "cachingnetworkaccessmanagerfactory.h"
#include "programrun.h"
#include "startup.h"

#include <QApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QMessageBox>
#include <QNetworkDiskCache>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>

// Names the plugin class so that the linker keeps it when the QML module is linked statically;
// nothing else here refers to it.
Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

namespace {

// In a child run, what the person at the screen would see is written to stdout: message
// boxes (answered at once) and the first window shown (which then ends the run).
bool g_childRun = false;

// Qt calls this while the application object is being constructed, so a child run gets its
// observer without a hook in Startup::run(). Polling with a timer also works inside the nested
// event loop of a modal box, which would otherwise wait for a click for good.
void reportWhatIsShown()
{
    // The hook fires in the parent test process too, where the timer would end the application at
    // the first titled window.
    if (!g_childRun)
        return;
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible()) {
                std::printf("BOX|%s|%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
                // Stdout is a pipe here and therefore buffered; flushing gets the line to the
                // parent even if the process ends abruptly afterwards.
                std::fflush(stdout);
                box->done(QMessageBox::Ok);
            }
        }
        // Boxes are handled first because a message box has a window of its own, which done() has
        // hidden by the time this loop looks for visible ones.
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && !window->title().isEmpty() && !qobject_cast<QWidget *>(window)) {
                std::printf("WINDOW|%s|%dx%d\n", qPrintable(window->title()), window->width(), window->height());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        }
    });
    timer->start(20);
}
Q_COREAPP_STARTUP_FUNCTION(reportWhatIsShown)

QByteArray pngImage()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsTheMainWindow();
    void componentThatFailsEndsWithMinusOne();
    void databaseFailureIsShownAndEndsWithOne();
    void imagesAreCachedOnDisk_data();
    void imagesAreCachedOnDisk();

private:
    struct Run
    {
        // Stays at -1000 when the child does not start or finish in time, and becomes -2000 after
        // a crash. Neither can be mistaken for the 0, 1 and 255 that the tests expect.
        int exitCode = -1000;
        QStringList shown;
    };
    Run runChild(const QStringList &args, const QString &home);

    QTemporaryDir temp;
};

void TestStartup::initTestCase()
{
    QVERIFY(temp.isValid());
    // Test mode and HOME both have to be in place before imagesAreCachedOnDisk() asks for the
    // per-user cache folder.
    QStandardPaths::setTestModeEnabled(true);
    // Per-user folders of this process live in the temporary folder: entries that earlier runs
    // left in the real home must not answer for this one.
    const QString home = temp.filePath("home");
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", home.toLocal8Bit());
}

// Starts this same executable with the marker that main() looks for, waits for its end and
// collects the marked lines in the order they were printed. Each test passes a home of its own, so
// no child finds the files of another.
TestStartup::Run TestStartup::runChild(const QStringList &args, const QString &home)
{
    // The folder is also the child's working directory, and the process would not start in one
    // that is missing.
    QDir().mkpath(home);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(home);
    // Stderr goes straight to the test's own output, which leaves stdout for the BOX and WINDOW
    // lines.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--startup-child"} + args);
    Run run;
    if (!child.waitForStarted(10000) || !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    // An exit code means something only after a normal exit.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2000;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // Other output of the program is dropped. The split is by line, so a box text with a line
        // break would keep just its first line.
        if (line.startsWith("BOX|") || line.startsWith("WINDOW|"))
            run.shown << QString::fromUtf8(line);
    }
    return run;
}

void TestStartup::showsTheMainWindow()
{
    const Run run = runChild({"main"}, temp.filePath("main"));
    QCOMPARE(run.shown, QStringList{"WINDOW|VANTARO PACKAGE V4|1280x776"});
    QCOMPARE(run.exitCode, 0);
}

void TestStartup::componentThatFailsEndsWithMinusOne()
{
    const QString broken = temp.filePath("Broken.qml");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file asks for a visible, titled window, so if the unknown property were tolerated, a
    // WINDOW line would turn up and the test would fail.
    file.write("import QtQuick\nimport QtQuick.Window\nWindow { visible: true; title: \"broken\"; nonsense: 1 }\n");
    file.close();

    const Run run = runChild({"component", broken}, temp.filePath("broken"));
    QCOMPARE(run.exitCode, 255); // -1 as the process reports it
    QCOMPARE(run.shown, QStringList());
}

void TestStartup::databaseFailureIsShownAndEndsWithOne()
{
    const QString home = temp.filePath("baddb");
    const QString data = ProgramRun::dataPathFor(home);
    // Guards against writing the broken database outside the temporary home.
    QVERIFY(data.startsWith(home));
    QVERIFY(QDir().mkpath(data));
    QFile file(data + "/point.db");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x')); // not an SQLite file
    file.close();

    const Run run = runChild({"main"}, home);
    QCOMPARE(run.shown, QStringList{"BOX|Ошибка|Неудалось привести базу данных в актуальное состояние"});
    QCOMPARE(run.exitCode, 1);
}

void TestStartup::imagesAreCachedOnDisk_data()
{
    QTest::addColumn<bool>("workingFolderBlocked");
    QTest::newRow("cache under the working folder") << false;
    QTest::newRow("per-user cache when that cannot be made") << true;
}

void TestStartup::imagesAreCachedOnDisk()
{
    QFETCH(bool, workingFolderBlocked);

    const QString work = temp.filePath(workingFolderBlocked ? "work-blocked" : "work");
    QVERIFY(QDir().mkpath(work));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work));
    // The current folder belongs to the whole process; the guard puts it back even when a QVERIFY
    // returns early.
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    if (workingFolderBlocked) {
        QFile blocker("cache"); // a file where the folder would go
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString expected = workingFolderBlocked ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                                  : work + "/cache";

    QHttpServer server;
    const QByteArray png = pngImage();
    // The bytes are captured by copy, and the handler runs later, from the event loop that
    // QTRY_COMPARE spins.
    server.route("/logo.png", [png] {
        QHttpServerResponse response("image/png", png);
        response.addHeader("Cache-Control", "max-age=3600");
        response.addHeader("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
        return response;
    });
    const quint16 port = server.listen(QHostAddress::LocalHost);
    QVERIFY(port != 0);

    QQmlEngine engine;
    CachingNetworkAccessManagerFactory factory;
    // Set before the component is created, because the engine makes its network access manager
    // when it first needs one.
    engine.setNetworkAccessManagerFactory(&factory);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nImage { source: \"http://127.0.0.1:%1/logo.png\" }").arg(port).toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(image->property("sourceSize").toSize(), QSize(4, 4));

    QVERIFY(expected.startsWith(temp.path()));
    // A second cache object on the expected folder reads what is really on disk. The check is
    // retried because the entry may be written a little after the image is ready.
    QNetworkDiskCache stored;
    stored.setCacheDirectory(expected);
    QTRY_VERIFY(stored.metaData(QUrl(QStringLiteral("http://127.0.0.1:%1/logo.png").arg(port))).isValid());
    QCOMPARE(QFileInfo("cache").isDir(), !workingFolderBlocked);
}

int main(int argc, char **argv)
{
    // Decided before any QApplication exists here, since a process can have just one. With
    // "component" and a path that file is loaded; any other word, such as "main", selects the main
    // component.
    if (argc > 2 && std::strcmp(argv[1], "--startup-child") == 0) {
        g_childRun = true;
        QStandardPaths::setTestModeEnabled(true);
        const QUrl component = std::strcmp(argv[2], "component") == 0 && argc > 3
            ? QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3]))
            : Startup::kMainComponent;
        return Startup::run(argc, argv, component);
    }
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"

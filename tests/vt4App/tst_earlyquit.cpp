// Quitting the program early, many times over: the window closed the moment it appears, or
// SIGTERM on the first pass of the event loop or up to a second later, while the terminal
// signs in and has journal rows to send, and the cloud answers, holds the sync reply back or
// never answers it. Every run must end, and cleanly; rows the cloud never took stay unsent.
#include "cloudsimulatorprocess.h"
#include "programrun.h"

#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

using namespace ProgramRun;

namespace {

constexpr int kRunsOfEachKind = 20;
constexpr int kUnsentRows = 3;
// Runs of each kind side by side.
constexpr int kBatch = 4;
// A round's runs start and end within this on a busy machine (a round of the instrumented
// program takes a minute or two there); a run that hangs never ends.
constexpr int kRoundBoundMs = 420000;

} // namespace

class TestEarlyQuit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyEarlyQuitEnds_data();
    void everyEarlyQuitEnds();

private:
    QTemporaryDir m_temp;
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    QString m_database;
};

void TestEarlyQuit::initTestCase()
{
    QVERIFY(m_temp.isValid());
    QStandardPaths::setTestModeEnabled(true);
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
    m_database = m_temp.filePath("signed-in.db");
    QVERIFY(makeSignedInDatabase(m_database, kUnsentRows, QStringLiteral("early-row-")));
}

void TestEarlyQuit::everyEarlyQuitEnds_data()
{
    QTest::addColumn<int>("first");
    // What the cloud does with the sync requests: "" answers them, "delay" holds the reply
    // back for a few seconds, "silent" never answers.
    QTest::addColumn<QString>("cloud");
    const char *const clouds[] = {"", "delay", "silent"};
    for (int first = 0, round = 0; first < kRunsOfEachKind; first += kBatch, ++round) {
        const char *cloud = clouds[round % 3];
        QTest::addRow("runs %d to %d, cloud %s", first + 1, first + kBatch, *cloud ? cloud : "answers")
            << first << QString::fromLatin1(cloud);
    }
}

// One round: kBatch runs of each kind side by side.
void TestEarlyQuit::everyEarlyQuitEnds()
{
    QFETCH(int, first);
    QFETCH(QString, cloud);
    m_cloud->clearFaults();
    if (!cloud.isEmpty())
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", cloud}, {"ms", 2500}});
    const QDeadlineTimer roundEnd(kRoundBoundMs);
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<Program *> terminated;
    QStringList homes;
    for (int run = first; run < first + kBatch; ++run) {
        for (const bool close : {true, false}) {
            const QString name = QStringLiteral("%1-%2").arg(close ? "close" : "sigterm").arg(run);
            const QString home = m_temp.filePath(name);
            QVERIFY(makeHome(home, m_database));
            homes.append(home);
            programs.push_back(std::make_unique<Program>(home, m_cloud->host(), name, close ? "at-once" : "on-command"));
            QVERIFY(programs.back()->started());
            if (!close)
                terminated.push_back(programs.back().get());
        }
    }
    // SIGTERM on the first pass of the event loop, or up to a second later.
    for (size_t i = 0; i < terminated.size(); ++i) {
        Program *program = terminated[i];
        QVERIFY2(QTest::qWaitFor([&] { return program->hasSaid("running") || program->ended(); },
                                 int(roundEnd.remainingTime())),
                 "a program did not start its event loop");
        const int delayMs = ((first + int(i)) * 53) % 1000;
        QTimer::singleShot(delayMs, program->context(), [program] { program->terminate(); });
    }
    allEnded(programs, roundEnd);
    for (size_t i = 0; i < programs.size(); ++i) {
        const QString run = QStringLiteral("%1 %2").arg(i % 2 ? "SIGTERM" : "closed").arg(first + int(i / 2) + 1);
        QVERIFY2(programs[i]->endedCleanly(), qPrintable(run + QStringLiteral(": ") + programs[i]->outcome()));
        if (cloud == QLatin1String("silent"))
            QCOMPARE(unsentRows(homes[int(i)]), kUnsentRows);
    }
}

int main(int argc, char **argv)
{
    return ProgramRun::main<TestEarlyQuit>(argc, argv);
}

#include "tst_earlyquit.moc"

#include "appcore.h"
#include "kkt/atol/atolkkt.h"
#include "kkt/driverfolder.h"
#include "kkt/mock/mockkkt.h"
#include "services/kkt/kktservice.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

// The program as started by the run script: the stand-in driver folder on its command line
// (added in main() below), a database whose kkt table holds an ATOL row and a mock row.

namespace {

const QString standIn = buildPath(VT_KKT_DRIVER_DIR);

// The core without its synchronisation and log start, the register service in reach.
class StartedCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::kktService;

protected:
    void runLogService() override {}
    void runService() override {}
};

bool insertRegister(const QString &uuid, const QString &name, const QString &data)
{
    QSqlQuery q(QSqlDatabase::database());
    q.prepare(QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, created_at, updated_at)"
                             " VALUES (?, 'atol', ?, ?, 0, 1, 1)"));
    q.addBindValue(uuid);
    q.addBindValue(name);
    q.addBindValue(data);
    return q.exec();
}

} // namespace

class TestStartupDrivers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
    }

    void registerRowsBecomeDevices()
    {
        StartedCore core;
        // Read from the command line while the core was built.
        QCOMPARE(Kkt::driverFolder(), standIn);
        QVERIFY(insertRegister("k-atol", "Атол", R"({"Port": 2, "IPAddress": "127.0.0.1", "IPPort": "5555"})"));
        QVERIFY(insertRegister("k-mock", "Учебная", R"({"is_mock": true})"));

        core.kktService.run();
        QTRY_COMPARE_WITH_TIMEOUT(core.kktService.kktCount(), 2, 30000);
        QStringList kinds;
        for (int row = 0; row < 2; ++row) {
            Kkt::IDevice *device = core.kktService.factory()->kkt(row);
            if (qobject_cast<Atol::KktDevice *>(device))
                kinds << device->uuid + ":atol";
            else if (qobject_cast<Mock::KktDevice *>(device))
                kinds << device->uuid + ":mock";
        }
        kinds.sort();
        QCOMPARE(kinds, (QStringList{"k-atol:atol", "k-mock:mock"}));
    }

private:
    QTemporaryDir m_home;
};

int main(int argc, char **argv)
{
    // The application sees the option; the test runner gets its own arguments only.
    std::vector<char *> programArgs(argv, argv + argc);
    QByteArray option("--kkt-driver-dir");
    QByteArray folder = buildPath(VT_KKT_DRIVER_DIR).toUtf8();
    programArgs.push_back(option.data());
    programArgs.push_back(folder.data());
    int programArgc = int(programArgs.size());
    programArgs.push_back(nullptr);
    QGuiApplication app(programArgc, programArgs.data());
    TestStartupDrivers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupdrivers.moc"

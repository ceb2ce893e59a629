#include "appenv.h"
#include "kkt/driverfolder.h"
#include "kkt/drivers.h"
#include "kkt/idevice.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktservice.h"
#include "testsupport.h"

#include <QJSEngine>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString standIn = buildPath(VT_KKT_DRIVER_DIR);

// Signals still on their way to the service and the journal writes they start, done.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
    }
}

} // namespace

// What the task journal holds after the same work on a register of each maker: the register's
// own status requests and the raw tasks of a mass file leave no row; a task that asks for the
// journal leaves one, without an error text when it succeeded.
class TestKktTaskJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(Kkt::setDriverFolder(standIn));
        Kkt::registerDrivers();
    }

    void sameTasksForEveryMaker_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::newRow("mock register") << "atol" << R"({"is_mock": true})";
        QTest::newRow("ATOL") << "atol" << R"({"Port": 2, "IPAddress": "127.0.0.1", "IPPort": "5555"})";
        QTest::newRow("RR-Electro") << "rr_electro" << R"({"IPAddress": "10.42.0.111", "IPPort": "7778"})";
    }

    void sameTasksForEveryMaker()
    {
        QFETCH(QString, type);
        QFETCH(QString, data);
        TempDatabase db;
        QVERIFY(CumulativeMigration().up(db.db()));
        QSqlQuery insert(db.db());
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, created_at,"
                                              " updated_at) VALUES ('k1', ?, 'Касса', ?, 7, 1, 1)")));
        insert.addBindValue(type);
        insert.addBindValue(data);
        QVERIFY(insert.exec());
        QVERIFY(db.execAll({QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-7', 'ООО Ромашка')")}));

        AppEnv env;
        User current;
        current.id = 9;
        env.user.set(current);
        QVERIFY(waitForFuture(env.legalEntityModel.update()));
        TermianlConfig terminal;
        terminal.user_id = 5;
        env.terminalConfig.set(terminal);
        Kkt::Service service(&env);
        service.run();
        QTRY_COMPARE_WITH_TIMEOUT(service.kktCount(), 1, 30000);
        Kkt::IDevice *device = service.factory()->kkt(0);
        // The register's whole status read (the load's own reading joined, or one more).
        const QFuture<bool> scanned = device->scanKktSettings();
        QVERIFY(waitForFuture(scanned, 60000));
        QVERIFY(scanned.result());

        // A task of the operator's, then a mass file of two raw tasks.
        const QFuture<QJsonObject> report = service.exec(QStringLiteral("le-7"), QSharedPointer<Kkt::XReportTask>::create());
        QVERIFY(waitForFuture(report, 60000));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("tasks.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(R"([{"type": "getDeviceInfo"}, {"type": "getShiftStatus"}])");
        out.close();
        service.setFileChooser([file] { return file; });
        QJSEngine engine;
        engine.evaluate(QStringLiteral("var calls = 0; function cb() { calls++; }"));
        service.massOperation(QStringLiteral("k1"), engine.globalObject().property(QStringLiteral("cb")));
        QTRY_COMPARE_WITH_TIMEOUT(engine.globalObject().property(QStringLiteral("calls")).toInt(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(device->taskQueueCount() == 0 && !device->hasTaskInFlight() && !device->kktBusy(),
                                 30000);
        settle();

        QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(name, ',') FROM kkt_task")).toString(),
                 QStringLiteral("XReport"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT is_completed || '|' || IFNULL(error_code, 'NULL') || '|'"
                                          " || IFNULL(error_message, 'NULL') FROM kkt_task"))
                     .toString(),
                 QStringLiteral("1|NULL|NULL"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sync WHERE name = 'kkt_task'")).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestKktTaskJournal)
#include "tst_kkttaskjournal.moc"

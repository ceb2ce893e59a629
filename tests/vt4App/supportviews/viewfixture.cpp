/*
 * Puts the core into states that the support screens display: named point and partner facts,
 * listed devices, unsent journal rows and a point database that refuses writes. The first three go
 * through the core's own configuration and models. The lock is held by a second SQLite connection
 * under a fixed name, which lasts from lockPointDatabase() until unlockPointDatabase() or the
 * destructor.
 */
#include "viewfixture.h"

#include "kktPrintingShared/futurechain.h"
#include "models/syncmodel.h"
#include "qmlappcore.h"
#include "services/db/dbservice.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/localdevicemodel.h"

#include <QDateTime>

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

ViewFixture::ViewFixture(QmlAppCore *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_lockConnection(QStringLiteral("view-fixture-lock"))
{
}

ViewFixture::~ViewFixture()
{
    unlockPointDatabase();
}

void ViewFixture::setPointFacts()
{
    AppEnv *env = m_core->appEnv();
    // Each configuration is read, changed and set back whole, so fields not named here survive.
    PointConfig point = env->pointConfig.get();
    point.pointName = QStringLiteral("Кафе «Пристань»");
    env->pointConfig.set(point);
    TermianlConfig terminal = env->terminalConfig.get();
    terminal.terminalName = QStringLiteral("Сборка 1");
    env->terminalConfig.set(terminal);
    CommonConfig common = env->commonConfig.get();
    common.partner_name = QStringLiteral("Вантаро Сервис");
    common.partner_email = QStringLiteral("help@vantaro.example");
    common.support_phone = QStringLiteral("8 800 000-00-00");
    env->commonConfig.set(common);
    env->domain.set(QStringLiteral("demo"));
}

void ViewFixture::addDemonstrationDevices()
{
    struct Row {
        const char *name;
        const char *type;
        bool master;
    };
    const Row rows[] = {{"Касса 1", "terminal", true}, {"Кухня", "kitchen", false}, {"Сборка 2", "package", false},
                        {"Табло", "queue", false}};
    LocalDeviceModel *model = m_core->localSync()->deviceModel();
    for (const Row &row : rows) {
        LocalDevice device;
        device.name = QString::fromUtf8(row.name);
        // The uuid comes from the type, as in "demo-kitchen", so a second row of the same type
        // would repeat a uuid.
        device.uuid = QStringLiteral("demo-") + QLatin1String(row.type);
        device.type = QLatin1String(row.type);
        device.is_master = row.master;
        device.lastHeartbeat = QDateTime::currentSecsSinceEpoch();
        model->insert(device);
    }
}

void ViewFixture::addUnsentRows(int count)
{
    QList<Sync> rows;
    for (int i = 0; i < count; ++i) {
        Sync row;
        row.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        row.entity_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        row.name = QStringLiteral("order");
        row.body = QJsonObject{{QStringLiteral("status"), QStringLiteral("packaged")}};
        // Gives the rows distinct, rising times: a count of 3 yields 1000, 1001 and 1002.
        row.updated_at = 1000 + i;
        rows.append(row);
    }
    SyncModel *journal = m_core->appEnv()->syncModel;
    // The recount is chained to the insert so that it includes the new rows. Nothing waits here,
    // so a suite has to wait for the count to change.
    gated(journal->insert(rows)).then(journal, [journal] { journal->update(); });
}

bool ViewFixture::lockPointDatabase()
{
    // The database service shows its own message box for a failure; the screens' answer is
    // what the suites look at.
    m_core->appServices().dbService->setFailureReporter({});
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_lockConnection);
    db.setDatabaseName(m_core->appServices().dbService->databaseFilePath());
    if (!db.open())
        return false;
    // IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the first
    // write. The transaction belongs to the named connection, so the lock stays after these local
    // objects are gone.
    QSqlQuery begin(db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        qWarning("cannot lock point.db: %s", qPrintable(begin.lastError().text()));
        return false;
    }
    return true;
}

// Can be called without a lock, twice, or after a failed lockPointDatabase(): without the named
// connection it does nothing.
void ViewFixture::unlockPointDatabase()
{
    if (!QSqlDatabase::contains(m_lockConnection))
        return;
    {
        // The inner block destroys this handle before removeDatabase(), which warns about a
        // connection still in use otherwise. Passing false avoids reopening a closed connection
        // just to remove it.
        QSqlDatabase db = QSqlDatabase::database(m_lockConnection, false);
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(m_lockConnection);
}

#include "moc_viewfixture.cpp"

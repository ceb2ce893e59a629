// The cloud simulator as the other tests and the demonstration run rely on it.
#include "cloudtestsupport.h"
#include "cloudsimulatorprocess.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/shared/recordhistory.h"
#include "shared/threadstorage.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Sends one request with exactly the given headers (and the Host of the domain).
int statusOf(const CloudSimulatorProcess &cloud, const QString &path, const QList<QByteArray> &headers, int *cloudCode)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://%1%2").arg(cloud.host(), path)));
    request.setRawHeader("Host", ("demo." + cloud.host()).toUtf8());
    for (const QByteArray &header : headers)
        request.setRawHeader(header, "x");
    QNetworkReply *reply = ThreadStorage::instance()->qnam()->post(request, "{}");
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
        return -1;
    *cloudCode = QJsonDocument::fromJson(reply->readAll()).object().value("code").toInt();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

// Inserts every row of a sync answer as it is (its own columns) into `db`; the first failure,
// or an empty text.
QString insertTables(const QSqlDatabase &db, const QJsonObject &tables)
{
    for (auto table = tables.begin(); table != tables.end(); ++table) {
        for (const QJsonValue &value : table.value().toArray()) {
            QJsonObject row = value.toObject();
            // A record's version and the changes kept of it travel beside its columns.
            row.remove(QLatin1String(RecordRule::kChangesKey));
            row.remove(QLatin1String(RecordHistory::kSecondsKey));
            QStringList columns;
            for (const QString &column : row.keys())
                columns.append('"' + column + '"');
            QSqlQuery insert(db);
            const QString failure = table.key() + ": ";
            if (!insert.prepare(QStringLiteral("INSERT INTO `%1` (%2) VALUES (%3)")
                                    .arg(table.key(), columns.join(','), QStringList(columns.size(), "?").join(','))))
                return failure + insert.lastError().text();
            for (const QString &column : row.keys())
                insert.addBindValue(row[column].toVariant());
            if (!insert.exec())
                return failure + insert.lastError().text();
        }
    }
    return QString();
}

QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject rowOf(const QJsonArray &rows, const QString &uuid)
{
    for (const QJsonValue &row : rows) {
        if (row["uuid"].toString() == uuid)
            return row.toObject();
    }
    return QJsonObject();
}

// A terminal's change as it journals it: the `count`th of its second there.
QJsonObject versioned(QJsonObject row, const QString &terminal, qint64 count = 1)
{
    row.insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson({terminal, {{terminal, count}}}));
    return row;
}

// The record a terminal that holds nothing of it makes of a row the cloud hands out: the changes
// the row carries laid as the cloud laid them, and the values kept once set it holds.
QJsonObject laidFrom(const QString &table, const QJsonObject &row)
{
    QJsonObject record;
    for (auto it = row.begin(); it != row.end(); ++it)
        record.insert(it.key(), QJsonValue::Null);
    for (const char *stamp : {"updated_at", "updated_by", RecordRule::kChangesKey, RecordHistory::kSecondsKey})
        record.remove(QLatin1String(stamp));
    record.insert("uuid", row["uuid"]);
    RecordHistory history;
    for (const RecordHistory::Change &change : RecordHistory::changesOf(row.value(QLatin1String(RecordHistory::kSecondsKey))))
        history.lay(table, record, change);
    history.fills(table, record, row);
    return record;
}

} // namespace

class TestCloudSimulator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void demoPointFitsTheLocalSchema();
    void requiredHeaders_data();
    void requiredHeaders();
    void bearerTokenRequired();
    void registrationStates();
    void anotherPointKnowsOnlyItsTerminals();
    void uploadedRowsGoToTheOtherTerminals();
    void anAskingBackGetsItsOwnRowsToo();
    void downloadedRowsAreTableRows();
    void uploadMeetsTheStoredRowByTime_data();
    void uploadMeetsTheStoredRowByTime();
    void sameSecondChangesSettleAsTheTerminalsDo_data();
    void sameSecondChangesSettleAsTheTerminalsDo();
    void oneTerminalsChangesOfOneSecondEndOnTheLast_data();
    void oneTerminalsChangesOfOneSecondEndOnTheLast();
    void handedChangesGiveTheCloudsRecord_data();
    void handedChangesGiveTheCloudsRecord();
    void officeChangeStandsOverARecordAheadOfTheClock();
    void plainCloudKeepsTheColumnsAlone_data();
    void plainCloudKeepsTheColumnsAlone();
    void demoOrderComesAsFromAnotherTerminal();
    void restDocumentsByIdOrUuid_data();
    void restDocumentsByIdOrUuid();

private:
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
};

void TestCloudSimulator::initTestCase()
{
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY(m_cloud->isRunning());
}

void TestCloudSimulator::init()
{
    m_cloud->reset();
}

void TestCloudSimulator::demoPointFitsTheLocalSchema()
{
    auto api = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(api->requestToken("demo", "any-terminal")).ok);
    const Outcome sync = outcomeOf(api->requestSyncDB({}, -30));
    QVERIFY2(sync.ok, qPrintable(sync.message));
    const QJsonObject tables = sync.value["tables"].toObject();
    QVERIFY(sync.value["timestamp"].toInteger() > 0);

    // Every row goes into the current schema as it is: known columns, NOT NULL columns filled.
    TempDatabase db;
    QVERIFY(CumulativeMigration().up(db.db()));
    const QString failure = insertTables(db.db(), tables);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QSqlQuery q(db.db());
    QVERIFY(q.exec("SELECT firstname FROM user_general WHERE pin = '1111' AND is_active = 1") && q.next());
    QVERIFY(q.exec("SELECT value FROM config WHERE key = 'terminal'") && q.next());
    const TermianlConfig terminal(QJsonDocument::fromJson(q.value(0).toByteArray()).object());
    QVERIFY(terminal.is_packaged);
    QVERIFY(terminal.is_given);
    for (const char *table : {"menu", "menu_category", "department", "order_status", "hall", "table", "payment_type"}) {
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(table)) && q.next());
        QVERIFY2(q.value(0).toInt() > 0, table);
    }
    QVERIFY(q.exec("SELECT uuid FROM shift WHERE type = 'general' AND closed_at IS NULL") && q.next());
    const QString shift = q.value(0).toString();

    // What the order screen lists from it: paid orders of the open shift with items in work.
    QVERIFY(q.exec(QStringLiteral(
        "SELECT o.status, SUM(ri.status = 'pending'), SUM(ri.status = 'preparing'), SUM(ri.status = 'ready'), "
        "COUNT(ri.uuid) FROM `order` o JOIN receipt r ON r.order_uuid = o.uuid "
        "JOIN receipt_item ri ON ri.receipt_uuid = r.uuid LEFT JOIN menu m ON ri.menu_id = m.id "
        "WHERE ri.in_work = 1 AND ri.deleted_at IS NULL AND r.deleted_at IS NULL AND o.deleted_at IS NULL "
        "AND o.is_paid = 1 AND m.id IS NOT NULL AND o.shift_uuid = '%1' GROUP BY o.uuid").arg(shift)));
    QSet<QString> statuses;
    int pending = 0, preparing = 0, ready = 0, allReady = 0;
    while (q.next()) {
        statuses.insert(q.value(0).toString());
        pending += q.value(1).toInt();
        preparing += q.value(2).toInt();
        ready += q.value(3).toInt();
        allReady += q.value(3).toInt() == q.value(4).toInt();
    }
    QVERIFY(statuses.contains("packaged") && statuses.contains("given") && statuses.contains("created"));
    QVERIFY(pending > 0 && preparing > 0 && ready > 0);
    QVERIFY(allReady >= 2); // some orders can be finished right away
}

void TestCloudSimulator::requiredHeaders_data()
{
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("code");
    QTest::newRow("no X-App") << QList<QByteArray>{"X-Version-Name", "X-Version-Code"} << 1004;
    QTest::newRow("no X-Version-Name") << QList<QByteArray>{"X-App", "X-Version-Code"} << 1005;
    QTest::newRow("no X-Version-Code") << QList<QByteArray>{"X-App", "X-Version-Name"} << 1006;
}

void TestCloudSimulator::requiredHeaders()
{
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, code);
    int cloudCode = 0;
    QCOMPARE(statusOf(*m_cloud, "/terminal/v1/ping", headers, &cloudCode), 400);
    QCOMPARE(cloudCode, code);
}

void TestCloudSimulator::bearerTokenRequired()
{
    int cloudCode = 0;
    const QList<QByteArray> identity{"X-App", "X-Version-Name", "X-Version-Code"};
    QCOMPARE(statusOf(*m_cloud, "/terminal/v1/sync-off", identity, &cloudCode), 401);
    QCOMPARE(statusOf(*m_cloud, "/terminal/v1/sync-off", identity + QList<QByteArray>{"Authorization"}, &cloudCode), 401);
    QCOMPARE(statusOf(*m_cloud, "/terminal/v1/ping", identity, &cloudCode), 200);
}

void TestCloudSimulator::registrationStates()
{
    auto api = clientFor(m_cloud->host());
    m_cloud->settings({{"approve_registrations", false}});
    QVERIFY(outcomeOf(api->requestRegistration("cafe12", "t1")).ok);
    QCOMPARE(outcomeOf(api->requestRegistration("cafe12", "t1")).cloudCode, 1002);
    QCOMPARE(outcomeOf(api->requestToken("cafe12", "t1")).httpStatus, 403);
    QCOMPARE(outcomeOf(api->requestRegistration("cafe12", "")).cloudCode, 1001);
    m_cloud->settings({{"approve_registrations", true}});
    QVERIFY(outcomeOf(api->requestRegistration("cafe12", "t2")).ok);
    QCOMPARE(outcomeOf(api->requestRegistration("cafe12", "t2")).cloudCode, 1003);
    QVERIFY(outcomeOf(api->requestToken("cafe12", "t2")).ok);
    // Another point's token does not open this one.
    QVERIFY(outcomeOf(api->requestSyncOff()).ok);
    QVERIFY(outcomeOf(api->requestToken("demo", "t2")).ok);
}

// A second restaurant: the demonstration rows under its own point id and name, open to the
// terminals it was given and to no other until that one registers.
void TestCloudSimulator::anotherPointKnowsOnlyItsTerminals()
{
    QCOMPARE(m_cloud->control("POST", "/__control/points", {{"domain", "demo"}})["status"].toInt(), 400);
    QCOMPARE(m_cloud->control("POST", "/__control/points", {{"domain", "a.b"}})["status"].toInt(), 400);
    m_cloud->control("POST", "/__control/points",
                     {{"domain", "cafe2"}, {"point_id", 2}, {"name", "Второе"}, {"terminals", QJsonArray{"t1"}}});
    auto api = clientFor(m_cloud->host());
    QCOMPARE(outcomeOf(api->requestToken("cafe2", "t2")).httpStatus, 403);
    QVERIFY(outcomeOf(api->requestToken("cafe2", "t1")).ok);
    const Outcome sync = outcomeOf(api->requestSyncDB({}, -30, {"config", "order"}));
    QVERIFY2(sync.ok, qPrintable(sync.message));
    const QJsonArray config = sync.value["tables"]["config"].toArray();
    QJsonObject point;
    for (const QJsonValue &row : config) {
        if (row["key"].toString() == QLatin1String("point"))
            point = QJsonDocument::fromJson(row["value"].toString().toUtf8()).object();
    }
    QCOMPARE(point["id"].toInt(), 2);
    QCOMPARE(point["name"].toString(), QStringLiteral("Второе"));
    QCOMPARE(sync.value["tables"]["order"].toArray().size(), m_cloud->rows("demo", "order").size());
    // The demonstration point is as it was.
    for (const QJsonValue &row : m_cloud->rows("demo", "config")) {
        if (row["key"].toString() == QLatin1String("point"))
            QCOMPARE(QJsonDocument::fromJson(row["value"].toString().toUtf8()).object()["id"].toInt(), 1);
    }
}

void TestCloudSimulator::uploadedRowsGoToTheOtherTerminals()
{
    auto first = clientFor(m_cloud->host());
    auto second = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(first->requestToken("demo", "terminal-a")).ok);
    QVERIFY(outcomeOf(second->requestToken("demo", "terminal-b")).ok);
    const Outcome before = outcomeOf(second->requestSyncDB({}, -30, {"order"}));
    QVERIFY(before.ok);
    const qint64 since = before.value["timestamp"].toInteger() - 1;

    const QJsonArray upload{QJsonObject{{"table", "order"}, {"fields", QJsonObject{{"uuid", "new-order"}, {"number", "77"},
                                                                                   {"updated_at", 5}, {"updated_by", 2}}}}};
    const Outcome own = outcomeOf(first->requestSyncDB(upload, since, {"order"}));
    QVERIFY(own.ok);
    QVERIFY(!QJsonDocument(own.value["tables"].toObject()).toJson().contains("new-order"));
    const Outcome other = outcomeOf(second->requestSyncDB({}, since, {"order", "menu"}));
    QVERIFY(other.ok);
    const QJsonArray orders = other.value["tables"]["order"].toArray();
    QCOMPARE(orders.size(), 1);
    QCOMPARE(orders[0]["number"].toString(), QStringLiteral("77"));
    QVERIFY(!other.value["tables"].toObject().contains("menu")); // unchanged since
    QCOMPARE(m_cloud->rows("demo", "order").size(), 7);

    // The writer gets its own row back only when it asks from the beginning, holding nothing.
    for (const qint64 after : {since, qint64(0), qint64(-30)}) {
        const Outcome download = outcomeOf(first->requestSyncDB({}, after, {"order"}));
        QVERIFY(download.ok);
        const QJsonArray rows = download.value["tables"]["order"].toArray();
        const bool back = std::any_of(rows.begin(), rows.end(), [](const QJsonValue &row) { return row["uuid"] == "new-order"; });
        QCOMPARE(back, after <= 0);
        if (after <= 0)
            QCOMPARE(rows.size(), 7);
    }
}

// A request naming only some of the tables the terminal's exchanges name asks back: it gets
// every row of them changed since, its own last writes too, which its exchanges never get.
void TestCloudSimulator::anAskingBackGetsItsOwnRowsToo()
{
    auto api = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(api->requestToken("demo", "terminal-a")).ok);
    const QStringList exchange{"menu", "order", "receipt"};
    const Outcome before = outcomeOf(api->requestSyncDB({}, -30, exchange));
    QVERIFY(before.ok);
    const qint64 since = before.value["timestamp"].toInteger() - 1;
    const QJsonArray upload{QJsonObject{{"table", "order"}, {"fields", QJsonObject{{"uuid", "own-order"}, {"number", "78"},
                                                                                   {"updated_at", 5}, {"updated_by", 2}}}}};
    QVERIFY(outcomeOf(api->requestSyncDB(upload, since, exchange)).ok);

    const auto orders = [since](VTAPI *client, const QStringList &tables) {
        const Outcome answer = outcomeOf(client->requestSyncDB({}, since, tables));
        QStringList uuids;
        for (const QJsonValue &row : answer.value["tables"]["order"].toArray())
            uuids.append(row["uuid"].toString());
        return answer.ok ? uuids : QStringList{"failed"};
    };
    QCOMPARE(orders(api.get(), exchange), QStringList());
    QCOMPARE(orders(api.get(), {"order"}), QStringList{"own-order"});
    QCOMPARE(orders(api.get(), {"order", "receipt"}), QStringList{"own-order"});
    QCOMPARE(orders(api.get(), exchange), QStringList());
    // Another terminal gets it as any change.
    auto other = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(other->requestToken("demo", "terminal-b")).ok);
    QCOMPARE(orders(other.get(), exchange), QStringList{"own-order"});
    QCOMPARE(orders(other.get(), {"order"}), QStringList{"own-order"});
}

// Rows go back as rows of the cloud's tables: every column, null where the cloud has no value,
// and no key the table lacks; a table without seeded rows has every key its rows were given.
void TestCloudSimulator::downloadedRowsAreTableRows()
{
    auto first = clientFor(m_cloud->host());
    auto second = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(first->requestToken("demo", "terminal-a")).ok);
    QVERIFY(outcomeOf(second->requestToken("demo", "terminal-b")).ok);
    const Outcome before = outcomeOf(second->requestSyncDB({}, -30, {"order"}));
    QVERIFY(before.ok);
    const qint64 since = before.value["timestamp"].toInteger() - 1;
    const QJsonArray upload{
        QJsonObject{{"table", "order"},
                    {"fields", QJsonObject{{"uuid", "o-hollow"}, {"status", "packaged"}, {"discount_base_sum", 5},
                                           {"created_at", 5}, {"updated_at", 6}}}},
        QJsonObject{{"table", "client"}, {"fields", QJsonObject{{"uuid", "c-1"}, {"firstname", "Анна"}, {"updated_at", 6}}}},
        QJsonObject{{"table", "client"}, {"fields", QJsonObject{{"uuid", "c-2"}, {"phone_number", "+7"}, {"updated_at", 6}}}}};
    QVERIFY(outcomeOf(first->requestSyncDB(upload, since, {"order", "client"})).ok);

    const QJsonObject demoOrder = m_cloud->rows("demo", "order").first().toObject();
    for (const bool tableRows : {true, false}) {
        m_cloud->settings({{"table_rows", tableRows}});
        const Outcome other = outcomeOf(second->requestSyncDB({}, since, {"order", "client"}));
        QVERIFY(other.ok);
        const QJsonObject order = other.value["tables"]["order"][0].toObject();
        const QJsonObject client = other.value["tables"]["client"][1].toObject();
        if (tableRows) {
            // Beside the columns, the version and the changes the cloud keeps of the record.
            QStringList columns = demoOrder.keys();
            columns.append(QLatin1String(RecordRule::kChangesKey));
            columns.append(QLatin1String(RecordHistory::kSecondsKey));
            columns.sort();
            QCOMPARE(order.keys(), columns);
            QVERIFY(order.value("number").isNull());
            QCOMPARE(order.value("status").toString(), QStringLiteral("packaged"));
            QCOMPARE(client.keys(), (QStringList{"firstname", "phone_number", "updated_at", "updated_changes",
                                                 "updated_seconds", "uuid"}));
            QVERIFY(client.value("firstname").isNull());
        } else {
            QCOMPARE(order.keys(), (QStringList{"created_at", "discount_base_sum", "status", "updated_at", "updated_changes",
                                                "updated_seconds", "uuid"}));
            QVERIFY(!client.contains("firstname"));
        }
    }
}

void TestCloudSimulator::uploadMeetsTheStoredRowByTime_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QJsonObject>("stored");   // uploaded first by terminal-b
    QTest::addColumn<QJsonObject>("upload");   // then by terminal-a
    QTest::addColumn<bool>("seen");            // terminal-a had downloaded the stored row
    QTest::addColumn<QJsonObject>("expected"); // values the cloud then holds (null: none)
    QTest::addColumn<bool>("echoed");          // terminal-a gets the stored row in that reply
    QTest::addColumn<bool>("toOthers");        // terminal-b gets it as a change

    const QJsonObject given{{"uuid", "o-1"}, {"status", "given"}, {"updated_at", 132}};
    QTest::newRow("older row kept out")
        << "order" << given << QJsonObject{{"uuid", "o-1"}, {"status", "packaged"}, {"updated_at", 128}} << true
        << QJsonObject{{"status", "given"}, {"updated_at", 132}} << true << false;
    // Of two changes of one second the one further on stands, whichever came first.
    // A change of an earlier second sets the keys no later change set, and comes back.
    QTest::newRow("older row of another key")
        << "order" << QJsonObject{{"uuid", "o-1"}, {"status", "given"}, {"comment", "дверь"}, {"updated_at", 132}}
        << QJsonObject{{"uuid", "o-1"}, {"status", "packaged"}, {"comment", "у окна"}, {"number_guests", 3},
                       {"updated_at", 128}}
        << true << QJsonObject{{"status", "given"}, {"comment", "дверь"}, {"number_guests", 3}, {"updated_at", 132}}
        << true << true;
    // Two terminals' changes of one second, neither made on the other.
    QTest::newRow("same time: the stored change further on")
        << "order" << versioned(given, "terminal-b")
        << versioned({{"uuid", "o-1"}, {"status", "packaged"}, {"updated_at", 132}}, "terminal-a") << true
        << QJsonObject{{"status", "given"}, {"updated_at", 132}} << true << false;
    QTest::newRow("same time: the upload further on")
        << "order" << versioned({{"uuid", "o-1"}, {"status", "packaged"}, {"updated_at", 132}}, "terminal-b")
        << versioned(given, "terminal-a") << true << QJsonObject{{"status", "given"}, {"updated_at", 132}} << true << true;
    // A row without its version is its terminal's change made on the record the cloud holds.
    QTest::newRow("same time without versions: the upload made on the stored change")
        << "order" << given << QJsonObject{{"uuid", "o-1"}, {"status", "packaged"}, {"updated_at", 132}} << true
        << QJsonObject{{"status", "packaged"}, {"updated_at", 132}} << true << true;
    QTest::newRow("newer row")
        << "order" << given << QJsonObject{{"uuid", "o-1"}, {"status", "archived"}, {"updated_at", 140}} << true
        << QJsonObject{{"status", "archived"}, {"updated_at", 140}} << false << true;
    // The uploader's change carries the comment only: the status it has not seen comes back.
    QTest::newRow("newer row over a change not downloaded yet")
        << "order" << given << QJsonObject{{"uuid", "o-1"}, {"comment", "у окна"}, {"updated_at", 140}} << false
        << QJsonObject{{"status", "given"}, {"comment", "у окна"}, {"updated_at", 140}} << true << true;
    // The newer change of another terminal came first and carried only the status; the older
    // row's author did not make the change kept.
    QTest::newRow("older row fills what was never stored")
        << "order" << given
        << QJsonObject{{"uuid", "o-1"}, {"status", "created"}, {"number", "12"}, {"updated_at", 100}, {"updated_by", 3}}
        << true << QJsonObject{{"status", "given"}, {"number", "12"}, {"updated_at", 132}, {"updated_by", QJsonValue::Null}}
        << true << true;

    // What a created record holds for good is not emptied by a later null; the rest of the row lands.
    QTest::newRow("newer nulls keep what a record holds for good")
        << "order"
        << QJsonObject{{"uuid", "o-1"}, {"id", 7}, {"number", "12"}, {"created_by", 3}, {"comment", "у окна"}, {"updated_at", 132}}
        << QJsonObject{{"uuid", "o-1"}, {"id", QJsonValue::Null}, {"number", QJsonValue::Null}, {"created_by", QJsonValue::Null},
                       {"comment", QJsonValue::Null}, {"updated_at", 140}}
        << true << QJsonObject{{"id", 7}, {"number", "12"}, {"created_by", 3}, {"comment", QJsonValue::Null}, {"updated_at", 140}}
        << false << true;

    // A kitchen record first stored from a ready step whose terminal did not know who started the
    // line (0 names no one): the starting terminal's older row still gives it its creator, and a
    // later 0 does not take it back.
    const QJsonObject readyOnly{{"uuid", "st-1"}, {"receipt_item_uuid", "i-1"}, {"ready_at", 300}, {"created_by", 0},
                                {"created_at", 250}, {"updated_at", 300}};
    QTest::newRow("older row names who created the record")
        << "receipt_item_status_at" << readyOnly
        << QJsonObject{{"uuid", "st-1"}, {"receipt_item_uuid", "i-1"}, {"preparing_at", 250}, {"created_by", 2},
                       {"created_at", 250}, {"updated_at", 250}}
        << true << QJsonObject{{"created_by", 2}, {"preparing_at", 250}, {"ready_at", 300}, {"updated_at", 300}} << true
        << true;
    QTest::newRow("newer row naming no one keeps who created the record")
        << "receipt_item_status_at" << QJsonObject{{"uuid", "st-1"}, {"created_by", 2}, {"updated_at", 250}}
        << QJsonObject{{"uuid", "st-1"}, {"ready_at", 300}, {"created_by", 0}, {"updated_at", 300}} << true
        << QJsonObject{{"created_by", 2}, {"ready_at", 300}, {"updated_at", 300}} << false << true;

    const QJsonObject booking{{"uuid", "b-1"}, {"comment", "new"}, {"updated_at", "2024-05-01T10:00:05.000+00:00"}};
    QTest::newRow("text times compared as instants")
        << "table_booking" << booking
        << QJsonObject{{"uuid", "b-1"}, {"comment", "old"}, {"updated_at", "2024-05-01T12:00:04.000+03:00"}} << true
        << QJsonObject{{"comment", "new"}} << true << false;
    // Of the stored change's second: made on it; the time keeps the stored row's text.
    QTest::newRow("text time of the same second, later by milliseconds")
        << "table_booking" << booking
        << QJsonObject{{"uuid", "b-1"}, {"comment", "newer"}, {"updated_at", "2024-05-01T10:00:05.250Z"}} << true
        << QJsonObject{{"comment", "newer"}, {"updated_at", "2024-05-01T10:00:05.000+00:00"}} << true << true;
    QTest::newRow("text time of a later second")
        << "table_booking" << booking
        << QJsonObject{{"uuid", "b-1"}, {"comment", "newer"}, {"updated_at", "2024-05-01T10:00:06.250Z"}} << true
        << QJsonObject{{"comment", "newer"}, {"updated_at", "2024-05-01T10:00:06.250Z"}} << false << true;

    // A close made on a terminal whose clock is behind still lands.
    QTest::newRow("shift whatever its time")
        << "shift" << QJsonObject{{"uuid", "s-1"}, {"closed_at", QJsonValue::Null}, {"updated_at", 500}}
        << QJsonObject{{"uuid", "s-1"}, {"closed_at", 450}, {"updated_at", 450}} << true
        << QJsonObject{{"closed_at", 450}, {"updated_at", 450}} << false << true;
}

void TestCloudSimulator::uploadMeetsTheStoredRowByTime()
{
    QFETCH(QString, table);
    QFETCH(QJsonObject, stored);
    QFETCH(QJsonObject, upload);
    QFETCH(bool, seen);
    QFETCH(QJsonObject, expected);
    QFETCH(bool, echoed);
    QFETCH(bool, toOthers);
    auto first = clientFor(m_cloud->host());
    auto second = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(first->requestToken("demo", "terminal-b")).ok);
    QVERIFY(outcomeOf(second->requestToken("demo", "terminal-a")).ok);

    const Outcome seeded = outcomeOf(first->requestSyncDB({QJsonObject{{"table", table}, {"fields", stored}}}, 0, {table}));
    QVERIFY(seeded.ok);
    const qint64 at = seeded.value["timestamp"].toInteger();
    // Asked from the seed on, nothing else changed since comes; asked from before it, the
    // seeded row is due as a change.
    const Outcome own = outcomeOf(
        second->requestSyncDB({QJsonObject{{"table", table}, {"fields", upload}}}, seen ? at : at - 1, {table}));
    QVERIFY(own.ok);
    QCOMPARE(own.value["tables"][table].toArray().size(), echoed ? 1 : 0);
    const Outcome other = outcomeOf(first->requestSyncDB({}, at - 1, {table}));
    QVERIFY(other.ok);
    QCOMPARE(other.value["tables"][table].toArray().size(), toOthers ? 1 : 0);

    QJsonObject row;
    for (const QJsonValue &value : m_cloud->rows("demo", table)) {
        if (value["uuid"] == stored["uuid"])
            row = value.toObject();
    }
    QJsonObject held;
    for (const QString &key : expected.keys())
        held.insert(key, row.contains(key) ? row[key] : QJsonValue(QJsonValue::Null));
    const auto text = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    QCOMPARE(text(held), text(expected));
    if (echoed) {
        // The stored row, as a row of its table: the columns it has no value in are null; the
        // changes kept of it come beside them.
        QJsonObject back = own.value["tables"][table][0].toObject();
        QVERIFY(back.value(QLatin1String(RecordHistory::kSecondsKey)).isArray());
        back.remove(QLatin1String(RecordHistory::kSecondsKey));
        for (const QString &key : back.keys()) {
            if (back.value(key).isNull() && !row.contains(key))
                back.remove(key);
        }
        QCOMPARE(text(back), text(row));
    }
}

void TestCloudSimulator::sameSecondChangesSettleAsTheTerminalsDo_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QJsonObject>("created");  // the record as the cloud first holds it
    QTest::addColumn<QJsonObject>("a");        // two changes of one second, from two terminals
    QTest::addColumn<QJsonObject>("b");
    QTest::addColumn<QJsonObject>("expected"); // values the cloud ends on, in both arrival orders

    const QJsonObject order{{"number", "107"},   {"shift_uuid", "s-1"},  {"status", "produced"}, {"is_closed", 0},
                            {"comment", "дверь"}, {"number_guests", 4}, {"closed_at", QJsonValue::Null},
                            {"created_at", 90},   {"updated_at", 100}};
    const auto with = [](QJsonObject o, const QJsonObject &fields) {
        for (auto it = fields.begin(); it != fields.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    const QJsonObject handOut{{"status", "given"}, {"is_closed", 1}, {"closed_at", 200}, {"updated_at", 200}};
    const QJsonObject pack{{"status", "packaged"}, {"updated_at", 200}};
    QTest::newRow("handed out over packed, sparse rows")
        << "order" << order << handOut << pack
        << QJsonObject{{"status", "given"}, {"is_closed", 1}, {"closed_at", 200}, {"comment", "дверь"}};
    // Each terminal sends its whole record: the hand-out stands whole, its comment and guests too.
    QTest::newRow("handed out over packed, whole rows")
        << "order" << order << with(order, with(handOut, {{"comment", "Z"}, {"number_guests", 2}}))
        << with(order, with(pack, {{"comment", "A"}, {"number_guests", 10}}))
        << QJsonObject{{"status", "given"}, {"closed_at", 200}, {"comment", "Z"}, {"number_guests", 2}};
    // The same step: the greater value at the first field that differs, the other change not at all.
    QTest::newRow("same step, the values decide")
        << "order" << order << QJsonObject{{"comment", "A"}, {"number_guests", 9}, {"updated_at", 200}}
        << QJsonObject{{"comment", "B"}, {"number_guests", 1}, {"updated_at", 200}}
        << QJsonObject{{"comment", "B"}, {"number_guests", 1}};
    QTest::newRow("a value over none")
        << "order" << order << QJsonObject{{"client_uuid", "c-1"}, {"updated_at", 200}}
        << QJsonObject{{"client_uuid", QJsonValue::Null}, {"number_guests", 3}, {"updated_at", 200}}
        << QJsonObject{{"client_uuid", "c-1"}, {"number_guests", 4}};
    // A null never empties what a created record keeps, even from the change that stands.
    QTest::newRow("the standing change keeps the number")
        << "order" << order << QJsonObject{{"status", "given"}, {"number", QJsonValue::Null}, {"updated_at", 200}}
        << pack << QJsonObject{{"status", "given"}, {"number", "107"}};
    const QJsonObject line{{"receipt_uuid", "r-1"}, {"status", "pending"}, {"created_at", 90}, {"updated_at", 100}};
    QTest::newRow("a line ready over one started")
        << "receipt_item" << line << QJsonObject{{"status", "ready"}, {"updated_at", 200}}
        << QJsonObject{{"status", "preparing"}, {"updated_at", 200}} << QJsonObject{{"status", "ready"}};
}

// Two changes of one record made in the same second reach the cloud in either order: it keeps one
// of them whole, the one the terminals' rule puts first, whichever arrived last.
void TestCloudSimulator::sameSecondChangesSettleAsTheTerminalsDo()
{
    QFETCH(QString, table);
    QFETCH(QJsonObject, created);
    QFETCH(QJsonObject, a);
    QFETCH(QJsonObject, b);
    QFETCH(QJsonObject, expected);
    auto creator = clientFor(m_cloud->host());
    auto first = clientFor(m_cloud->host());
    auto second = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(creator->requestToken("demo", "terminal-c")).ok);
    QVERIFY(outcomeOf(first->requestToken("demo", "terminal-a")).ok);
    QVERIFY(outcomeOf(second->requestToken("demo", "terminal-b")).ok);
    // The two changes each as its terminal journals it, the first of its second there.
    const auto upload = [&table](VTAPI *api, const QString &uuid, QJsonObject fields, const char *terminal = nullptr) {
        fields.insert("uuid", uuid);
        if (terminal)
            fields = versioned(fields, terminal);
        return outcomeOf(api->requestSyncDB({QJsonObject{{"table", table}, {"fields", fields}}}, 1, {table})).ok;
    };
    const auto stored = [this, &table](const QString &uuid) {
        for (const QJsonValue &value : m_cloud->rows("demo", table)) {
            if (value["uuid"] == uuid) {
                QJsonObject row = value.toObject();
                row.remove("uuid");
                row.remove("updated_by");
                // Each record's versions are named by what they hold, its uuid too.
                row.remove(QLatin1String(RecordRule::kChangesKey));
                return row;
            }
        }
        return QJsonObject();
    };
    QVERIFY(upload(creator.get(), "ab", created));
    QVERIFY(upload(first.get(), "ab", a, "terminal-a"));
    QVERIFY(upload(second.get(), "ab", b, "terminal-b"));
    QVERIFY(upload(creator.get(), "ba", created));
    QVERIFY(upload(second.get(), "ba", b, "terminal-b"));
    QVERIFY(upload(first.get(), "ba", a, "terminal-a"));

    const QJsonObject ab = stored("ab");
    const QJsonObject ba = stored("ba");
    const auto text = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    QCOMPARE(text(ab), text(ba));
    QJsonObject held;
    for (const QString &key : expected.keys())
        held.insert(key, ab.value(key));
    QCOMPARE(text(held), text(expected));
}

void TestCloudSimulator::oneTerminalsChangesOfOneSecondEndOnTheLast_data()
{
    QTest::addColumn<bool>("versions"); // the cloud keeps versions
    QTest::addColumn<bool>("carried");  // the rows carry theirs
    QTest::newRow("rows with versions") << true << true;
    QTest::newRow("rows without versions") << true << false;
    QTest::newRow("cloud without versions") << false << true;
}

// A waiter's two quick edits of one order in one second, the later's value sorting below the
// earlier's: the cloud ends on the later, as the terminal that made them does.
void TestCloudSimulator::oneTerminalsChangesOfOneSecondEndOnTheLast()
{
    QFETCH(bool, versions);
    QFETCH(bool, carried);
    m_cloud->settings({{"versions", versions}});
    auto waiter = clientFor(m_cloud->host());
    auto other = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(waiter->requestToken("demo", "terminal-a")).ok);
    QVERIFY(outcomeOf(other->requestToken("demo", "terminal-b")).ok);
    const QJsonObject seeded = m_cloud->rows("demo", "order").first().toObject();
    const QString uuid = seeded["uuid"].toString();
    const auto edit = [&](const char *comment, qint64 count) {
        QJsonObject row = seeded;
        row.insert("comment", QString::fromUtf8(comment));
        row.insert("updated_at", seeded["updated_at"].toInteger() + 100);
        if (carried)
            row = versioned(row, "terminal-a", count);
        return outcomeOf(waiter->requestSyncDB({QJsonObject{{"table", "order"}, {"fields", row}}}, 1, {"order"})).ok;
    };
    QVERIFY(edit("Столик 9", 1));
    QVERIFY(edit("Столик 3", 2));
    QCOMPARE(rowOf(m_cloud->rows("demo", "order"), uuid)["comment"].toString(), QStringLiteral("Столик 3"));
    const Outcome download = outcomeOf(other->requestSyncDB({}, -30, {"order"}));
    QVERIFY(download.ok);
    QCOMPARE(rowOf(download.value["tables"]["order"].toArray(), uuid)["comment"].toString(), QStringLiteral("Столик 3"));
    if (versions && carried) {
        // The first edit again, as after a lost answer: the later one holds it.
        QVERIFY(edit("Столик 9", 1));
        QCOMPARE(rowOf(m_cloud->rows("demo", "order"), uuid)["comment"].toString(), QStringLiteral("Столик 3"));
    }
}

void TestCloudSimulator::handedChangesGiveTheCloudsRecord_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QJsonArray>("uploads"); // [{terminal, row}] in the order they reach the cloud

    const auto by = [](const char *terminal, const QJsonObject &row) {
        return QJsonObject{{"terminal", terminal}, {"row", row}};
    };
    const QJsonObject created{{"uuid", "o-laid"},  {"number", "17"},      {"shift_uuid", "s-1"},
                              {"status", "created"}, {"comment", ""},     {"number_guests", 2},
                              {"created_by", 3},   {"created_at", 1700000100}, {"updated_at", 1700000100}};
    // A tie in one second, a later second's change, one made on it without a version, and an
    // older change coming last.
    QTest::newRow("an order's changes over four seconds")
        << "order"
        << QJsonArray{by("terminal-a", versioned(created, "terminal-a")),
                      by("terminal-a", versioned({{"uuid", "o-laid"}, {"number_guests", 3}, {"updated_at", 1700000105}},
                                                 "terminal-a")),
                      by("terminal-b", versioned({{"uuid", "o-laid"}, {"comment", "у окна"}, {"updated_at", 1700000105}},
                                                 "terminal-b")),
                      by("terminal-b", versioned({{"uuid", "o-laid"}, {"status", "packaged"}, {"updated_at", 1700000107}},
                                                 "terminal-b")),
                      by("terminal-c", {{"uuid", "o-laid"}, {"comment", "дверь"}, {"updated_at", 1700000107}}),
                      by("terminal-a", versioned({{"uuid", "o-laid"}, {"comment", "x"}, {"number_guests", 5},
                                                  {"updated_at", 1700000103}},
                                                 "terminal-a"))};
    QTest::newRow("a booking's changes with text times")
        << "table_booking"
        << QJsonArray{by("terminal-a", versioned({{"uuid", "b-laid"}, {"comment", "a"}, {"phone", "+1"},
                                                  {"updated_at", "2024-05-01T10:00:05.250Z"}},
                                                 "terminal-a")),
                      by("terminal-b", versioned({{"uuid", "b-laid"}, {"phone", "+7"},
                                                  {"updated_at", "2024-05-01T10:00:05.900Z"}},
                                                 "terminal-b")),
                      by("terminal-a", {{"uuid", "b-laid"}, {"comment", "b"}, {"updated_at", "2024-05-01T13:00:07+03:00"}})};
}

// The changes a row carries, laid by a terminal that holds nothing of the record, give the
// record the cloud hands out.
void TestCloudSimulator::handedChangesGiveTheCloudsRecord()
{
    QFETCH(QString, table);
    QFETCH(QJsonArray, uploads);
    std::map<QString, std::unique_ptr<VTAPI>> terminals;
    QString uuid;
    for (const QJsonValue &upload : std::as_const(uploads)) {
        const QString terminal = upload["terminal"].toString();
        std::unique_ptr<VTAPI> &api = terminals[terminal];
        if (!api) {
            api = clientFor(m_cloud->host());
            QVERIFY(outcomeOf(api->requestToken("demo", terminal)).ok);
        }
        const QJsonObject row = upload["row"].toObject();
        uuid = row["uuid"].toString();
        QVERIFY(outcomeOf(api->requestSyncDB({QJsonObject{{"table", table}, {"fields", row}}}, 1, {table})).ok);
    }
    auto fresh = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(fresh->requestToken("demo", "terminal-d")).ok);
    const Outcome download = outcomeOf(fresh->requestSyncDB({}, -30, {table}));
    QVERIFY(download.ok);
    const QJsonObject row = rowOf(download.value["tables"][table].toArray(), uuid);
    QVERIFY(row.value(QLatin1String(RecordHistory::kSecondsKey)).isArray());

    const QJsonObject record = laidFrom(table, row);
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() != QLatin1String("updated_at"))
            QVERIFY2(RecordRule::sameValue(*it, row.value(it.key())), qPrintable(it.key() + ": " + text(record)));
    }
    const QJsonValue handedAt = row["updated_at"];
    const qint64 second = handedAt.isString()
        ? QDateTime::fromString(handedAt.toString(), Qt::ISODateWithMs).toSecsSinceEpoch()
        : handedAt.toInteger();
    QCOMPARE(record["updated_at"].toInteger(), second);
}

// The back office edits a record whose time a terminal stamped ahead of the clock: its change
// is made on the record as it stands, so neither that terminal's change sent again nor another's
// of that second takes it back.
void TestCloudSimulator::officeChangeStandsOverARecordAheadOfTheClock()
{
    auto a = clientFor(m_cloud->host());
    auto b = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(a->requestToken("demo", "terminal-a")).ok);
    QVERIFY(outcomeOf(b->requestToken("demo", "terminal-b")).ok);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 ahead = now + 3600;
    const QJsonObject row{{"uuid", "o-ahead"}, {"number", "31"}, {"shift_uuid", "s-1"}, {"status", "created"},
                          {"comment", "a"},    {"created_at", now}, {"updated_at", ahead}};
    const auto upload = [](VTAPI *api, const QJsonObject &fields) {
        return outcomeOf(api->requestSyncDB({QJsonObject{{"table", "order"}, {"fields", fields}}}, 1, {"order"})).ok;
    };
    QVERIFY(upload(a.get(), versioned(row, "terminal-a")));

    QJsonObject office = row;
    office.insert("comment", "Oa");
    office.insert("updated_at", now);
    m_cloud->control("POST", "/__control/rows", {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{office}}});
    const auto stored = [this] { return rowOf(m_cloud->rows("demo", "order"), "o-ahead"); };
    QCOMPARE(stored()["comment"].toString(), QStringLiteral("Oa"));
    QCOMPARE(stored()["updated_at"].toInteger(), ahead);
    QCOMPARE(stored().value(QLatin1String(RecordRule::kChangesKey))["by"].toString(),
             QLatin1String(RecordRule::kCloudPlace));

    QVERIFY(upload(a.get(), versioned(row, "terminal-a")));
    QVERIFY(upload(b.get(), versioned({{"uuid", "o-ahead"}, {"comment", "zz"}, {"updated_at", ahead}}, "terminal-b")));
    QCOMPARE(stored()["comment"].toString(), QStringLiteral("Oa"));
}

void TestCloudSimulator::plainCloudKeepsTheColumnsAlone_data()
{
    QTest::addColumn<bool>("commandLine"); // started with --plain, else the setting
    QTest::newRow("setting") << false;
    QTest::newRow("command line") << true;
}

// Without versions the cloud keeps and hands out its tables' columns alone, and lays rows by
// their time: of the stored one's second or later they set the keys they carry, an older one
// only fills what a record keeps once set.
void TestCloudSimulator::plainCloudKeepsTheColumnsAlone()
{
    QFETCH(bool, commandLine);
    std::unique_ptr<CloudSimulatorProcess> started;
    CloudSimulatorProcess *cloud = m_cloud.get();
    if (commandLine) {
        started = std::make_unique<CloudSimulatorProcess>(QString(), QString(), QStringList{"--plain"});
        QVERIFY(started->isRunning());
        cloud = started.get();
    } else {
        m_cloud->settings({{"versions", false}});
    }
    auto a = clientFor(cloud->host());
    auto b = clientFor(cloud->host());
    QVERIFY(outcomeOf(a->requestToken("demo", "terminal-a")).ok);
    QVERIFY(outcomeOf(b->requestToken("demo", "terminal-b")).ok);
    const auto upload = [](VTAPI *api, const QJsonObject &fields) {
        return outcomeOf(api->requestSyncDB({QJsonObject{{"table", "order"}, {"fields", fields}}}, 1, {"order"})).ok;
    };

    const QJsonObject seeded = cloud->rows("demo", "order").first().toObject();
    QJsonObject edit = versioned(seeded, "terminal-a");
    edit.insert("comment", "у окна");
    edit.insert("updated_at", seeded["updated_at"].toInteger() + 100);
    edit.insert(QLatin1String(RecordHistory::kSecondsKey),
                QJsonArray{QJsonObject{{"t", edit["updated_at"]}, {"c", QJsonArray{}}}});
    QJsonObject created = edit;
    created.insert("uuid", "o-plain");
    created.insert("number", "41");
    QVERIFY(upload(a.get(), edit));
    QVERIFY(upload(a.get(), created));
    const Outcome download = outcomeOf(b->requestSyncDB({}, -30, {"order"}));
    QVERIFY(download.ok);
    const QJsonArray orders = download.value["tables"]["order"].toArray();
    QCOMPARE(orders.size(), 7);
    for (const QJsonValue &order : orders)
        QCOMPARE(order.toObject().keys(), seeded.keys());
    QCOMPARE(rowOf(orders, "o-plain")["comment"].toString(), QStringLiteral("у окна"));
    for (const QJsonValue &order : cloud->rows("demo", "order")) {
        QVERIFY(!order.toObject().contains(QLatin1String(RecordRule::kChangesKey)));
        QVERIFY(!order.toObject().contains(QLatin1String(RecordHistory::kSecondsKey)));
    }

    QVERIFY(upload(a.get(), versioned({{"uuid", "o-late"}, {"status", "packaged"}, {"updated_at", 200}}, "terminal-a")));
    QVERIFY(upload(b.get(), {{"uuid", "o-late"}, {"status", "created"}, {"number", "12"}, {"comment", "x"},
                             {"updated_at", 100}}));
    QVERIFY(upload(b.get(), {{"uuid", "o-late"}, {"status", "given"}, {"number", QJsonValue::Null}, {"updated_at", 200}}));
    const QJsonObject late = rowOf(cloud->rows("demo", "order"), "o-late");
    QCOMPARE(late["status"].toString(), QStringLiteral("given"));
    QCOMPARE(late["number"].toString(), QStringLiteral("12"));
    QVERIFY(!late.contains("comment"));
}

void TestCloudSimulator::demoOrderComesAsFromAnotherTerminal()
{
    auto api = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(api->requestToken("demo", "terminal-a")).ok);
    const Outcome before = outcomeOf(api->requestSyncDB({}, -30));
    QVERIFY(before.ok);
    const qint64 since = before.value["timestamp"].toInteger() - 1;

    // Ids off the menu, or none, add nothing.
    for (const QJsonObject &bad : {QJsonObject{{"menu_ids", QJsonArray{5, 99}}}, QJsonObject{{"menu_ids", QJsonArray{}}},
                                   QJsonObject{{"menu_ids", QJsonArray{"5"}}}, QJsonObject{}})
        QCOMPARE(m_cloud->control("POST", "/__control/demo-order", bad)["status"].toInt(), 400);
    QCOMPARE(m_cloud->rows("demo", "order").size(), 6);

    const QJsonObject first = m_cloud->control("POST", "/__control/demo-order", {{"menu_ids", QJsonArray{5, 6}}});
    const QJsonObject second = m_cloud->control("POST", "/__control/demo-order", {{"menu_ids", QJsonArray{1}}});
    QCOMPARE(first["number"].toString(), QStringLiteral("107"));
    QCOMPARE(second["number"].toString(), QStringLiteral("108"));

    // The terminal gets both as changes since its last exchange, and they fit the local schema.
    const Outcome after = outcomeOf(api->requestSyncDB({}, since));
    QVERIFY(after.ok);
    const QJsonObject tables = after.value["tables"].toObject();
    QCOMPARE(tables["order"].toArray().size(), 2);
    QCOMPARE(tables["receipt"].toArray().size(), 2);
    QCOMPARE(tables["receipt_item"].toArray().size(), 3);
    QVERIFY(!tables.contains("menu"));
    TempDatabase db;
    QVERIFY(CumulativeMigration().up(db.db()));
    const QString failure = insertTables(db.db(), tables);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QSqlQuery q(db.db());
    QVERIFY(q.exec(QStringLiteral("SELECT o.number, o.status, o.is_paid, r.total_amount, COUNT(ri.uuid), "
                                  "SUM(ri.status = 'pending' AND ri.in_work = 1) FROM `order` o "
                                  "JOIN receipt r ON r.order_uuid = o.uuid JOIN receipt_item ri ON ri.receipt_uuid = r.uuid "
                                  "WHERE o.uuid = '%1' GROUP BY o.uuid").arg(first["uuid"].toString())));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("107"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("created"));
    QCOMPARE(q.value(2).toInt(), 1);
    QCOMPARE(q.value(3).toInt(), 42000 + 19000);
    QCOMPARE(q.value(4).toInt(), 2);
    QCOMPARE(q.value(5).toInt(), 2);
}

void TestCloudSimulator::restDocumentsByIdOrUuid_data()
{
    QTest::addColumn<QString>("collection");
    QTest::newRow("orders") << "/orders";
    QTest::newRow("write-offs") << "/warehouse/writeoffs";
    QTest::newRow("invoices") << "/warehouse/invoices";
    QTest::newRow("inventories") << "/warehouse/inventories";
}

void TestCloudSimulator::restDocumentsByIdOrUuid()
{
    QFETCH(QString, collection);
    auto api = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(api->requestToken("shop", "t")).ok == false); // not registered there
    QVERIFY(outcomeOf(api->requestRegistration("shop", "t")).ok);
    QVERIFY(outcomeOf(api->requestToken("shop", "t")).ok);

    QVERIFY(outcomeOf(api->requestCreate({{"uuid", "doc/1"}, {"comment", "a"}}, collection)).ok);
    const Outcome list = outcomeOf(api->requestGet(collection + "?is_deleted=false"));
    QCOMPARE(list.value["items"].toArray().size(), 1);
    const int id = list.value["items"][0]["id"].toInt();
    QVERIFY(id > 0);
    // A create sent again is answered with the document its uuid names; nothing new is stored.
    const Outcome again = outcomeOf(api->requestCreate({{"uuid", "doc/1"}, {"comment", "again"}}, collection));
    QCOMPARE(again.value["id"].toInt(), id);
    QCOMPARE(again.value["comment"].toString(), QStringLiteral("a"));
    QCOMPARE(outcomeOf(api->requestGet(collection + "?is_deleted=false")).value["items"].toArray().size(), 1);
    QVERIFY(outcomeOf(api->requestPatch({{"comment", "b"}}, VTAPI::resourcePath(collection, "doc/1"))).ok);
    QCOMPARE(outcomeOf(api->requestGet(VTAPI::resourcePath(collection, QString::number(id)))).value["comment"].toString(),
             QStringLiteral("b"));
    QVERIFY(outcomeOf(api->requestDelete(VTAPI::resourcePath(collection, QString::number(id)))).ok);
    QCOMPARE(outcomeOf(api->requestGet(collection + "?is_deleted=false")).value["items"].toArray().size(), 0);
    QCOMPARE(outcomeOf(api->requestGet(VTAPI::resourcePath(collection, "missing"))).httpStatus, 404);
}

QTEST_GUILESS_MAIN(TestCloudSimulator)
#include "tst_cloudsimulator.moc"

// The cloud's download over a terminal's records, with a real point.db per test and the cloud
// simulator on loopback: which row stands, hollow records, refused rows and the kitchen times.

#include "backsyncfixture.h"

class TestCloudDownload : public BackSyncTest
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { startCloud(); }
    void init() { beginCase(); }
    void cleanup() { endCase(); }

    void upsertKeepsTheNewerRow_data();
    void upsertKeepsTheNewerRow();
    void hollowOrderIsCompletedByTheCloudsOlderRow_data();
    void hollowOrderIsCompletedByTheCloudsOlderRow();
    void operatorsChangeOfACompletedHollowOrderStands();
    void hollowOrderTheCloudHoldsHollowWaitsForItsCreation_data();
    void hollowOrderTheCloudHoldsHollowWaitsForItsCreation();
    void cloudRowKeepsTheColumnsItLacks_data();
    void cloudRowKeepsTheColumnsItLacks();
    void recordsTheCloudCompletesAreForgotten();
    void refusedRowsAreSkipped_data();
    void refusedRowsAreSkipped();
    void refusedHollowRowLeavesNothingRemembered();
    void terminalsOwnConfigRowsStay();
    void malformedRepliesAreRejected_data();
    void malformedRepliesAreRejected();
    void kitchenTimesAreAskedBackOnce_data();
    void kitchenTimesAreAskedBackOnce();
    void failedAskBackIsAskedAgain_data();
    void failedAskBackIsAskedAgain();
    void readyAfterAnUpdateCompletesTheRecordOfTheStart();
};

void TestCloudDownload::upsertKeepsTheNewerRow_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("incomingUpdatedAt");
    QTest::addColumn<QString>("expected");
    QTest::newRow("order older") << "order" << 99 << "local";
    // The cloud's row settles a tie it hands back, whatever its values.
    QTest::newRow("order equal") << "order" << 100 << "cloud";
    QTest::newRow("order newer") << "order" << 101 << "cloud";
    QTest::newRow("receipt_item older") << "receipt_item" << 99 << "local";
    QTest::newRow("receipt_item newer") << "receipt_item" << 101 << "cloud";
    QTest::newRow("menu older replaces") << "menu" << 99 << "cloud";
}

void TestCloudDownload::upsertKeepsTheNewerRow()
{
    QFETCH(QString, table);
    QFETCH(int, incomingUpdatedAt);
    QFETCH(QString, expected);
    auto t = terminal();
    QVERIFY(t);
    const QString column = table == "menu" ? "name" : "comment";
    QJsonObject base{{"id", 1}, {"uuid", "u-1"}, {"updated_at", 100}, {column, "local"}};
    if (table == "order")
        base.insert("shift_uuid", "s");
    if (table == "receipt_item")
        base.insert("receipt_uuid", "r");
    if (table == "menu") {
        for (const char *key : {"price", "is_bulk", "is_active", "is_free_price", "sort_position", "created_at"})
            base.insert(key, 0);
    }
    QJsonObject incoming = base;
    incoming.insert("updated_at", incomingUpdatedAt);
    incoming.insert(column, "cloud");
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{base}}}}}, 1);
    QVERIFY(t->exchange());
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{incoming}}}}}, 1);
    QVERIFY(t->exchange());
    const QString quoted = "`" + table + "`";
    QCOMPARE(count(quoted), 1);
    QCOMPARE(scalar(QStringLiteral("SELECT %1 FROM %2").arg(column, quoted)).toString(), expected);
}

// Another terminal's status change of an order reached this terminal before anything whole of
// the order: the record it left lacks the number, shift, table and author. The cloud's row of
// the order, older than the change, completes it whenever it comes, and the change stands.
void TestCloudDownload::hollowOrderIsCompletedByTheCloudsOlderRow_data()
{
    QTest::addColumn<bool>("restart");   // the terminal starts again before the cloud's row comes
    QTest::addColumn<bool>("handedOut"); // a later status-only change (the hand-out) came first too
    QTest::newRow("cloud row next") << false << false;
    QTest::newRow("restart before the cloud row") << true << false;
    QTest::newRow("hand-out before the cloud row") << false << true;
    QTest::newRow("hand-out and restart") << true << true;
}

void TestCloudDownload::hollowOrderIsCompletedByTheCloudsOlderRow()
{
    QFETCH(bool, restart);
    QFETCH(bool, handedOut);
    Order created;
    created.uuid = QStringLiteral("o-hollow");
    created.shift_uuid = QStringLiteral("s-1");
    created.table_uuid = QStringLiteral("t-4");
    created.number = QStringLiteral("17");
    created.status = QStringLiteral("created");
    created.source = QStringLiteral("site");
    created.created_by = 7;
    created.created_at = 1700000100;
    created.updated_at = 1700000100;
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{created.toJson()}}});

    auto t = terminal();
    QVERIFY(t);
    {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        const auto status = [&updater](const char *name, qint64 at) {
            const QJsonObject row{{"uuid", "o-hollow"}, {"status", name}, {"created_at", 1700000100}, {"updated_at", at}};
            QFuture<QJsonObject> applied = updater.update({{"order", QJsonArray{row}}});
            return waitForFuture(applied) && applied.resultCount() == 1;
        };
        QVERIFY(status("packaged", 1700000130));
        if (handedOut)
            QVERIFY(status("given", 1700000160));
    }
    const auto held = [] {
        return scalar("SELECT status || '|' || ifnull(number, '-') || '|' || ifnull(shift_uuid, '-') || '|' ||"
                      " ifnull(table_uuid, '-') || '|' || ifnull(source, '-') || '|' || ifnull(created_by, '-') || '|' ||"
                      " updated_at FROM `order` WHERE uuid = 'o-hollow'")
            .toString();
    };
    const QString status = handedOut ? QStringLiteral("given") : QStringLiteral("packaged");
    const QString time = handedOut ? QStringLiteral("1700000160") : QStringLiteral("1700000130");
    QCOMPARE(held(), status + QStringLiteral("|-|-|-|-|-|") + time);
    if (restart) {
        t.reset();
        m_db->use(); // every connection to point.db opened again
        t = terminal();
        QVERIFY(t);
    }

    QVERIFY(t->exchange(false));
    QCOMPARE(held(), status + QStringLiteral("|17|s-1|t-4|site|7|") + time);
    // Whole now: nothing is left to complete.
    QCOMPARE(count("partial_record"), 0);
    // A still older row of the cloud changes nothing any more.
    created.status = QStringLiteral("new");
    created.updated_at = 1700000050;
    rawSyncReply({{"tables", QJsonObject{{"order", QJsonArray{created.toJson()}}}}}, 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(held(), status + QStringLiteral("|17|s-1|t-4|site|7|") + time);
}

// The cloud's rows of an order lack the discount bases. Completed by one, a hollow order is an
// ordinary record all the same: after the operator's hand-out an older row of the cloud is
// refused, and the cloud gets the hand-out.
void TestCloudDownload::operatorsChangeOfACompletedHollowOrderStands()
{
    Order created;
    created.uuid = QStringLiteral("o-hollow");
    created.shift_uuid = QStringLiteral("s-1");
    created.number = QStringLiteral("17");
    created.status = QStringLiteral("created");
    created.created_at = 1700000100;
    created.updated_at = 1700000100;
    const auto cloudRow = [&created](const char *status, qint64 at) {
        QJsonObject row = created.toJson();
        row.remove(QStringLiteral("discount_base_sum"));
        row.remove(QStringLiteral("discount_base_percent"));
        row.insert(QStringLiteral("status"), QString::fromLatin1(status));
        row.insert(QStringLiteral("updated_at"), at);
        return row;
    };
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{cloudRow("created", 1700000100)}}});

    auto t = terminal();
    QVERIFY(t);
    {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        const QJsonObject row{{"uuid", "o-hollow"}, {"status", "packaged"}, {"created_at", 1700000100}, {"updated_at", 1700000130}};
        QFuture<QJsonObject> applied = updater.update({{"order", QJsonArray{row}}});
        QVERIFY(waitForFuture(applied) && applied.resultCount() == 1);
    }
    QCOMPARE(count("partial_record"), 1);
    QVERIFY(t->exchange(false));
    const auto held = [] {
        return scalar("SELECT status || '|' || ifnull(number, '-') || '|' || updated_at FROM `order` WHERE uuid = 'o-hollow'")
            .toString();
    };
    QCOMPARE(held(), QStringLiteral("packaged|17|1700000130"));
    QCOMPARE(count("partial_record"), 0);

    // The hand-out, as the order-status flow stores it.
    Order order;
    {
        QSqlQuery q(QSqlDatabase::database());
        q.prepare("SELECT * FROM `order` WHERE uuid = ?");
        q.addBindValue(QStringLiteral("o-hollow"));
        QVERIFY(q.exec() && q.next());
        order.fromRow(q);
    }
    order.set_status(QStringLiteral("given"));
    order.updated_at = 1700000190;
    order.mark("updated_at");
    QVERIFY(waitForFuture(t->env.syncModel->store(order)));

    // The cloud still hands out the packing, older than the hand-out.
    rawSyncReply({{"tables", QJsonObject{{"order", QJsonArray{cloudRow("packaged", 1700000160)}}}}}, 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(held(), QStringLiteral("given|17|1700000190"));
    QVERIFY(t->exchange());
    QCOMPARE(held(), QStringLiteral("given|17|1700000190"));
    QJsonObject inCloud;
    for (const QJsonValue &row : m_cloud->control("GET", "/__control/rows?domain=demo&table=order").value("rows").toArray()) {
        if (row["uuid"].toString() == QLatin1String("o-hollow"))
            inCloud = row.toObject();
    }
    QCOMPARE(inCloud.value("status").toString(), QStringLiteral("given"));
    QCOMPARE(inCloud.value("updated_at").toInteger(), 1700000190);
}

// A change of an order reached this terminal, and through the master the cloud, before the
// order's creating row: the cloud holds the order as hollow as this terminal does. Its rows,
// whether another writer changed the order meanwhile or not, end nothing: the creating row, when
// it comes (also after a restart), fills the order and the newer change stands.
void TestCloudDownload::hollowOrderTheCloudHoldsHollowWaitsForItsCreation_data()
{
    QTest::addColumn<bool>("cloudWriter"); // another writer changed the order in the cloud
    QTest::addColumn<bool>("restart");     // the terminal starts again before the creating row
    QTest::newRow("cloud writer") << true << false;
    QTest::newRow("cloud writer, restart") << true << true;
    QTest::newRow("own row back, restart") << false << true;
}

void TestCloudDownload::hollowOrderTheCloudHoldsHollowWaitsForItsCreation()
{
    QFETCH(bool, cloudWriter);
    QFETCH(bool, restart);
    constexpr qint64 created = 1700000100;
    const QJsonObject change{{"uuid", "o-hollow"}, {"status", "packaged"}, {"created_at", created},
                             {"updated_at", created + 55}};
    auto t = terminal();
    QVERIFY(t);
    const auto apply = [&t](const QJsonObject &row) {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        QFuture<QJsonObject> applied = updater.update({{"order", QJsonArray{row}}});
        return waitForFuture(applied) && applied.resultCount() == 1;
    };
    QVERIFY(apply(change));
    m_cloud->control("POST", "/__control/rows", {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{change}}});
    QString status = QStringLiteral("packaged");
    qint64 time = created + 55;
    if (cloudWriter) {
        status = QStringLiteral("given");
        time = created + 100;
        m_cloud->control("POST", "/__control/rows",
                         {{"domain", "demo"},
                          {"table", "order"},
                          {"rows", QJsonArray{QJsonObject{{"uuid", "o-hollow"}, {"status", status}, {"created_at", created},
                                                          {"updated_at", time}}}},
                          {"terminal", kTerminalB}});
    }
    QVERIFY(t->exchange(false));
    // The cloud hands its row back as a row of its table: every column, null where it has none.
    const auto held = [] {
        return scalar("SELECT status || '|' || ifnull(number, '-') || '|' || ifnull(shift_uuid, '-') || '|' ||"
                      " ifnull(table_uuid, '-') || '|' || ifnull(is_paid, '-') || '|' || updated_at FROM `order`"
                      " WHERE uuid = 'o-hollow'")
            .toString();
    };
    QCOMPARE(held(), status + QStringLiteral("|-|-|-|0|") + QString::number(time));
    QCOMPARE(count("partial_record"), 1);
    if (restart) {
        t.reset();
        m_db->use(); // every connection to point.db opened again
        t = terminal();
        QVERIFY(t);
        QVERIFY(t->exchange(false));
        QCOMPARE(count("partial_record"), 1);
    }

    Order creating;
    creating.uuid = QStringLiteral("o-hollow");
    creating.number = QStringLiteral("17");
    creating.shift_uuid = QStringLiteral("s-1");
    creating.table_uuid = QStringLiteral("t-4");
    creating.status = QStringLiteral("created");
    creating.created_by = 7;
    creating.created_at = creating.updated_at = created;
    creating.markAllChanged();
    QVERIFY(apply(creating.changedToJson()));
    QCOMPARE(held(), status + QStringLiteral("|17|s-1|t-4|0|") + QString::number(time));
    QCOMPARE(count("partial_record"), 0);
}

// A receipt and a line first known here from another terminal's change: the cloud's rows of its
// tables, which lack the receipt's discount bases and most of a line's columns, hold every value
// a created record holds, so nothing stays remembered, and the change stands.
void TestCloudDownload::recordsTheCloudCompletesAreForgotten()
{
    auto t = terminal();
    QVERIFY(t);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString receipt = QStringLiteral("5d0c1a52-000f-4000-8000-000000000101");
    const QString line = QStringLiteral("5d0c1a52-000a-4000-8000-000000000001");
    {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        QFuture<QJsonObject> applied = updater.update(
            {{"receipt", QJsonArray{QJsonObject{{"uuid", receipt}, {"shift_uuid", "5d0c1a52-0000-4000-8000-000000000001"},
                                                {"order_uuid", "5d0c1a52-000e-4000-8000-000000000101"},
                                                {"is_printed", true}, {"updated_at", now}}}},
             {"receipt_item", QJsonArray{QJsonObject{{"uuid", line}, {"receipt_uuid", receipt}, {"status", "ready"},
                                                     {"updated_at", now}}}}});
        QVERIFY(waitForFuture(applied) && applied.resultCount() == 1);
    }
    QCOMPARE(count("partial_record"), 2);
    QVERIFY(t->exchange(false));
    QCOMPARE(count("partial_record"), 0);
    QCOMPARE(scalar(QStringLiteral("SELECT is_printed || '|' || order_uuid FROM receipt WHERE uuid = '%1'").arg(receipt))
                 .toString(),
             QStringLiteral("1|5d0c1a52-000e-4000-8000-000000000101"));
    QCOMPARE(scalar(QStringLiteral("SELECT status || '|' || receipt_uuid FROM receipt_item WHERE uuid = '%1'").arg(line))
                 .toString(),
             QStringLiteral("ready|") + receipt);
}

// A newer row of the cloud that lacks columns (the cloud's order rows carry no discount bases)
// leaves what the terminal stored in them; a column it carries, null included, is taken.
void TestCloudDownload::cloudRowKeepsTheColumnsItLacks_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<QString>("held"); // an SQL expression over the record after the newer row
    QTest::addColumn<QString>("expected");
    QTest::newRow("order")
        << "order"
        << R"({"uuid":"o-paid","shift_uuid":"s-1","status":"created","is_paid":true,"discount_base_sum":500,)"
           R"("discount_base_percent":1000,"comment":"у окна","created_at":100,"updated_at":100})"
        << R"({"uuid":"o-paid","status":"packaged","comment":null,"updated_at":200})"
        << "status || '|' || shift_uuid || '|' || is_paid || '|' || discount_base_sum || '|' || discount_base_percent"
           " || '|' || ifnull(comment, 'NULL') || '|' || updated_at FROM `order` WHERE uuid = 'o-paid'"
        << "packaged|s-1|1|500|1000|NULL|200";
    QTest::newRow("a table of the hall")
        << "table"
        << R"({"id":7,"uuid":"t-7","hall_uuid":"h-1","name":"7","x":1,"y":2,"width":3,"height":4,"shape":"round",)"
           R"("max_guests":4,"created_at":100,"updated_at":100,"deleted_at":null})"
        << R"({"id":7,"uuid":"t-7","name":"7а","x":1,"y":2,"width":3,"height":4,"shape":"square","max_guests":6,)"
           R"("created_at":100,"updated_at":200,"deleted_at":null})"
        << "hall_uuid || '|' || name || '|' || shape || '|' || max_guests || '|' || updated_at FROM `table` WHERE id = 7"
        << "h-1|7а|square|6|200";
}

void TestCloudDownload::cloudRowKeepsTheColumnsItLacks()
{
    QFETCH(QString, table);
    QFETCH(QString, stored);
    QFETCH(QString, newer);
    QFETCH(QString, held);
    QFETCH(QString, expected);
    auto t = terminal();
    QVERIFY(t);
    const auto rowOf = [](const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); };
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{rowOf(stored)}}}}}, 1);
    QVERIFY(t->exchange(false));
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{rowOf(newer)}}}}}, 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(scalar("SELECT " + held).toString(), expected);
}

void TestCloudDownload::refusedRowsAreSkipped_data()
{
    QTest::addColumn<QString>("trigger"); // on hall, for the row named "bad"; empty for none
    QTest::addColumn<bool>("skipped");    // false: the whole exchange is refused
    QTest::addColumn<QString>("constraint");
    // The menu row without a name breaks NOT NULL in every case.
    QTest::newRow("NOT NULL") << QString() << true << "NOT NULL constraint failed: menu.name";
    QTest::newRow("trigger aborts") << "ABORT" << true << "hall refused";
    // A trigger that rolls the whole transaction back leaves nothing to go on with.
    QTest::newRow("trigger rolls back") << "ROLLBACK" << false << QString();
}

void TestCloudDownload::refusedRowsAreSkipped()
{
    QFETCH(QString, trigger);
    QFETCH(bool, skipped);
    QFETCH(QString, constraint);
    auto t = terminal();
    QVERIFY(t);
    if (!trigger.isEmpty()) {
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse_hall BEFORE INSERT ON hall WHEN NEW.name = 'bad' "
                                              "BEGIN SELECT RAISE(%1, 'hall refused'); END").arg(trigger)}));
    }
    t->env.lastUpdate.set(1000);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    const QJsonObject dish{{"id", 2}, {"uuid", "m-2"}, {"name", "Суп"}, {"price", 100}, {"is_bulk", false},
                           {"is_active", true}, {"is_free_price", false}, {"sort_position", 1},
                           {"created_at", 1900}, {"updated_at", 1900}};
    rawSyncReply({{"timestamp", 2000},
                  {"tables", QJsonObject{{"barcode", QJsonArray{QJsonObject{{"id", 1}, {"barcode", "460"}}}},
                                         {"hall", QJsonArray{QJsonObject{{"id", 1}, {"uuid", "h-1"}, {"name", "bad"}},
                                                             QJsonObject{{"id", 2}, {"uuid", "h-2"}, {"name", "Зал"}}}},
                                         {"menu", QJsonArray{QJsonObject{{"id", 1}, {"uuid", "m-1"}}, dish}}}}},
                 1);
    QVERIFY(t->exchange());

    if (!skipped) {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(count("barcode") + count("hall") + count("menu"), 0);
        QCOMPARE(count("config", "key = 'last_update'"), 0);
        QCOMPARE(t->env.lastUpdate.get(), 1000LL);
        QCOMPARE(count("sync", "is_sync = 0"), 1);
        QCOMPARE(synced.size(), 0);
        // Nothing is left half done: the next exchange goes through.
        QVERIFY(m_db->execAll({QStringLiteral("DROP TRIGGER refuse_hall")}));
        QVERIFY(t->exchange());
        QCOMPARE(count("sync", "is_sync = 0"), 0);
        return;
    }
    // The refused rows alone stay out; the rest applies, both ways.
    QCOMPARE(errors.size(), 0);
    QCOMPARE(count("barcode"), 1);
    QCOMPARE(count("hall"), trigger.isEmpty() ? 2 : 1);
    QCOMPARE(count("menu"), 1);
    QCOMPARE(scalar("SELECT name FROM menu").toString(), QStringLiteral("Суп"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'last_update'").toString(), QStringLiteral("2000"));
    QTRY_COMPARE(t->env.lastUpdate.get(), 2000LL);
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(synced.size(), 3);

    QStringList skips = logLines("op=updateTable status=skip");
    skips.sort();
    const QString menuLine =
        QStringLiteral(R"(2 [SYNC] op=updateTable status=skip table="menu" id="1" constraint="NOT NULL constraint failed: menu.name")");
    const QString hallLine =
        QStringLiteral(R"(2 [SYNC] op=updateTable status=skip table="hall" id="1" constraint="%1")").arg(constraint);
    QCOMPARE(skips, trigger.isEmpty() ? QStringList{menuLine} : (QStringList{hallLine, menuLine}));
}

// A hollow row of a record not held here that the table refuses (a receipt without its shift)
// is skipped, and nothing is remembered of a record that was never written.
void TestCloudDownload::refusedHollowRowLeavesNothingRemembered()
{
    auto t = terminal();
    QVERIFY(t);
    rawSyncReply({{"tables", QJsonObject{{"receipt", QJsonArray{QJsonObject{{"uuid", "r-hollow"}, {"shift_uuid", QJsonValue()},
                                                                            {"is_printed", 1}, {"updated_at", 1900}},
                                                                QJsonObject{{"uuid", "r-kept"}, {"shift_uuid", "s-1"},
                                                                            {"order_uuid", "o-1"}, {"updated_at", 1900}}}}}}},
                 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(scalar("SELECT group_concat(uuid) FROM receipt").toString(), QStringLiteral("r-kept"));
    QCOMPARE(scalar("SELECT group_concat(uuid) FROM partial_record").toString(), QStringLiteral("r-kept"));
}

// The cloud's `config` rows set the point's configuration, never the rows that are this
// terminal's own: the point whose data it holds, its database's identity, its exchange time.
void TestCloudDownload::terminalsOwnConfigRowsStay()
{
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES ('domain', 'demo', 1),"
                                          " ('database_id', 'db-own', 1)")}));
    const auto row = [](const QString &key, const QString &value) {
        return QJsonObject{{"key", key}, {"value", value}, {"updated_at", 1900}};
    };
    rawSyncReply({{"timestamp", 2000},
                  {"tables", QJsonObject{{"config", QJsonArray{row("domain", "cax"), row("database_id", "db-other"),
                                                               row("last_update", "9999999999"),
                                                               row("point", R"({"id":7,"name":"Кафе"})")}}}}},
                 1);
    QVERIFY(t->exchange());

    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'domain'").toString(), QStringLiteral("demo"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'database_id'").toString(), QStringLiteral("db-own"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'last_update'").toString(), QStringLiteral("2000"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'point'").toString(), QStringLiteral(R"({"id":7,"name":"Кафе"})"));
    QCOMPARE(logLines("table=config key=").size(), 3);
}

void TestCloudDownload::malformedRepliesAreRejected_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("reason");
    const QJsonObject hall{{"id", 1}, {"uuid", "h-1"}, {"name", "Зал"}};
    QTest::newRow("tables not an object") << QJsonObject{{"tables", QJsonArray{}}} << "\"tables\" is not an object";
    QTest::newRow("table not an array")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall}}, {"menu", QJsonObject{}}}}}
        << "table menu is not an array";
    QTest::newRow("row not an object")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall, 5}}}}} << "table hall row 1 is not an object";
    QTest::newRow("row without uuid")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall}}, {"order", QJsonArray{QJsonObject{{"id", 1}}}}}}}
        << "table order row 0 has no uuid";
    QTest::newRow("row with a null id")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall}}, {"menu", QJsonArray{QJsonObject{{"id", QJsonValue::Null}}}}}}}
        << "table menu row 0 has no id";
}

void TestCloudDownload::malformedRepliesAreRejected()
{
    QFETCH(QJsonObject, reply);
    QFETCH(QString, reason);
    auto t = terminal();
    QVERIFY(t);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    QSignalSpy pushes(t->service.get(), &IService::push);
    reply.insert("timestamp", 2000);
    rawSyncReply(reply);
    QVERIFY(t->exchange());
    QCOMPARE(errors.size(), 1); // the first synchronisation is still pending: every failure shows
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Неудалось разобрать ответ от сервера"));
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(count("hall"), 0);
    QCOMPARE(count("sync", "is_sync = 0"), 1);
    QCOMPARE(count("config", "key = 'last_update'"), 0);
    QCOMPARE(logLines(reason).size(), 1);
    QCOMPARE(t->service->syncErrors(), 0);
}

// A database filled by an exchange from the beginning was handed every kitchen-times record;
// one filled by an earlier version, which never asked for them, asks once for what its later
// exchanges are never handed, and keeps the records of the lines it holds.
void TestCloudDownload::kitchenTimesAreAskedBackOnce_data()
{
    QTest::addColumn<bool>("newDatabase"); // nothing downloaded yet: the exchange asks from the beginning
    QTest::addColumn<bool>("heldBefore");  // the database says it was handed them already
    QTest::addColumn<bool>("asksBack");
    QTest::newRow("new database") << true << false << false;
    QTest::newRow("database of an earlier version") << false << false << true;
    QTest::newRow("database that was handed them") << false << true << false;
}

void TestCloudDownload::kitchenTimesAreAskedBackOnce()
{
    QFETCH(bool, newDatabase);
    QFETCH(bool, heldBefore);
    QFETCH(bool, asksBack);
    // The records of a line the terminal holds and of one it no longer keeps.
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"},
                      {"table", "receipt_item_status_at"},
                      {"rows", QJsonArray{startedRecord("k-held", "line-held", 1700000100),
                                          startedRecord("k-gone", "line-gone", 1700000100)}},
                      {"terminal", kTerminalB}});
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(m_db->execAll({"INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, created_at, updated_at)"
                           " VALUES ('line-held', 'r-1', 1, 1, 'preparing', 1700000090, 1700000100)"}));
    if (!newDatabase)
        t->pastWhatTheCloudHolds();
    if (heldBefore)
        ENVRepo::insertENV(BackSyncDBService::KitchenTimesHeldKey, 1);
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    m_cloud->clearRequests();

    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->askBack(), 20000));
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(requests.size(), asksBack ? 2 : 1);
    if (asksBack) {
        // Nothing sent, asked from a day before the earliest held line, the one table.
        const QUrlQuery query(requests.at(1)["query"].toString());
        QCOMPARE(query.queryItemValue("updated_after"), QString::number(1700000090 - 86400));
        QCOMPARE(query.allQueryItemValues("return_only[]"), QStringList{"receipt_item_status_at"});
        QCOMPARE(requests.at(1)["body"].toArray(), QJsonArray());
        QCOMPARE(synced.count(QVariantList{"receipt_item_status_at"}), 1);
    }
    // Asked back, only the record of a held line comes; with everything, both.
    QCOMPARE(kitchenRecordsOf("line-held"),
             newDatabase || asksBack ? QStringList{"k-held|1700000100|0"} : QStringList());
    QCOMPARE(count("receipt_item_status_at", "uuid = 'k-gone'"), newDatabase ? 1 : 0);
    QCOMPARE(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey), QStringLiteral("1"));

    // Once per database.
    m_cloud->clearRequests();
    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->askBack(), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 1);
}

// The asking back fails after a good exchange: the exchange stands and counts no failure, and
// the next one asks again.
void TestCloudDownload::failedAskBackIsAskedAgain_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::newRow("server error") << QJsonObject{{"kind", "empty500"}};
    QTest::newRow("refused") << QJsonObject{{"kind", "refuse"}, {"status", 403}, {"message", "stop"}};
    QTest::newRow("not json") << QJsonObject{{"kind", "raw"}, {"status", 200}, {"body", "no json"}};
    QTest::newRow("record without uuid")
        << QJsonObject{{"kind", "raw"},
                       {"status", 200},
                       {"body", R"({"tables":{"receipt_item_status_at":[{"receipt_item_uuid":"line-held"}]}})"}};
}

void TestCloudDownload::failedAskBackIsAskedAgain()
{
    QFETCH(QJsonObject, fault);
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"},
                      {"table", "receipt_item_status_at"},
                      {"rows", QJsonArray{startedRecord("k-held", "line-held", 1700000100)}},
                      {"terminal", kTerminalB}});
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(m_db->execAll({"INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, created_at, updated_at)"
                           " VALUES ('line-held', 'r-1', 1, 1, 'preparing', 1700000090, 1700000100)"}));
    t->pastWhatTheCloudHolds();
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    // The exchange's own request is answered as usual; the asking back meets the fault.
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "delay"}, {"ms", 0}, {"times", 1}});
    fault.insert("path", "/terminal/v2/sync-db");
    fault.insert("times", 1);
    m_cloud->addFault(fault);
    QSignalSpy finished(t->service.get(), &ISyncDBService::syncFinished);
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    QSignalSpy pushes(t->service.get(), &IService::push);
    m_cloud->clearRequests();

    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->askBack(), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 2);
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!t->service->isFirstSyncPending());
    QCOMPARE(errors.size() + pushes.size(), 0);
    QCOMPARE(t->service->syncErrors(), 0);
    QCOMPARE(count("receipt_item_status_at"), 0);
    QVERIFY(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey).isEmpty());
    QCOMPARE(logLines("[SYNC] op=askBack table=receipt_item_status_at status=error").size(), 1);

    m_cloud->clearRequests();
    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->askBack(), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 2);
    QCOMPARE(kitchenRecordsOf("line-held"), QStringList{"k-held|1700000100|0"});
    QCOMPARE(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey), QStringLiteral("1"));
}

// Two lines started on a terminal of an earlier version: their kitchen-times records have
// random uuids and reached the cloud before the other terminal's last exchange, and that
// terminal, of the same version, never asked for them. Both are updated, and the other terminal
// makes the lines ready. Each line ends with one record holding its start and its ready time,
// on both terminals and in the cloud.
void TestCloudDownload::readyAfterAnUpdateCompletesTheRecordOfTheStart()
{
    const qint64 started = QDateTime::currentSecsSinceEpoch() - 600;
    QList<ReceiptItem> lines;
    QList<ReceiptItemStatusAt> records;
    for (const char *uuid : {"line-1", "line-2"}) {
        ReceiptItem line;
        line.uuid = QString::fromLatin1(uuid);
        line.receipt_uuid = QStringLiteral("r-kitchen");
        line.menu_id = 1;
        line.quantity = 1;
        line.in_work = true;
        line.status = ReceiptItemStatus::PREPARING_STATUS;
        line.created_by = 2;
        line.created_at = line.updated_at = started;
        line.markAllChanged();
        lines << line;
        ReceiptItemStatusAt record;
        record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.receipt_item_uuid = line.uuid;
        record.preparing_at = started;
        record.created_by = 2;
        record.created_at = record.updated_at = started;
        record.markAllChanged();
        records << record;
    }

    // The terminal that started them sends them to the cloud.
    auto t1 = terminal(kTerminalA);
    QVERIFY(t1);
    QVERIFY(waitForFuture(t1->env.syncModel->store(records, lines)));
    QVERIFY(t1->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);

    // The other terminal holds the lines as a download gave them, without their records.
    TempDatabase secondDb;
    QVERIFY(JournalFixture::applySchema(secondDb));
    auto t2 = terminal(kTerminalB);
    QVERIFY(t2);
    QVERIFY(waitForFuture(EntityRepo::insert(lines)));
    t2->pastWhatTheCloudHolds();

    QVERIFY(t2->exchange());
    QVERIFY(waitForFuture(t2->service->askBack(), 20000));
    QList<qint64> ready;
    for (const ReceiptItem &line : std::as_const(lines)) {
        const QJsonObject step{{"uuid", line.uuid}, {"receipt_uuid", line.receipt_uuid}, {"menu_id", line.menu_id}};
        QVERIFY(!t2->runFlow("receipt_item_status", step).isFailure());
        ready << scalar(QStringLiteral("SELECT updated_at FROM receipt_item WHERE uuid = '%1'").arg(line.uuid)).toLongLong();
        QVERIFY(ready.last() > started);
    }
    QVERIFY(t2->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    const auto expected = [&](qsizetype i) {
        return QStringList{QStringLiteral("%1|%2|%3").arg(records.at(i).uuid).arg(started).arg(ready.at(i))};
    };
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(kitchenRecordsOf(lines.at(i).uuid), expected(i));

    m_db->use();
    QVERIFY(t1->exchange());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(kitchenRecordsOf(lines.at(i).uuid), expected(i));

    const QJsonArray inCloud = m_cloud->rows("demo", "receipt_item_status_at");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList held;
        for (const QJsonValue &row : inCloud) {
            if (row["receipt_item_uuid"].toString() == lines.at(i).uuid)
                held << QStringLiteral("%1|%2|%3").arg(row["uuid"].toString()).arg(row["preparing_at"].toInteger())
                            .arg(row["ready_at"].toInteger());
        }
        QCOMPARE(held, expected(i));
    }
}

QTEST_GUILESS_MAIN(TestCloudDownload)
#include "tst_clouddownload.moc"

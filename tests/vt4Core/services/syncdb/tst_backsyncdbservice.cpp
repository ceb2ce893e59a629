// The cloud database sync against the cloud simulator on loopback, with a real point.db per test:
// the exchange, its schedule and failures, and the REST replay.

#include "backsyncfixture.h"

class TestBackSyncDBService : public BackSyncTest
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { startCloud(); }
    void init() { beginCase(); }
    void cleanup() { endCase(); }

    void firstExchangeFillsTheDatabase();
    void changeCrossesToASecondTerminal();
    void olderUploadLeavesTheNewerOrderEverywhere();
    void valuesAreBoundExactly();
    void periodStartAndTimerFloor_data();
    void periodStartAndTimerFloor();
    void failureCountingAndPushes();
    void clockNotice_data();
    void clockNotice();
    void schedulingFollowsTheOnlineState();
    void batchesDrainByRowsToSent();
    void replaySendsInOrderWithoutOperation();
    void replayStopsAtFirstFailureWithoutDuplicates();
    void createWithALostAnswerIsOneDocument();
    void permanentRefusalLetsTheRestGoOn();
    void refusalKinds_data();
    void refusalKinds();
    void unsendableRowsStayUnsentAndOutOfTheWay();
    void replayErrorCounting();
    void forciblySyncRunsBothJobs();
    void directRequests();
    void rowsOfOtherTerminalsAreJournalled();
    void quitAgainstASilentCloudIsBounded();
    void mergeSyncs();
};

void TestBackSyncDBService::firstExchangeFillsTheDatabase()
{
    auto t = terminal();
    QVERIFY(t);
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    QSignalSpy first(t->service.get(), &ISyncDBService::firstSyncFinished);
    QSignalSpy finished(t->service.get(), &ISyncDBService::syncFinished);
    m_cloud->clearRequests();

    t->service->run();
    QVERIFY(t->service->isTimerActive());
    QVERIFY(QTest::qWaitFor([&] { return first.size() == 1; }, 20000));

    // The demonstration point's tables are written, the kitchen times of its lines too.
    QVERIFY(count("menu") > 0);
    QVERIFY(count("`order`") > 0);
    QVERIFY(count("user_general") > 0);
    QVERIFY(count("receipt_item_status_at") > 0);
    const qint64 stored = scalar("SELECT value FROM config WHERE key = 'last_update'").toLongLong();
    QVERIFY(stored > 0);
    QTRY_COMPARE(t->env.lastUpdate.get(), stored);

    // One announcement per written table, after the commit.
    QStringList tables;
    for (const QList<QVariant> &args : synced)
        tables.append(args.at(0).toString());
    QCOMPARE(tables.size(), QSet<QString>(tables.begin(), tables.end()).size());
    QVERIFY(tables.contains("menu") && tables.contains("order") && tables.contains("config"));
    QVERIFY(tables.contains("receipt_item_status_at"));
    QCOMPARE(finished.size(), 1);
    QVERIFY(!t->service->isFirstSyncPending());

    // The request: every sync table in order, the period from lastUpdate 0 (30 s back).
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(requests.size(), 1);
    const QUrlQuery query(requests.at(0)["query"].toString());
    QCOMPARE(query.queryItemValue("updated_after"), QStringLiteral("-30"));
    QCOMPARE(query.allQueryItemValues("return_only[]"), BackSyncDBService::syncTables().keys());
    QCOMPARE(BackSyncDBService::syncTables().size(), 56);
}

void TestBackSyncDBService::changeCrossesToASecondTerminal()
{
    const QJsonObject order{{"uuid", "cross-1"}, {"shift_uuid", "s-1"}, {"comment", "Столик у окна"},
                            {"updated_at", 1800000000}};
    {
        auto a = terminal(kTerminalA);
        QVERIFY(a);
        a->journal({journalRow("j-1", "order", order)});
        QVERIFY(a->exchange());
        QCOMPARE(sentUuids("sync"), QStringList{"j-1"});
        // Asking from the beginning, the terminal gets every row the cloud holds, its own too.
        QCOMPARE(count("`order`", "uuid = 'cross-1'"), 1);
        const QJsonArray uploaded = m_cloud->requests("/v2/sync-db").last()["body"].toArray();
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(uploaded.at(0)["table"].toString(), QStringLiteral("order"));
        QCOMPARE(uploaded.at(0)["fields"]["updated_by"].toInt(), 4);
    }
    m_db.reset();
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(JournalFixture::applySchema(*m_db));
    auto b = terminal(kTerminalB);
    QVERIFY(b);
    QVERIFY(b->exchange());
    QCOMPARE(scalar("SELECT comment FROM `order` WHERE uuid = 'cross-1'").toString(), QStringLiteral("Столик у окна"));
}

void TestBackSyncDBService::olderUploadLeavesTheNewerOrderEverywhere()
{
    // An order ready on two terminals; the first is cut off from the other terminals but not
    // from the cloud. Each terminal has its own point.db, made the main database while it acts.
    const QJsonObject ready{{"uuid", "o-race"}, {"shift_uuid", "s-1"}, {"number", "12"}, {"status", "created"},
                            {"created_at", 1700000100}, {"updated_at", 1700000100}};
    m_cloud->control("POST", "/__control/rows", {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{ready}}});
    TempDatabase secondDb;
    QVERIFY(JournalFixture::applySchema(secondDb));
    auto t2 = terminal(kTerminalB);
    QVERIFY(t2);
    QVERIFY(t2->exchange());
    m_db->use();
    auto t1 = terminal(kTerminalA);
    QVERIFY(t1);
    QVERIFY(t1->exchange());

    // What the order-status flow does: the status and the time, stored with their journal row.
    const auto setStatus = [](Terminal &t, const QString &status, qint64 at) {
        Order order;
        {
            QSqlQuery q(QSqlDatabase::database());
            q.prepare("SELECT * FROM `order` WHERE uuid = ?");
            q.addBindValue(QStringLiteral("o-race"));
            if (!q.exec() || !q.next())
                return false;
            order.fromRow(q);
        }
        order.set_status(status);
        order.updated_at = at;
        QFuture<void> stored = t.env.syncModel->store(order);
        if (!waitForFuture(stored))
            return false;
        try {
            stored.waitForFinished();
        } catch (const AppException &e) {
            qWarning("%s", qPrintable(e.description()));
            return false;
        }
        return true;
    };
    const auto held = [] {
        return scalar("SELECT status || ' ' || updated_at FROM `order` WHERE uuid = 'o-race'").toString();
    };

    secondDb.use();
    QVERIFY(setStatus(*t2, "packaged", 1700000125));
    m_db->use();
    QVERIFY(setStatus(*t1, "packaged", 1700000128));
    QCOMPARE(held(), QStringLiteral("packaged 1700000128"));
    secondDb.use();
    QVERIFY(setStatus(*t2, "given", 1700000132));
    QVERIFY(t2->exchange());

    // The first terminal's own row was journalled while its exchange was on the way: that
    // exchange only downloads, the next one uploads the older row.
    m_db->use();
    QVERIFY(t1->exchange(false));
    QCOMPARE(held(), QStringLiteral("given 1700000132"));
    QVERIFY(t1->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(held(), QStringLiteral("given 1700000132"));

    secondDb.use();
    QVERIFY(t2->exchange());
    QCOMPARE(held(), QStringLiteral("given 1700000132"));
    QCOMPARE(count("sync", "is_sync = 0"), 0);

    QJsonObject cloud;
    for (const QJsonValue &row : m_cloud->rows("demo", "order")) {
        if (row["uuid"] == QStringLiteral("o-race"))
            cloud = row.toObject();
    }
    QCOMPARE(cloud["status"].toString(), QStringLiteral("given"));
    QCOMPARE(cloud["updated_at"].toInteger(), 1700000132LL);
    m_db->use();
}

void TestBackSyncDBService::valuesAreBoundExactly()
{
    auto t = terminal();
    QVERIFY(t);
    const QString text = QStringLiteral("O'Neil \"%1\" '); DROP TABLE menu; --");
    const QJsonObject menu{{"id", 7}, {"uuid", "m-7"}, {"name", text}, {"price", 1234.5678},
                           {"nomenclature_id", QJsonValue(qint64(9007199254740993LL))}, {"is_bulk", true},
                           {"is_active", false}, {"is_free_price", false}, {"sort_position", 1},
                           {"compound", QJsonArray{1, "a"}}, {"allergens", QJsonObject{{"nuts", true}}},
                           {"created_at", 1}, {"updated_at", 2}, {"no_such_column", "ignored"}};
    QJsonObject order{{"uuid", "o-7"}, {"shift_uuid", "s"}, {"comment", text}, {"number_guests", 3},
                      {"is_paid", true}, {"updated_at", 5}, {"created_at", QJsonValue(qint64(-9000000000000000000LL))}};
    rawSyncReply({{"tables", QJsonObject{{"menu", QJsonArray{menu}}, {"order", QJsonArray{order}},
                                        {"menu; DROP TABLE menu", QJsonArray{menu}}}}});
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    QVERIFY(t->exchange());
    QCOMPARE(synced.size(), 2);

    QSqlQuery q(QSqlDatabase::database());
    QVERIFY(q.exec("SELECT name, price, typeof(price), nomenclature_id, is_bulk, is_active, compound, allergens, "
                   "description, typeof(description) FROM menu WHERE id = 7"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), text);
    QCOMPARE(q.value(1).toDouble(), 1234.5678);
    QCOMPARE(q.value(2).toString(), QStringLiteral("real"));
    QCOMPARE(q.value(3).toLongLong(), 9007199254740993LL);
    QCOMPARE(q.value(4).toInt(), 1);
    QCOMPARE(q.value(5).toInt(), 0);
    QCOMPARE(q.value(6).toString(), QStringLiteral("[1,\"a\"]"));
    QCOMPARE(q.value(7).toString(), QStringLiteral("{\"nuts\":true}"));
    QCOMPARE(q.value(9).toString(), QStringLiteral("null"));
    QVERIFY(q.exec("SELECT comment, number_guests, is_paid, created_at, table_uuid FROM `order` WHERE uuid = 'o-7'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), text);
    QCOMPARE(q.value(1).toInt(), 3);
    QCOMPARE(q.value(2).toInt(), 1);
    QCOMPARE(q.value(3).toLongLong(), -9000000000000000000LL);
    QVERIFY(q.value(4).isNull());
    QCOMPARE(count("menu"), 1);
    QCOMPARE(logLines("menu; DROP TABLE menu").size(), 1);
}

void TestBackSyncDBService::periodStartAndTimerFloor_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("interval");
    QTest::newRow("30000") << 30000 << "970" << 30000;
    QTest::newRow("1500") << 1500 << "999" << 1500;
    QTest::newRow("999") << 999 << "1000" << 1000;
    QTest::newRow("0") << 0 << "1000" << 1000;
}

void TestBackSyncDBService::periodStartAndTimerFloor()
{
    QFETCH(int, periodMs);
    QFETCH(QString, after);
    QFETCH(int, interval);
    auto t = terminal();
    QVERIFY(t);
    t->setConfig(periodMs, 100);
    t->env.lastUpdate.set(1000);
    QSignalSpy timeouts(t->service.get(), &BackSyncDBService::timeout);
    m_cloud->clearRequests();
    t->service->run();
    QCOMPARE(t->service->timerInterval(), interval);
    QVERIFY(QTest::qWaitFor([&] { return !timeouts.isEmpty(); }, 20000));
    t->service->stop();
    QCOMPARE(timeouts.at(0).at(0).toInt(), periodMs);
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(QUrlQuery(requests.at(0)["query"].toString()).queryItemValue("updated_after"), after);
}

void TestBackSyncDBService::failureCountingAndPushes()
{
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(t->exchange()); // the first synchronisation is announced
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    QSignalSpy pushes(t->service.get(), &IService::push);
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "raw"}, {"status", 200}, {"body", "no json"}});
    for (int i = 1; i <= 4; ++i)
        QVERIFY(t->exchange());
    QCOMPARE(pushes.size(), 0);
    QCOMPARE(t->service->syncErrors(), 4);
    QVERIFY(t->exchange());
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(pushes.at(0).at(0).value<PushType>(), PushType::UploadFailure);
    QVERIFY(pushes.at(0).at(1).toString().startsWith(QStringLiteral("Не удалось синхронизировать данные: ")));
    QCOMPARE(t->service->syncErrors(), 0);

    // A refusal shows every time and leaves the count alone.
    QVERIFY(t->exchange());
    QCOMPARE(t->service->syncErrors(), 1);
    m_cloud->clearFaults();
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "refuse"}, {"status", 403}, {"code", 1007},
                       {"message", "stop"}});
    QVERIFY(t->exchange());
    QVERIFY(t->exchange());
    QCOMPARE(pushes.size(), 3);
    QCOMPARE(t->service->syncErrors(), 1);
    m_cloud->clearFaults();
    QVERIFY(t->exchange());
    QCOMPARE(t->service->syncErrors(), 0);
}

void TestBackSyncDBService::clockNotice_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("notice");
    QTest::newRow("310 ahead") << 310 << true;
    QTest::newRow("310 behind") << -310 << true;
    QTest::newRow("290 ahead") << 290 << false;
    QTest::newRow("no timestamp") << 0 << false;
}

void TestBackSyncDBService::clockNotice()
{
    QFETCH(int, offset);
    QFETCH(bool, notice);
    auto t = terminal();
    QVERIFY(t);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    QJsonObject reply{{"tables", QJsonObject()}};
    const qint64 timestamp = QDateTime::currentSecsSinceEpoch() + offset;
    if (offset != 0)
        reply.insert("timestamp", timestamp);
    rawSyncReply(reply);
    QSignalSpy errors(t->service.get(), &IService::error);
    QVERIFY(t->exchange());
    QCOMPARE(errors.size(), notice ? 1 : 0);
    if (notice) {
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Неправильно установлено время!"));
        QVERIFY(errors.at(0).at(1).toString().startsWith(
            "Действительное время: " + QDateTime::fromSecsSinceEpoch(timestamp).toString(Qt::TextDate) + ". На устройстве: "));
    }
    // The batch is sent either way; without a timestamp lastUpdate stays.
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QTRY_COMPARE(t->env.lastUpdate.get(), offset != 0 ? timestamp : 0LL);
}

void TestBackSyncDBService::schedulingFollowsTheOnlineState()
{
    Terminal t(m_cloud->host(), kTerminalA, false);
    QVERIFY(t.login(kTerminalA));
    QSignalSpy first(t.service.get(), &ISyncDBService::firstSyncFinished);
    QSignalSpy finished(t.service.get(), &ISyncDBService::syncFinished);
    m_cloud->clearRequests();

    // Offline: parked, the first synchronisation is announced once.
    t.service->run();
    t.service->run();
    QCOMPARE(first.size(), 1);
    QCOMPARE(finished.size(), 2);
    QVERIFY(!t.service->isTimerActive());

    // Coming online starts one cycle at once; a second run() changes nothing.
    t.env.isOnline.set(true);
    QVERIFY(t.service->isTimerActive());
    t.service->run();
    QVERIFY(waitForFuture(t.service->terminalSync(false), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 1);
    QCOMPARE(first.size(), 1);

    t.env.isOnline.set(false);
    QVERIFY(!t.service->isTimerActive());

    // Stopped (a sign-out), the cycle no longer follows the online state: coming online starts
    // nothing, going offline announces nothing.
    t.service->stop();
    QVERIFY(!t.service->isStarted());
    t.env.isOnline.set(true);
    QVERIFY(!t.service->isTimerActive());
    t.env.isOnline.set(false);
    QCOMPARE(first.size(), 1);

    // The next run() (a sign-in) announces a first synchronisation again.
    t.env.isOnline.set(true);
    t.service->run();
    QVERIFY(QTest::qWaitFor([&] { return first.size() == 2; }, 20000));

    // Paused, likewise it follows nothing; run() then goes on without a new announcement.
    t.service->pause();
    t.env.isOnline.set(false);
    t.env.isOnline.set(true);
    QVERIFY(!t.service->isTimerActive());
    t.service->run();
    QVERIFY(t.service->isTimerActive());
    QVERIFY(waitForFuture(t.service->terminalSync(false), 20000));
    QCOMPARE(first.size(), 2);
    t.service->stop();

    // Disabled: the timer runs, the exchanges do nothing.
    t.setConfig(30000, 100, false);
    m_cloud->clearRequests();
    t.service->run();
    QVERIFY(t.service->isTimerActive());
    QVERIFY(t.exchange());
    QVERIFY(t.replay());
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(first.size(), 2);
    t.service->stop();
}

void TestBackSyncDBService::batchesDrainByRowsToSent()
{
    auto t = terminal();
    QVERIFY(t);
    QList<Sync> rows;
    for (int i = 0; i < 250; ++i)
        rows.append(journalRow(QStringLiteral("j-%1").arg(i), "menu", {{"id", 10000 + i}, {"name", "x"}}));
    t->journal(rows);
    QVERIFY(t->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 150);
    QVERIFY(t->exchange(false)); // download only
    QCOMPARE(count("sync", "is_sync = 0"), 150);
    QVERIFY(t->exchange());
    QVERIFY(t->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(m_cloud->rows("demo", "menu").size() >= 250, true);
}

void TestBackSyncDBService::replaySendsInOrderWithoutOperation()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "warehouse_writeoff", {{"type_operation", "post"}, {"id", 17}, {"note", "a"}}),
                    journalRow("h-2", "warehouse_writeoff", {{"type_operation", "patch"}, {"id", 17}, {"note", "b"}}),
                    journalRow("h-3", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    QSignalSpy finished(t->service.get(), &BackSyncDBService::httpSyncFinished);
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    const QJsonArray requests = m_cloud->requests();
    QStringList sent;
    for (const QJsonValue &r : requests) {
        sent.append(r["method"].toString() + " " + r["path"].toString());
        QVERIFY(!r["body"].toObject().contains("type_operation"));
    }
    QCOMPARE(sent, (QStringList{"POST /terminal/v1/orders", "POST /terminal/v1/warehouse/writeoffs",
                                "PATCH /terminal/v1/warehouse/writeoffs/17"}));
    QCOMPARE(sentUuids("http_sync").size(), 3);
    QCOMPARE(finished.size(), 1);

    // Without force nothing is read or sent.
    t->journalHttp({journalRow("h-4", "orders", {{"type_operation", "post"}, {"uuid", "o-2"}})});
    m_cloud->clearRequests();
    QVERIFY(t->replay(false));
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(finished.size(), 1);
}

void TestBackSyncDBService::replayStopsAtFirstFailureWithoutDuplicates()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}}),
                    journalRow("h-2", "warehouse_inventory", {{"type_operation", "post"}, {"n", 1}}),
                    journalRow("h-3", "warehouse_writeoff", {{"type_operation", "delete"}, {"id", 5}})});
    m_cloud->addFault({{"path", "/terminal/v1/warehouse/inventories"}, {"kind", "empty500"}, {"times", 1}});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 2);
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-1"});

    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QStringList sent;
    for (const QJsonValue &r : m_cloud->requests())
        sent.append(r["method"].toString() + " " + r["path"].toString());
    // The delete of an unknown id is refused by the cloud: h-3 stays unsent, h-1 is not sent again.
    QCOMPARE(sent, (QStringList{"POST /terminal/v1/warehouse/inventories", "DELETE /terminal/v1/warehouse/writeoffs/5"}));
    QCOMPARE(sentUuids("http_sync"), (QStringList{"h-1", "h-2"}));
}

// The cloud stores a write-off and its answer is lost: the row stays unsent and goes out again
// next cycle, and the cloud takes it as the document of its uuid, not as a second one.
void TestBackSyncDBService::createWithALostAnswerIsOneDocument()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "warehouse_writeoff",
                               {{"type_operation", "post"}, {"id", QJsonValue::Null}, {"uuid", "w-1"}, {"note", "a"}})});
    m_cloud->addFault({{"path", "/terminal/v1/warehouse/writeoffs"}, {"kind", "lost"}, {"times", 1}});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync"), QStringList());
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-1"});
    QCOMPARE(m_cloud->requests("/warehouse/writeoffs").size(), 2);
    const QJsonArray documents = m_cloud->control("GET", "/__control/resources?domain=demo&resource=warehouse/writeoffs")
                                     .value("items")
                                     .toArray();
    QCOMPARE(documents.size(), 1);
    QCOMPARE(documents.at(0)["uuid"].toString(), QStringLiteral("w-1"));
}

void TestBackSyncDBService::permanentRefusalLetsTheRestGoOn()
{
    auto t = terminal();
    QVERIFY(t);
    t->setConfig(30000, 3);
    // The cloud knows no order 998 or 999 and no write-off 999: each answers 404 for good.
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "patch"}, {"id", 999}, {"note", "x"}}),
                    journalRow("h-2", "orders", {{"type_operation", "delete"}, {"id", 998}}),
                    journalRow("h-3", "warehouse_writeoff", {{"type_operation", "delete"}, {"id", 999}}),
                    journalRow("h-4", "warehouse_writeoff", {{"type_operation", "post"}, {"note", "spoilt"}}),
                    journalRow("h-5", "warehouse_invoice", {{"type_operation", "post"}, {"note", "delivery"}})});
    QVERIFY(waitForFuture(t->env.syncModel->update()));
    QCOMPARE(t->env.syncModel->rowCount(), 5);
    QSignalSpy finished(t->service.get(), &BackSyncDBService::httpSyncFinished);
    QSignalSpy pushes(t->service.get(), &IService::push);
    m_cloud->clearRequests();

    // The first batch holds three refusals; nothing of it is held back by them.
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 3);
    QCOMPARE(sentUuids("http_sync"), QStringList());
    QCOMPARE(pushes.size(), 1);
    QVERIFY(pushes.at(0).at(1).toString().startsWith(QStringLiteral("Не удалось синхронизировать http-данные: ")));
    const QStringList refused = logLines("op=sent status=refused");
    QCOMPARE(refused.size(), 3);
    QVERIFY2(refused.at(0).startsWith(R"(2 [SYNC][HTTP] op=sent status=refused uuid="h-1" table="orders" operation="patch" http=404)"),
             qPrintable(refused.at(0)));
    QVERIFY2(refused.at(2).contains(R"(desc="Object not found: 999")"), qPrintable(refused.at(2)));
    QCOMPARE(t->service->httpErrors(), 0);

    // Tried again each cycle without taking the places of the documents behind them.
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QStringList sent;
    for (const QJsonValue &r : m_cloud->requests())
        sent.append(r["method"].toString() + " " + r["path"].toString());
    QCOMPARE(sent, (QStringList{"PATCH /terminal/v1/orders/999", "DELETE /terminal/v1/orders/998",
                                "POST /terminal/v1/warehouse/invoices", "DELETE /terminal/v1/warehouse/writeoffs/999",
                                "POST /terminal/v1/warehouse/writeoffs"}));
    QCOMPARE(sentUuids("http_sync"), (QStringList{"h-4", "h-5"}));
    QCOMPARE(finished.size(), 1);
    QVERIFY(waitForFuture(t->env.syncModel->update()));
    QCOMPARE(t->env.syncModel->rowCount(), 3);
}

void TestBackSyncDBService::refusalKinds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("goesOn");
    for (const int status : {400, 403, 404, 409, 422})
        QTest::newRow(qPrintable(QString::number(status))) << status << true;
    // An expired token, a time-out or a rate limit may pass: the replay stops and retries.
    for (const int status : {401, 408, 429, 500, 503})
        QTest::newRow(qPrintable(QString::number(status))) << status << false;
}

void TestBackSyncDBService::refusalKinds()
{
    QFETCH(int, status);
    QFETCH(bool, goesOn);
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}}),
                    journalRow("h-2", "warehouse_inventory", {{"type_operation", "post"}, {"n", 1}})});
    m_cloud->addFault({{"path", "/terminal/v1/orders"}, {"kind", "refuse"}, {"status", status}, {"times", 1}});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), goesOn ? 2 : 1);
    QCOMPARE(sentUuids("http_sync"), goesOn ? QStringList{"h-2"} : QStringList());
    QCOMPARE(logLines("op=sent status=refused").size(), goesOn ? 1 : 0);
    // Either way the refused row goes out again next cycle.
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync").size(), 2);
}

void TestBackSyncDBService::unsendableRowsStayUnsentAndOutOfTheWay()
{
    auto t = terminal();
    QVERIFY(t);
    t->setConfig(30000, 2);
    t->journalHttp({journalRow("h-1", "table_booking", {{"type_operation", "post"}}),
                    journalRow("h-2", "orders", {{"type_operation", "put"}, {"secret", "body"}}),
                    journalRow("h-3", "orders", {{"type_operation", "post"}, {"uuid", "o-3"}})});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 0);
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 1);
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-3"});
    const QStringList warnings = logLines("cannot be sent");
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(logLines("uuid=\"h-2\" table=\"orders\" operation=\"put\"").size(), 1);
    QVERIFY(!warnings.join(' ').contains("body"));
}

void TestBackSyncDBService::replayErrorCounting()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    QSignalSpy pushes(t->service.get(), &IService::push);
    AsyncHttpReply::setTimeoutOverride(500);
    m_cloud->addFault({{"path", "/terminal/v1/orders"}, {"kind", "silent"}, {"times", 5}});
    // Four transport failures only log; the fifth also shows.
    for (int i = 0; i < 4; ++i)
        QVERIFY(t->replay());
    QCOMPARE(pushes.size(), 0);
    QCOMPARE(t->service->httpErrors(), 4);
    QVERIFY(t->replay());
    QCOMPARE(t->service->httpErrors(), 0);
    QCOMPARE(pushes.size(), 1);
    QVERIFY(pushes.at(0).at(1).toString().startsWith(QStringLiteral("Не удалось синхронизировать http-данные: ")));
    // A refusal shows every time.
    m_cloud->addFault({{"path", "/terminal/v1/orders"}, {"kind", "refuse"}, {"status", 422}, {"times", 2}});
    QVERIFY(t->replay());
    QVERIFY(t->replay());
    QCOMPARE(pushes.size(), 3);
    QCOMPARE(t->service->httpErrors(), 0);
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-1"});
}

void TestBackSyncDBService::forciblySyncRunsBothJobs()
{
    auto t = terminal();
    QVERIFY(t);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    m_cloud->clearRequests();
    QVERIFY(waitForFuture(t->service->forciblySync(), 20000));
    QCOMPARE(count("sync", "is_sync = 0") + count("http_sync", "is_sync = 0"), 0);
    const QJsonArray requests = m_cloud->requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0)["path"].toString().endsWith("/v2/sync-db"));
    QVERIFY(!t->service->isTimerActive());
}

void TestBackSyncDBService::directRequests()
{
    auto t = terminal();
    QVERIFY(t);
    m_cloud->clearRequests();
    Outcome created = outcomeOf(t->service->httpRequestFuture(
        {{"orders", QJsonObject{{"type_operation", "post"}, {"uuid", "a/1"}, {"tableBooking", QJsonObject{}}}}}));
    QVERIFY(created.ok);
    Outcome patched = outcomeOf(t->service->httpRequestFuture(
        {{"orders", QJsonObject{{"type_operation", "patch"}, {"uuid", "a/1"}, {"comment", "later"}}}}));
    QVERIFY(patched.ok);
    QCOMPARE(patched.value["comment"].toString(), QStringLiteral("later"));
    const QJsonArray requests = m_cloud->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1)["path"].toString(), QStringLiteral("/terminal/v1/orders/a%2F1"));
    QVERIFY(!requests.at(1)["body"].toObject().contains("type_operation"));

    // Requests that cannot be made answer an empty object without a call.
    for (const QJsonObject &request : {QJsonObject{{"table_booking", QJsonObject{{"type_operation", "post"}}}},
                                       QJsonObject{{"orders", QJsonArray{}}},
                                       QJsonObject{{"orders", QJsonObject{{"type_operation", "put"}}}}, QJsonObject{}}) {
        Outcome none = outcomeOf(t->service->httpRequestFuture(request));
        QVERIFY(none.ok);
        QVERIFY(none.value.isEmpty());
    }
    QCOMPARE(m_cloud->requests().size(), 2);

    // A refusal fails the future.
    Outcome missing = outcomeOf(t->service->httpRequestFuture(
        {{"orders", QJsonObject{{"type_operation", "delete"}, {"uuid", "nope"}}}}));
    QCOMPARE(missing.kind, QStringLiteral("vtapi"));
}

void TestBackSyncDBService::rowsOfOtherTerminalsAreJournalled()
{
    auto t = terminal();
    QVERIFY(t);
    t->service->insertBackSync({{"order", QJsonArray{QJsonObject{{"uuid", "o-9"}, {"updated_by", 3}, {"updated_at", 1700000001}}}},
                                {"hall", QJsonArray{QJsonObject{{"uuid", "h-9"}}}},
                                {"menu", QJsonArray{7, QJsonObject{{"uuid", "m-9"}, {"name", "Чай"}}}}});
    QTRY_COMPARE(count("sync"), 2);
    QSqlQuery q(QSqlDatabase::database());
    QVERIFY(q.exec("SELECT name, entity_uuid, updated_by, updated_at, is_sync, body FROM sync ORDER BY id"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("order"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("o-9"));
    QCOMPARE(q.value(2).toInt(), 3);
    QCOMPARE(q.value(3).toLongLong(), 1700000001LL);
    QCOMPARE(q.value(4).toInt(), 0);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("menu"));
    QCOMPARE(q.value(2).toInt(), 0);
    QCOMPARE(QJsonDocument::fromJson(q.value(5).toByteArray()).object()["name"].toString(), QStringLiteral("Чай"));
    QCOMPARE(logLines("op=insertBackSync status=skip").size(), 1);
}

void TestBackSyncDBService::quitAgainstASilentCloudIsBounded()
{
    auto t = terminal();
    QVERIFY(t);
    t->service->setStopWaitMs(1500);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    m_cloud->addFault({{"path", "*"}, {"kind", "silent"}});

    // manualSync waits for the exchange it starts, gives up at the bound and cancels the requests.
    QVERIFY(t->service->manualSync().isFinished());
    QVERIFY(t->service->isTimerActive());
    QCOMPARE(count("sync", "is_sync = 0"), 1);
    QCOMPARE(count("http_sync", "is_sync = 0"), 1);

    // stop() likewise, with both jobs hanging.
    t->service->terminalSync(true);
    t->service->httpSync(true);
    t->service->stop();
    QVERIFY(!t->service->isTimerActive());
    QCOMPARE(count("sync", "is_sync = 0"), 1);
    QCOMPARE(count("http_sync", "is_sync = 0"), 1);
    QVERIFY(!logLines("did not finish in time").isEmpty());

    // Offline it sends nothing and returns at once.
    m_cloud->clearFaults();
    m_cloud->clearRequests();
    t->env.isOnline.set(false);
    QVERIFY(t->service->manualSync().isFinished());
    QCOMPARE(m_cloud->requests().size(), 0);

    // Asked to try even offline, it sends the journal, and the timer stays parked.
    QVERIFY(t->service->manualSync(BackSyncDBService::Reach::EvenOffline).isFinished());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(count("http_sync", "is_sync = 0"), 0);
    QVERIFY(!t->service->isTimerActive());
}

void TestBackSyncDBService::mergeSyncs()
{
    Terminal t(m_cloud->host(), kTerminalA, false);
    const QList<Sync> merged = t.service->mergeSyncs(
        {journalRow("1", "order", {{"uuid", "A"}, {"x", 1}}), journalRow("2", "order", {{"uuid", "B"}, {"y", 2}}),
         journalRow("3", "order", {{"uuid", "A"}, {"x", 3}, {"z", 4}})});
    QCOMPARE(merged.size(), 2);
    QCOMPARE(merged.at(0).uuid, QStringLiteral("1"));
    QCOMPARE(merged.at(0).body, (QJsonObject{{"uuid", "A"}, {"x", 3}, {"z", 4}}));
    QCOMPARE(merged.at(1).body, (QJsonObject{{"uuid", "B"}, {"y", 2}}));
}

QTEST_GUILESS_MAIN(TestBackSyncDBService)
#include "tst_backsyncdbservice.moc"

/*
 * Runs the flows that save and remove warehouse documents and checks the rows they leave in the
 * http_sync queue. Every data row gets a fresh fixture with four queued rows and a clock stopped
 * at kNow, so times can be compared exactly. A test runs a flow through the fixture, turns its
 * result into texts, then reads the table with SQL. The sync model holds just the unsent rows and
 * may catch up later than the table, so its expected growth or shrinking is awaited and not read
 * at once.
 */
#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Four days after the closing day used by save_data(), so a document dated now is accepted. The
// expected updated_at and deleted_at values derive from it too.
const QDateTime kNow(QDate(2024, 2, 5), QTime(10, 0));

// Flattens a result for comparison: success gives an empty list, a refusal gives two entries, the
// message and its description.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// Midnight in the machine's own time zone. The documents carry dates without a zone, so a closing
// time fixed in UTC would shift the boundary rows wherever local time differs from UTC.
qint64 localMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
}

// Queued rows: document d1 has an unsent and a sent row, d2 an unsent one, and one unsent row
// belongs to a document saved without a uuid.
const QStringList kFixture{
    QStringLiteral("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at) VALUES"
                   " ('h1', 'd1', 'warehouse_writeoff', '{}', 0, 1, 1), ('h2', 'd1', 'warehouse_writeoff', '{}', 1, 1, 1),"
                   " ('h3', 'd2', 'warehouse_invoice', '{}', 0, 1, 1), ('h4', '', 'warehouse_inventory', '{}', 0, 1, 1)"),
};

} // namespace

class TestWarehouseFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void save_data();
    void save();
    void saveWithoutUuidQueuesUnderAFreshOne();
    void removal_data();
    void removal();
    void readOnlyJournalChangesNothing();
    void failingJournalWriteFailsTheFlow_data();
    void failingJournalWriteFailsTheFlow();

private:
    // Replaces the whole common configuration with a default one in which only the closing date is
    // set; 0 stands for no closing date.
    void setClosing(qint64 seconds)
    {
        CommonConfig common;
        common.date_closing_financial_transactions = seconds;
        f->env.commonConfig.set(common);
    }
    // A snapshot in insertion order, such as "h1|d1|0" for the first fixture row. Comparing two of
    // them shows added, removed and newly sent rows alike.
    QStringList queued() const
    {
        return f->strings("SELECT uuid || '|' || entity_uuid || '|' || is_sync FROM http_sync ORDER BY id");
    }

    // Owned by the test: created in init() and deleted in cleanup() around each data row.
    OrderFlowFixture *f = nullptr;
};

void TestWarehouseFlows::init()
{
    // The clock is stopped before the fixture is built, so nothing in a case runs on the real
    // time.
    FlowClock::set([] { return kNow; });
    f = new OrderFlowFixture;
    QVERIFY(f->ok());
    QVERIFY(f->exec(kFixture));
    // The fixture rows were inserted by plain SQL, so the model has to be told to read them.
    QVERIFY(waitForFuture(f->env.syncModel->update()));
    // Three of the four rows: h2 is already sent and so is not shown.
    QTRY_COMPARE(f->env.syncModel->rowCount(), 3);
}

void TestWarehouseFlows::cleanup()
{
    delete f;
    f = nullptr;
    // An empty function takes out the fixed time set by init().
    FlowClock::set({});
}

// Rows: kind, document, closing date (0: none), answer; on success the queued body's
// "type_operation" and "id" (-1: null).
void TestWarehouseFlows::save_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<qint64>("closing");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("id");

    // The first permitted moment is 2024-02-01 00:00:00 local time. The rows below try that very
    // second, which passes, and the one before it, which does not.
    const qint64 closing = localMidnight(QDate(2024, 2, 1));
    const QString early = QStringLiteral("Дата проведения не может быть раньше разрешенной");
    const QString earlyIncoming = QStringLiteral("Входящая дата не может быть раньше разрешенной");
    const QString unknownKind = QStringLiteral("Неизвестный тип документа");
    // The uuid d9 is not in the fixture, so a queued row with it must be new. A pair with an
    // existing key replaces the default value.
    const auto doc = [](std::initializer_list<QPair<QString, QJsonValue>> pairs) {
        QJsonObject out{{"uuid", "d9"}, {"comment", "склад"}};
        for (const auto &pair : pairs)
            out.insert(pair.first, pair.second);
        return out;
    };

    QTest::newRow("no id posts") << "warehouse_writeoff" << doc({}) << qint64(0) << "" << "post" << -1;
    // An id of 0 counts as no id: the document is posted as new and the queued body carries null,
    // not 0.
    QTest::newRow("id 0 posts") << "warehouse_writeoff" << doc({{"id", 0}}) << qint64(0) << "" << "post" << -1;
    QTest::newRow("id 57 patches") << "warehouse_writeoff" << doc({{"id", 57}}) << qint64(0) << "" << "patch" << 57;
    // An id sent as text is accepted, and the queued body holds it as the number 57.
    QTest::newRow("id \"57\" patches") << "warehouse_inventory" << doc({{"id", "57"}}) << qint64(0) << "" << "patch" << 57;
    QTest::newRow("posted at local midnight of the closing day")
        << "warehouse_writeoff" << doc({{"processed_at", "2024-02-01 00:00:00"}}) << closing << "" << "post" << -1;
    QTest::newRow("posted one second before") << "warehouse_writeoff" << doc({{"processed_at", "2024-01-31 23:59:59"}})
                                              << closing << early << "" << 0;
    // Once a closing date is set, a missing posting date is refused like an early one; the first
    // row shows that it passes when there is none.
    QTest::newRow("no posting date under a closing date") << "warehouse_writeoff" << doc({}) << closing << early << "" << 0;
    // The date itself, 5 February, lies after the closing day. The refusal comes from the "T", as
    // only the form with a space is accepted.
    QTest::newRow("posting date with a T") << "warehouse_writeoff" << doc({{"processed_at", "2024-02-05T10:00:00"}})
                                           << closing << early << "" << 0;
    QTest::newRow("invoice with an early incoming date")
        << "warehouse_invoice" << doc({{"processed_at", "2024-02-05 10:00:00"}, {"doc_date", "2024-01-31 23:59:59"}})
        << closing << earlyIncoming << "" << 0;
    // Both dates break the rule, and the answer names the posting date: it is checked first.
    QTest::newRow("invoice with both dates early, posting date first")
        << "warehouse_invoice" << doc({{"processed_at", "2024-01-05 10:00:00"}, {"doc_date", "2024-01-05 10:00:00"}})
        << closing << early << "" << 0;
    QTest::newRow("invoice dated at midnight")
        << "warehouse_invoice" << doc({{"processed_at", "2024-02-05 10:00:00"}, {"doc_date", "2024-02-01 00:00:00"}})
        << closing << "" << "post" << -1;
    // The same kind of early doc_date that stops an invoice passes here, because the incoming date
    // is checked for invoices alone.
    QTest::newRow("write-off with an early incoming date")
        << "warehouse_writeoff" << doc({{"processed_at", "2024-02-05 10:00:00"}, {"doc_date", "2024-01-05 10:00:00"}})
        << closing << "" << "post" << -1;
    // Kinds are matched with their letter case. The next row names a real table, which still does
    // not make it a document kind.
    QTest::newRow("kind in other letter case") << "Warehouse_Invoice" << doc({}) << qint64(0) << unknownKind << "" << 0;
    QTest::newRow("kind of another table") << "sync" << doc({}) << qint64(0) << unknownKind << "" << 0;
    QTest::newRow("no kind") << "" << doc({}) << qint64(0) << unknownKind << "" << 0;
}

void TestWarehouseFlows::save()
{
    QFETCH(QString, table);
    QFETCH(QJsonObject, document);
    QFETCH(qint64, closing);
    QFETCH(QString, answer);
    QFETCH(QString, operation);
    QFETCH(int, id);
    setClosing(closing);
    const QStringList before = queued();
    // Set up before the run, as a spy records only later signals. Neither a saved nor a refused
    // document may report changed tables.
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    LogCapture log;

    const FlowResult result = f->run("save_warehouse_api_flow", {{"args", document}, {"tableName", table}});

    QCOMPARE(tables.size(), 0);
    if (!answer.isEmpty()) {
        // A refusal comes with an empty description, leaves queue and model as they were, and
        // writes a single log line.
        QCOMPARE(texts(result), (QStringList{answer, QString()}));
        QCOMPARE(queued(), before);
        QCOMPARE(f->env.syncModel->rowCount(), 3);
        QCOMPARE(log.taken().size(), 1);
        QCOMPARE(log.taken()[0].text,
                 QStringLiteral("[FLOW][SAVEWAREHOUSEAPI] status=error msg=\"%1\" desc=\"\"").arg(answer));
        return;
    }
    QCOMPARE(texts(result), QStringList());
    QSqlQuery q(f->db.db());
    // The four fixture rows have ids 1 to 4, so anything above is what the flow added.
    QVERIFY(q.exec("SELECT entity_uuid, name, body, is_sync, updated_by, updated_at FROM http_sync WHERE id > 4"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("d9"));
    QCOMPARE(q.value(1).toString(), table);
    // The body must be the document as sent, with only the operation and the id set by the flow.
    // Other fields, such as the comment, have to survive unchanged; key order does not matter in
    // this comparison.
    QJsonObject expected = document;
    expected.insert("type_operation", operation);
    expected.insert("id", id < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(id));
    QCOMPARE(QJsonDocument::fromJson(q.value(2).toByteArray()).object(), expected);
    QCOMPARE(q.value(3).toInt(), 0);
    QCOMPARE(q.value(4).toInt(), 42);
    QCOMPARE(q.value(5).toLongLong(), kNow.toSecsSinceEpoch());
    QVERIFY(!q.next());
    QTRY_COMPARE(f->env.syncModel->rowCount(), 4);
}

void TestWarehouseFlows::saveWithoutUuidQueuesUnderAFreshOne()
{
    QCOMPARE(texts(f->run("save_warehouse_api_flow", {{"args", QJsonObject{{"id", 3}}}, {"tableName", "warehouse_writeoff"}})),
             QStringList());
    const QString entity = f->value("SELECT entity_uuid FROM http_sync WHERE id > 4").toString();
    // A UUID as text without braces: 32 hex digits and 4 dashes. The next check shows that the
    // generated value goes into the column only, not into the body.
    QCOMPARE(entity.size(), 36);
    QCOMPARE(QJsonDocument::fromJson(f->value("SELECT body FROM http_sync WHERE id > 4").toByteArray()).object(),
             (QJsonObject{{"id", 3}, {"type_operation", "patch"}}));
}

// Rows: the arguments, the answer, then the rows of http_sync afterwards (fixture rows by
// uuid, a new deletion as "delete|<entity>") and the unsent count.
void TestWarehouseFlows::removal_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("unsent");

    const QStringList all{"h1|d1|0", "h2|d1|1", "h3|d2|0", "h4||0"};
    // An id leads to a queued deletion, and the rows already waiting for d1 stay. The unsent count
    // goes from 3 to 4.
    QTest::newRow("by id queues a deletion beside unsent rows")
        << QJsonObject{{"id", 57}, {"uuid", "d1"}, {"tableName", "warehouse_writeoff"}} << QStringList()
        << all + QStringList{"delete|d1|0"} << 4;
    QTest::newRow("by id sent as text") << QJsonObject{{"id", "57"}, {"uuid", "d1"}, {"tableName", "warehouse_writeoff"}}
                                        << QStringList() << all + QStringList{"delete|d1|0"} << 4;
    QTest::newRow("by id without uuid") << QJsonObject{{"id", 57}, {"tableName", "warehouse_writeoff"}} << QStringList()
                                        << all + QStringList{"delete||0"} << 4;
    // Without an id there is nothing to delete remotely, so the document's own rows go, the sent
    // h2 included. Only h1 was unsent, hence 3 - 1 = 2.
    QTest::newRow("by uuid only drops its queued rows")
        << QJsonObject{{"uuid", "d1"}, {"tableName", "warehouse_writeoff"}} << QStringList()
        << QStringList{"h3|d2|0", "h4||0"} << 2;
    // The uuid must be matched as plain text. Were it pasted into the statement, the condition
    // would hold for every row and empty the queue.
    QTest::newRow("by a uuid holding a quote") << QJsonObject{{"uuid", "d1' OR '1'='1"}, {"tableName", "warehouse_writeoff"}}
                                               << QStringList() << all << 3;
    // Id 0 and an empty uuid both count as absent. The refusal also protects h4, whose entity is
    // empty and would match an empty uuid.
    QTest::newRow("neither id nor uuid") << QJsonObject{{"id", 0}, {"uuid", ""}, {"tableName", "warehouse_writeoff"}}
                                         << QStringList{"Не удалось найти документ", ""} << all << 3;
    QTest::newRow("unknown kind") << QJsonObject{{"id", 57}, {"uuid", "d1"}, {"tableName", "warehouse"}}
                                  << QStringList{"Неизвестный тип документа", ""} << all << 3;
}

void TestWarehouseFlows::removal()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, answer);
    QFETCH(QStringList, rows);
    QFETCH(int, unsent);

    QCOMPARE(texts(f->run("remove_warehouse_api_flow", args)), answer);

    QStringList now;
    QSqlQuery q(f->db.db());
    QVERIFY(q.exec("SELECT uuid, entity_uuid, is_sync, body, updated_by FROM http_sync ORDER BY id"));
    while (q.next()) {
        const QJsonObject body = QJsonDocument::fromJson(q.value(3).toByteArray()).object();
        // Fixture rows have the body "{}" and are listed by uuid. A body with content marks a
        // deletion made by the flow, whose generated uuid cannot be predicted, so it is listed as
        // "delete" instead.
        if (body.isEmpty()) {
            now << q.value(0).toString() + "|" + q.value(1).toString() + "|" + q.value(2).toString();
            continue;
        }
        QCOMPARE(body, (QJsonObject{{"type_operation", "delete"}, {"id", 57}, {"deleted_at", "2024-02-05 10:00:00"}}));
        QCOMPARE(q.value(4).toInt(), 42);
        now << "delete|" + q.value(1).toString() + "|" + q.value(2).toString();
    }
    QCOMPARE(now, rows);
    QTRY_COMPARE(f->env.syncModel->rowCount(), unsent);
}

void TestWarehouseFlows::readOnlyJournalChangesNothing()
{
    // With a read-only journal the flows still answer success but write nothing. The three calls
    // cover the separate ways to change the queue: saving, dropping rows by uuid and queueing a
    // deletion by id.
    f->env.syncModel->setReadOnly(true);
    const QStringList before = queued();
    QCOMPARE(texts(f->run("save_warehouse_api_flow", {{"args", QJsonObject{{"uuid", "d9"}}}, {"tableName", "warehouse_writeoff"}})),
             QStringList());
    QCOMPARE(texts(f->run("remove_warehouse_api_flow", {{"uuid", "d1"}, {"tableName", "warehouse_writeoff"}})),
             QStringList());
    QCOMPARE(texts(f->run("remove_warehouse_api_flow", {{"id", 5}, {"uuid", "d1"}, {"tableName", "warehouse_writeoff"}})),
             QStringList());
    QCOMPARE(queued(), before);
    QCOMPARE(f->env.syncModel->rowCount(), 3);
}

// The trigger has to fit the statement a flow uses: saving and removal by id insert a row, removal
// by uuid deletes rows.
void TestWarehouseFlows::failingJournalWriteFailsTheFlow_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QJsonObject>("args");

    QTest::newRow("save") << "BEFORE INSERT" << "save_warehouse_api_flow"
                          << QJsonObject{{"args", QJsonObject{{"uuid", "d9"}}}, {"tableName", "warehouse_writeoff"}};
    QTest::newRow("remove by id") << "BEFORE INSERT" << "remove_warehouse_api_flow"
                                  << QJsonObject{{"id", 57}, {"uuid", "d1"}, {"tableName", "warehouse_writeoff"}};
    QTest::newRow("remove by uuid") << "BEFORE DELETE" << "remove_warehouse_api_flow"
                                    << QJsonObject{{"uuid", "d1"}, {"tableName", "warehouse_writeoff"}};
}

void TestWarehouseFlows::failingJournalWriteFailsTheFlow()
{
    QFETCH(QString, trigger);
    QFETCH(QString, flow);
    QFETCH(QJsonObject, args);
    // RAISE(ABORT) makes SQLite fail the statement and undo its changes, so even the removal that
    // matches two rows leaves both in place.
    QVERIFY(f->exec({"CREATE TRIGGER refuse " + trigger + " ON http_sync BEGIN SELECT RAISE(ABORT, 'journal refused'); END"}));
    const QStringList before = queued();

    const FlowResult result = f->run(flow, args);

    QCOMPARE(result.size(), 2);
    // The user gets a general text on a rejected write; the trigger's own message does not appear
    // in the description.
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    QCOMPARE(queued(), before);
    QCOMPARE(f->env.syncModel->rowCount(), 3);
}

QTEST_MAIN(TestWarehouseFlows)
#include "tst_warehouseflows.moc"

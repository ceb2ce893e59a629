// Applying other terminals' rows: the merge rule per row, the shift decisions, the batch's
// order and signals, failures, and batches queued one after another.

#include "../../models/modeltestsupport.h"

#include "appenv.h"
#include "entities/order.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "shared/appexception.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <functional>

using ModelTest::LogCapture;

namespace {

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestEntitiesUpdater : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<LogicService> m_logic;
    std::unique_ptr<EntitiesUpdater> m_updater;

    void makeUpdater()
    {
        m_updater.reset();
        m_logic.reset();
        m_env = std::make_unique<AppEnv>();
        m_logic = std::make_unique<LogicService>(m_env.get());
        m_updater = std::make_unique<EntitiesUpdater>(m_env.get(), m_logic.get());
    }

    // Applies the batch and lets the queued signals arrive.
    // The general shift "g1" stored and current in the environment, as a terminal holds it.
    bool holdGeneralShift(qint64 updatedAt, qint64 closedAt)
    {
        if (!m_db->execAll({QStringLiteral("INSERT INTO shift (uuid, type, number, created_at, updated_at, closed_at)"
                                           " VALUES ('g1', 'general', 1, 10, %1, %2)")
                                .arg(updatedAt)
                                .arg(closedAt)}))
            return false;
        Shift g;
        g.uuid = QStringLiteral("g1");
        g.type = Shift::GENERAL_TYPE;
        g.number = 1;
        g.created_at = 10;
        g.updated_at = updatedAt;
        g.closed_at = closedAt;
        m_env->generalShift.set(g);
        return true;
    }

    bool apply(const QJsonObject &batch, bool expectOk = true,
               EntitiesUpdater::Arrival arrival = EntitiesUpdater::Arrival::Live,
               EntitiesUpdater::Journal journal = EntitiesUpdater::Journal::Received)
    {
        QFuture<void> f(m_updater->update(batch, arrival, journal));
        // A bound for a hung batch only: thousands of rows take long on a loaded machine.
        if (!waitForFuture(f, 180000))
            return false;
        bool failed = false;
        try {
            f.waitForFinished();
        } catch (const AppException &) {
            failed = true;
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return failed != expectOk;
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO `order` (uuid, status, comment, number, updated_at) VALUES ('o1', 'new', 'keep', '7', 100)")}));
        makeUpdater();
    }

    void cleanup()
    {
        m_updater.reset();
        m_logic.reset();
        m_env.reset();
        m_db.reset();
    }

    // One order row over the stored order 'o1' (status new, comment keep, number 7, time 100).
    void orderRow_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<qint64>("updatedAt");
        QTest::addColumn<int>("orders");

        QTest::newRow("newer partial row: new status, other columns kept")
            << R"([{"uuid":"o1","status":"packaged","updated_at":200}])" << "packaged" << "keep" << qint64(200) << 1;
        QTest::newRow("older row: stored order unchanged")
            << R"([{"uuid":"o1","status":"packaged","updated_at":50}])" << "new" << "keep" << qint64(100) << 1;
        QTest::newRow("no updated_at: not applied")
            << R"([{"uuid":"o1","status":"packaged"}])" << "new" << "keep" << qint64(100) << 1;
        QTest::newRow("huge updated_at: counts as unset, not applied")
            << R"([{"uuid":"o1","status":"packaged","updated_at":1e300}])" << "new" << "keep" << qint64(100) << 1;
        QTest::newRow("equal time, greater value wins")
            << R"([{"uuid":"o1","status":"zz","updated_at":100}])" << "zz" << "keep" << qint64(100) << 1;
        QTest::newRow("equal time, smaller value loses")
            << R"([{"uuid":"o1","status":"aa","updated_at":100,"updated_changes":{"by":"b","b":1}}])" << "new" << "keep"
            << qint64(100) << 1;
        QTest::newRow("equal time, null loses to a set value")
            << R"([{"uuid":"o1","status":null,"comment":null,"updated_at":100,"updated_changes":{"by":"b","b":1}}])"
            << "new" << "keep" << qint64(100) << 1;
        QTest::newRow("two rows folded: the second's status, the first's comment")
            << R"([{"uuid":"o1","status":"a","comment":"first","updated_at":150},{"uuid":"o1","status":"given","updated_at":160}])"
            << "given" << "first" << qint64(160) << 1;
        QTest::newRow("row without uuid: nothing written")
            << R"([{"status":"packaged","updated_at":300}])" << "new" << "keep" << qint64(100) << 1;
        QTest::newRow("new uuid: written alone, stored order untouched")
            << R"([{"uuid":"o2","status":"x","updated_at":1}])" << "new" << "keep" << qint64(100) << 2;
        QTest::newRow("unknown keys ignored")
            << R"([{"uuid":"o1","status":"p","evil":"DROP TABLE sync","updated_at":200}])" << "p" << "keep" << qint64(200) << 1;
    }

    void orderRow()
    {
        QFETCH(QString, rows);
        QFETCH(QString, status);
        QFETCH(QString, comment);
        QFETCH(qint64, updatedAt);
        QFETCH(int, orders);
        QSignalSpy announced(m_env.get(), &AppEnv::tablesChanged);
        QSignalSpy entity(m_updater.get(), &EntitiesUpdater::updateEnvEntity);
        QVERIFY(apply({{QStringLiteral("order"), QJsonDocument::fromJson(rows.toUtf8()).array()}}));
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), status);
        QCOMPARE(m_db->scalar("SELECT comment FROM `order` WHERE uuid = 'o1'").toString(), comment);
        QCOMPARE(m_db->scalar("SELECT updated_at FROM `order` WHERE uuid = 'o1'").toLongLong(), updatedAt);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), orders);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().first().value<TableSet>(), TableSet{QStringLiteral("order")});
        QCOMPARE(entity.size(), 1);
    }

    // Two changes of one second on two terminals: whichever order the rows arrive in, both end
    // with the same change whole, the order handed out over the one packed, never the status of
    // one and the rest of the other.
    void equalTimeConflictsConverge()
    {
        const QJsonObject a = obj(R"({"order":[{"uuid":"o1","status":"packaged","is_closed":false,"comment":"A",)"
                                  R"("number_guests":10,"updated_at":300,"updated_changes":{"by":"a","a":1}}]})");
        const QJsonObject b = obj(R"({"order":[{"uuid":"o1","status":"given","is_closed":true,"comment":"Z",)"
                                  R"("number_guests":2,"updated_at":300,"updated_changes":{"by":"b","b":1}}]})");
        const auto held = [this] {
            return m_db->scalar("SELECT status || '|' || is_closed || '|' || comment || '|' || number_guests FROM `order`")
                .toString();
        };
        QVERIFY(apply(a));
        QVERIFY(apply(b));
        const QString first = held();
        cleanup();
        init();
        QVERIFY(apply(b));
        QVERIFY(apply(a));
        QCOMPARE(held(), first);
        QCOMPARE(first, QStringLiteral("given|1|Z|2"));
    }

    // Two terminals change the order in the same second, each its own field, and then take the
    // other's row: both end on the same one of the two changes whole.
    void ownAndAPeersChangeOfOneSecondEndOnOneWhole()
    {
        const auto own = [this](const std::function<void(Order &)> &edit) {
            Order order;
            {
                QSqlQuery q(QSqlDatabase::database());
                if (!q.exec(QStringLiteral("SELECT * FROM `order` WHERE uuid = 'o1'")) || !q.next())
                    return false;
                order.fromRow(q);
            }
            edit(order);
            order.updated_at = 300;
            order.mark("updated_at");
            QFuture<void> stored = m_env->syncModel->store(order);
            if (!ModelTest::settle(stored))
                return false;
            try {
                stored.waitForFinished();
            } catch (const AppException &e) {
                qWarning("the change was not stored: %s", qPrintable(e.message()));
                return false;
            }
            return true;
        };
        const QJsonObject guests =
            obj(R"({"order":[{"uuid":"o1","number_guests":1,"updated_at":300,"updated_changes":{"by":"b","b":1}}]})");
        const QJsonObject comment =
            obj(R"({"order":[{"uuid":"o1","comment":"Z","updated_at":300,"updated_changes":{"by":"b","b":1}}]})");
        const auto held = [this] {
            return m_db->scalar("SELECT comment || '|' || ifnull(number_guests, '-') FROM `order`").toString();
        };
        QVERIFY(own([](Order &o) {
            o.number_guests = 1;
            o.mark("number_guests");
        }));
        QVERIFY(apply(comment));
        const QString first = held();
        cleanup();
        init();
        QVERIFY(own([](Order &o) {
            o.comment = QStringLiteral("Z");
            o.mark("comment");
        }));
        QVERIFY(apply(guests));
        QCOMPARE(held(), first);
        QCOMPARE(first, QStringLiteral("keep|1"));
    }

    // A later change that reopens an order empties its closing time, as it carried it.
    void laterRowEmptiesAStoredTime()
    {
        QVERIFY(m_db->execAll({QStringLiteral("UPDATE `order` SET status = 'given', is_closed = 1, closed_at = 150,"
                                              " updated_at = 150 WHERE uuid = 'o1'")}));
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o1","status":"packaged","is_closed":false,"closed_at":null,)"
                          R"("updated_at":152}]})")));
        QCOMPARE(m_db->scalar("SELECT status || '|' || is_closed || '|' || ifnull(closed_at, '-') FROM `order`").toString(),
                 QStringLiteral("packaged|0|-"));
    }

    // A kitchen-times record created and then made ready in the same second on another
    // terminal: the ready time is taken whichever row comes first, and a null never undoes it.
    void setValueWinsOverNullAtTheSameTime()
    {
        const QJsonObject created = obj(R"({"receipt_item_status_at":[{"uuid":"st1","receipt_item_uuid":"i1",)"
                                        R"("preparing_at":100,"ready_at":null,"created_at":100,"updated_at":100}]})");
        const QJsonObject ready = obj(R"({"receipt_item_status_at":[{"uuid":"st1","ready_at":160,"updated_at":100}]})");
        for (const bool readyFirst : {false, true}) {
            cleanup();
            init();
            QVERIFY(apply(readyFirst ? ready : created));
            QVERIFY(apply(readyFirst ? created : ready));
            QCOMPARE(m_db->scalar("SELECT ready_at FROM receipt_item_status_at WHERE uuid = 'st1'").toLongLong(), qint64(160));
            QCOMPARE(m_db->scalar("SELECT preparing_at FROM receipt_item_status_at WHERE uuid = 'st1'").toLongLong(), qint64(100));
        }
    }

    // Keys run in byte order; unhandled and empty keys are not passed on; the signals come
    // after the writes.
    void batchOrderAndPassThrough()
    {
        LogCapture log;
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QSignalSpy entity(m_updater.get(), &EntitiesUpdater::updateEnvEntity);
        QSignalSpy announced(m_env.get(), &AppEnv::tablesChanged);
        const QJsonObject batch = obj(R"({"shift":[],"client":[{"uuid":"c1","name":"Ann","updated_at":5}],)"
                                      R"("config":[{"key":"domain","value":"evil"}],"hall":[{"uuid":"h"}],"order":[]})");
        QVERIFY(apply(batch));
        QCOMPARE(back.size(), 1);
        QCOMPARE(compact(back.first().first().toJsonObject()),
                 compact(obj(R"({"client":[{"uuid":"c1","created_at":0,"updated_at":5}]})"))); // "name" is no column
        QCOMPARE(entity.size(), 0); // empty "order" and "shift" apply nothing
        QCOMPARE(announced.size(), 1);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM client").toInt(), 1);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM config").toInt(), 0);
        int skipped = 0;
        for (const auto &line : LogCapture::take())
            skipped += line.text.contains(QLatin1String("status=skipped"));
        QCOMPARE(skipped, 2); // config and hall
    }

    // A table that cannot be read is logged and reported; the rest of the batch still lands.
    void failedTableIsReportedAndTheRestApplies()
    {
        QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE receipt")}));
        LogCapture log;
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        const QJsonObject batch = obj(R"({"receipt":[{"uuid":"r1","updated_at":1}],)"
                                      R"("receipt_item":[{"uuid":"i1","receipt_uuid":"r1","updated_at":1}]})");
        QFuture<void> f(m_updater->update(batch));
        QVERIFY(ModelTest::settle(f));
        QVERIFY_THROWS_EXCEPTION(AppException, f.waitForFinished());
        QCoreApplication::processEvents();
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_item").toInt(), 1);
        QTRY_COMPARE(back.size(), 1);
        bool logged = false;
        for (const auto &line : LogCapture::take())
            logged |= line.text.startsWith(QLatin1String("[SYNCDB] op=updateReceipt status=error msg=")) && line.level == 2;
        QVERIFY(logged);
    }

    // Batches queued back to back are applied one at a time, in the order they were queued.
    void batchesApplyInArrivalOrder()
    {
        QList<QFuture<void>> futures;
        for (int i = 1; i <= 20; ++i) {
            futures.append(QFuture<void>(m_updater->update(
                {{QStringLiteral("client"), QJsonArray{QJsonObject{{"uuid", QStringLiteral("c%1").arg(i)}, {"updated_at", 1}}}}})));
        }
        for (const auto &f : futures)
            QVERIFY(ModelTest::settle(f));
        QSqlQuery q(m_db->db());
        QVERIFY(q.exec(QStringLiteral("SELECT uuid FROM client ORDER BY rowid")));
        QStringList order;
        while (q.next())
            order.append(q.value(0).toString());
        QStringList expected;
        for (int i = 1; i <= 20; ++i)
            expected.append(QStringLiteral("c%1").arg(i));
        QCOMPARE(order, expected);
    }

    void shiftDecisions_data()
    {
        QTest::addColumn<QString>("held");    // AppEnv's general shift before: "" none, "open" g1 open
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("general"); // uuid of the general shift after ("" none)
        QTest::addColumn<bool>("generalOpen");
        QTest::addColumn<QString>("signal"); // "open", "close" or ""
        QTest::addColumn<int>("shifts");

        QTest::newRow("no general shift, open general arrives")
            << "" << R"([{"uuid":"g2","type":"general","number":2,"created_at":10,"updated_at":10}])"
            << "g2" << true << "open" << 1;
        QTest::newRow("row without type closes the held general shift")
            << "open" << R"([{"uuid":"g1","closed_at":50,"updated_at":60}])" << "g1" << false << "close" << 1;
        QTest::newRow("new general while one is open: becomes the general shift")
            << "open" << R"([{"uuid":"g3","type":"general","number":3,"created_at":10,"updated_at":10}])"
            << "g3" << true << "" << 2;
        QTest::newRow("stored general that is not the current one: ignored")
            << "open" << R"([{"uuid":"g0","closed_at":5,"updated_at":99}])" << "g1" << true << "" << 1;
        QTest::newRow("personal shift while none is held: written, variable stays empty")
            << "open" << R"([{"uuid":"p1","type":"personal","number":1,"created_at":10,"updated_at":10}])"
            << "g1" << true << "" << 2;
    }

    void shiftDecisions()
    {
        QFETCH(QString, held);
        QFETCH(QString, rows);
        QFETCH(QString, general);
        QFETCH(bool, generalOpen);
        QFETCH(QString, signal);
        QFETCH(int, shifts);
        QVERIFY(m_db->execAll({QStringLiteral("DELETE FROM shift")}));
        if (held == QLatin1String("open")) {
            QVERIFY(holdGeneralShift(10, 0));
            // a stored, closed general shift that is not the current one
            if (QTest::currentDataTag() == QByteArray("stored general that is not the current one: ignored"))
                QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO shift (uuid, type, number, created_at, updated_at, closed_at)"
                                                      " VALUES ('g0', 'general', 0, 1, 1, 0)")}));
        }
        QSignalSpy opened(m_updater.get(), &EntitiesUpdater::generalShiftOpen);
        QSignalSpy closed(m_updater.get(), &EntitiesUpdater::generealShiftClose);
        QSignalSpy entity(m_updater.get(), &EntitiesUpdater::updateEnvEntity);
        QVERIFY(apply({{QStringLiteral("shift"), QJsonDocument::fromJson(rows.toUtf8()).array()}}));
        QTRY_COMPARE(m_env->generalShift.get().uuid, general);
        QCOMPARE(m_env->generalShift.get().isOpened(), generalOpen);
        QCOMPARE(opened.size(), signal == QLatin1String("open") ? 1 : 0);
        QCOMPARE(closed.size(), signal == QLatin1String("close") ? 1 : 0);
        QCOMPARE(entity.size(), 1);
        QCOMPARE(entity.first().first().toString(), QStringLiteral("shift"));
        const int stored = m_db->scalar("SELECT count(*) FROM shift").toInt() - (QTest::currentDataTag() == QByteArray("stored general that is not the current one: ignored") ? 1 : 0);
        QCOMPARE(stored, shifts);
        QVERIFY(m_env->personalShift.get().uuid.isEmpty());
    }

    // Items going into work raise the new-items mark on a kitchen terminal only.
    void kitchenNewItemsMark_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<bool>("storedInWork");
        QTest::addColumn<bool>("mark");
        QTest::newRow("kt, item goes into work") << "kt" << false << true;
        QTest::newRow("kt, item already in work") << "kt" << true << false;
        QTest::newRow("pk never marks") << "pk" << false << false;
    }

    void kitchenNewItemsMark()
    {
        QFETCH(QString, appName);
        QFETCH(bool, storedInWork);
        QFETCH(bool, mark);
        const QVariant before = QCoreApplication::instance()->property("SHORT_APP_NAME");
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", appName);
        makeUpdater();
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", before);
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, in_work, updated_at)"
                                              " VALUES ('i1', 'r1', %1, 1)").arg(storedInWork ? 1 : 0)}));
        QVERIFY(apply(obj(R"({"receipt_item":[{"uuid":"i1","in_work":true,"updated_at":2}]})")));
        QTRY_COMPARE(m_env->hasNewReceiptItems.get(), mark);
        QCOMPARE(m_db->scalar("SELECT in_work FROM receipt_item").toInt(), 1);
    }

    // The recipe-change rule: a soft-deleted stored change does not count as stored.
    void recipeChangeOverDeletedIsWrittenAlone()
    {
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, price, created_at,"
                                              " updated_at, deleted_at) VALUES ('rc1', 'i1', 500, 1, 1, 9)")}));
        QVERIFY(apply(obj(R"({"receipt_item_recipe_change":[{"uuid":"rc1","receipt_item_uuid":"i1","updated_at":2}]})")));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM receipt_item_recipe_change").toInt(), 1);
        QVERIFY(m_db->scalar("SELECT price FROM receipt_item_recipe_change").isNull()
                || m_db->scalar("SELECT price FROM receipt_item_recipe_change").toInt() == 0);
        QVERIFY(m_db->scalar("SELECT deleted_at FROM receipt_item_recipe_change").toLongLong() == 0);
    }

    // Over the stored order 'o1' (status new, comment keep, number 7, time 100): what is
    // written, and what travels on for the cloud (the applied rows as stored), of a live batch
    // and of one a peer sends again to catch up.
    void onlyAppliedRowsTravelOn_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("onward");
        QTest::addColumn<bool>("repeat");

        QTest::newRow("newer row: as stored, with its author")
            << R"([{"uuid":"o1","status":"packaged","updated_at":200,"updated_by":3}])" << "packaged"
            << R"([{"uuid":"o1","status":"packaged","created_at":0,"updated_at":200,"updated_by":3}])" << false;
        QTest::newRow("older row: refused, nothing travels")
            << R"([{"uuid":"o1","status":"HACKED","updated_at":50}])" << "new" << "" << false;
        QTest::newRow("equal row that changes nothing: travels as stored")
            << R"([{"uuid":"o1","status":"new","updated_at":100}])" << "new"
            << R"([{"uuid":"o1","status":"new","created_at":0,"updated_at":100}])" << false;
        QTest::newRow("equal-time loser: travels as it was made")
            << R"([{"uuid":"o1","status":"aa","updated_at":100,"updated_changes":{"by":"b","b":1}}])" << "new"
            << R"([{"uuid":"o1","status":"aa","created_at":0,"updated_at":100,"updated_changes":{"by":"b","b":1}}])" << false;
        QTest::newRow("text where a time belongs: refused")
            << R"([{"uuid":"o1","status":"x","updated_at":"9999999999"}])" << "new" << "" << false;
        QTest::newRow("a day and more ahead: refused")
            << R"([{"uuid":"o1","status":"frozen","updated_at":8.9e15}])" << "new" << "" << false;
        QTest::newRow("repeated newer row: as stored")
            << R"([{"uuid":"o1","status":"packaged","updated_at":200}])" << "packaged"
            << R"([{"uuid":"o1","status":"packaged","created_at":0,"updated_at":200}])" << true;
        QTest::newRow("repeated row of the same time, not seen here: laid as a live one")
            << R"([{"uuid":"o1","status":"zz","updated_at":100}])" << "zz"
            << R"([{"uuid":"o1","status":"zz","created_at":0,"updated_at":100}])" << true;
    }

    void onlyAppliedRowsTravelOn()
    {
        QFETCH(QString, rows);
        QFETCH(QString, status);
        QFETCH(QString, onward);
        QFETCH(bool, repeat);
        LogCapture log;
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QVERIFY(apply({{QStringLiteral("order"), QJsonDocument::fromJson(rows.toUtf8()).array()},
                       {QStringLiteral("menu"), QJsonArray{QJsonObject{{"id", 1}, {"name", "HACKED"}}}}},
                      true, repeat ? EntitiesUpdater::Arrival::Repeat : EntitiesUpdater::Arrival::Live));
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), status);
        QTRY_COMPARE(back.size(), 1);
        const QJsonObject expected = onward.isEmpty()
            ? QJsonObject()
            : QJsonObject{{"order", QJsonDocument::fromJson(onward.toUtf8()).array()}};
        QCOMPARE(compact(back.first().first().toJsonObject()), compact(expected));
    }

    // A waiter's batch (Journal::Own), through each kind of applier: each row that changes a
    // record is journalled here, one unsent row with its author, committed with the table; a
    // table whose journal row is refused is not written either, and the other tables are.
    void ownBatchIsJournalledWithItsTables_data()
    {
        QTest::addColumn<QString>("refused"); // the table whose journal rows fail, or none
        QTest::newRow("every table journalled") << QString();
        QTest::newRow("order journal refused") << QStringLiteral("order");
        QTest::newRow("shift journal refused") << QStringLiteral("shift");
        QTest::newRow("recipe change journal refused") << QStringLiteral("receipt_item_recipe_change");
    }

    void ownBatchIsJournalledWithItsTables()
    {
        QFETCH(QString, refused);
        LogCapture log;
        QVERIFY(holdGeneralShift(500, 0));
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, price,"
                                              " created_at, updated_at) VALUES ('rc1', 'i1', 500, 1, 500)")}));
        if (!refused.isEmpty()) {
            QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER journal_full BEFORE INSERT ON sync WHEN NEW.name = '%1'"
                                                  " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                       .arg(refused)}));
        }
        const QJsonObject batch = obj(R"({"order":[{"uuid":"o1","status":"packaged","updated_at":200,"updated_by":3}],)"
                                      R"("shift":[{"uuid":"g1","closed_at":600,"updated_at":400,"updated_by":3}],)"
                                      R"("receipt_item_recipe_change":[{"uuid":"rc1","receipt_item_uuid":"i1",)"
                                      R"("price":700,"updated_at":400,"updated_by":3}]})");
        QVERIFY(apply(batch, refused.isEmpty(), EntitiesUpdater::Arrival::Live, EntitiesUpdater::Journal::Own));
        // The same change sent again (its answer lost) changes nothing and is not journalled twice.
        if (refused.isEmpty())
            QVERIFY(apply(batch, true, EntitiesUpdater::Arrival::Live, EntitiesUpdater::Journal::Own));

        QStringList journalled;
        QSqlQuery q(QSqlDatabase::database());
        QVERIFY(q.exec(QStringLiteral("SELECT name, entity_uuid, updated_by, is_sync FROM sync ORDER BY name")));
        while (q.next()) {
            journalled.append(QStringLiteral("%1/%2 by %3 sent %4")
                                  .arg(q.value(0).toString(), q.value(1).toString())
                                  .arg(q.value(2).toInt())
                                  .arg(q.value(3).toInt()));
        }
        QStringList expected{"order/o1 by 3 sent 0", "receipt_item_recipe_change/rc1 by 3 sent 0", "shift/g1 by 3 sent 0"};
        expected.removeIf([&](const QString &row) { return !refused.isEmpty() && row.startsWith(refused + '/'); });
        QCOMPARE(journalled, expected);
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(),
                 refused == QLatin1String("order") ? QStringLiteral("new") : QStringLiteral("packaged"));
        QCOMPARE(m_db->scalar("SELECT closed_at FROM shift WHERE uuid = 'g1'").toLongLong(),
                 refused == QLatin1String("shift") ? 0 : 600);
        QCOMPARE(m_env->generalShift.get().isOpened(), refused == QLatin1String("shift"));
        QCOMPARE(m_db->scalar("SELECT price FROM receipt_item_recipe_change WHERE uuid = 'rc1'").toInt(),
                 refused == QLatin1String("receipt_item_recipe_change") ? 500 : 700);
    }

    // A row stamped more than a day ahead of this clock is refused and logged; an hour ahead
    // is still applied.
    void futureRowsAreRefused()
    {
        LogCapture log;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(apply({{QStringLiteral("order"), QJsonArray{QJsonObject{{"uuid", "o-soon"}, {"updated_at", now + 3600}},
                                                           QJsonObject{{"uuid", "o-far"}, {"updated_at", now + 90000}}}},
                       {QStringLiteral("shift"), QJsonArray{QJsonObject{{"uuid", "s-far"}, {"type", "personal"},
                                                                        {"updated_at", now + 90000}}}}}));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order` WHERE uuid = 'o-soon'").toInt(), 1);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order` WHERE uuid = 'o-far'").toInt(), 0);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM shift").toInt(), 0);
        int refused = 0;
        for (const auto &line : LogCapture::take())
            refused += line.level == 2 && line.text.contains(QLatin1String("reason=future-time"));
        QCOMPARE(refused, 2);
    }

    // A change that overtook the row creating its order leaves a hollow record; the creating
    // row, older, then fills every field the change did not set and changes none it did.
    void olderRowFillsAHollowRecord()
    {
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-h","status":"packaged","created_at":90,"updated_at":200}]})")));
        QCOMPARE(m_db->scalar("SELECT shift_uuid FROM `order` WHERE uuid = 'o-h'").toString(), QString());
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-h","status":"new","shift_uuid":"s1","number":"15","table_uuid":"t4",)"
                          R"("comment":"без лука","created_at":90,"updated_at":100}]})")));
        QCOMPARE(m_db->scalar("SELECT status || '|' || shift_uuid || '|' || number || '|' || table_uuid || '|' || comment"
                              " || '|' || updated_at FROM `order` WHERE uuid = 'o-h'")
                     .toString(),
                 QStringLiteral("packaged|s1|15|t4|без лука|200"));
        QTRY_COMPARE(back.size(), 1);
        QCOMPARE(back.first().first().toJsonObject().value("order").toArray().size(), 1);

        // A still older row finds nothing left to fill.
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-h","status":"created","comment":"old","updated_at":50}]})")));
        QCOMPARE(m_db->scalar("SELECT status || '|' || comment FROM `order` WHERE uuid = 'o-h'").toString(),
                 QStringLiteral("packaged|без лука"));
        // A record that was created whole is not filled by an older row either.
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o1","status":"old","comment":"x","updated_at":50}]})")));
        QCOMPARE(m_db->scalar("SELECT status || '|' || comment FROM `order` WHERE uuid = 'o1'").toString(),
                 QStringLiteral("new|keep"));
    }

    // What a hollow record lacks outlives a restart: the creating row, older, still fills it.
    // A receipt keeps its key and times as fields of its own.
    void hollowRecordOutlivesARestart_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("creation");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("expected");

        QTest::newRow("order") << "order" << R"({"uuid":"o-r","status":"packaged","created_at":90,"updated_at":200})"
                               << R"({"uuid":"o-r","status":"new","shift_uuid":"s1","number":"15","updated_at":100})"
                               << "status || '|' || shift_uuid || '|' || number || '|' || updated_at"
                               << "packaged|s1|15|200";
        QTest::newRow("receipt") << "receipt" << R"({"uuid":"o-r","type":"refund","shift_uuid":"s2","order_uuid":"o2","created_at":90,"updated_at":200})"
                                 << R"({"uuid":"o-r","type":"sale","shift_uuid":"s1","order_uuid":"o1","taxation":"osn","updated_at":100})"
                                 << "type || '|' || shift_uuid || '|' || order_uuid || '|' || taxation || '|' || updated_at"
                                 << "refund|s2|o2|osn|200";
    }
    void hollowRecordOutlivesARestart()
    {
        QFETCH(QString, table);
        QFETCH(QString, change);
        QFETCH(QString, creation);
        QFETCH(QString, held);
        QFETCH(QString, expected);
        const auto batch = [&table](const QString &row) {
            return QJsonObject{{table, QJsonArray{QJsonDocument::fromJson(row.toUtf8()).object()}}};
        };
        QVERIFY(apply(batch(change)));
        // Each field the change carried is remembered once, with its time.
        const QJsonObject entry = QJsonDocument::fromJson(
                                      m_db->scalar("SELECT fields FROM partial_record WHERE uuid = 'o-r'").toByteArray())
                                      .object();
        const QJsonObject sent = QJsonDocument::fromJson(change.toUtf8()).object();
        QCOMPARE(entry.keys(), sent.keys());
        for (const QJsonValue &time : entry)
            QCOMPARE(time.toInteger(), 200);
        m_db->use(); // every connection to point.db opened again
        makeUpdater();
        QVERIFY(apply(batch(creation)));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM `%2` WHERE uuid = 'o-r'").arg(held, table)).toString(), expected);
    }

    // Each field of a hollow record keeps the latest time that set it, whichever order the
    // rows come in: an older row fills only the fields last set before it.
    void hollowFieldsKeepTheirLatestTime()
    {
        const auto fields = [this] {
            return m_db
                ->scalar("SELECT status || '|' || ifnull(comment, '-') || '|' || ifnull(number, '-') || '|' ||"
                         " ifnull(table_uuid, '-') || '|' || updated_at FROM `order` WHERE uuid = 'o-t'")
                .toString();
        };
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-t","status":"s200","updated_at":200}]})")));
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-t","comment":"c300","updated_at":300}]})")));
        QCOMPARE(fields(), QStringLiteral("s200|c300|-|-|300"));
        // Status was last set at 200 and number never: both taken; comment (300) kept.
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-t","status":"s250","comment":"c250","number":"n250",)"
                          R"("updated_at":250}]})")));
        QCOMPARE(fields(), QStringLiteral("s250|c300|n250|-|300"));
        // Status and number now date from 250: a row of 220 only fills the table.
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-t","status":"s220","number":"n220","table_uuid":"t220",)"
                          R"("updated_at":220}]})")));
        QCOMPARE(fields(), QStringLiteral("s250|c300|n250|t220|300"));
        // A later row wins outright and dates its fields; an older one then finds them taken.
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-t","table_uuid":"t400","updated_at":400}]})")));
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-t","table_uuid":"t350","comment":"c350","updated_at":350}]})")));
        QCOMPARE(fields(), QStringLiteral("s250|c350|n250|t400|400"));
    }

    // A hollow record the operator changes before it is whole: the creating row, older, fills
    // only what neither the other terminal nor the operator set, and what travels on carries
    // the operator's values. Once whole it is an ordinary record: an older row is refused. A
    // change the terminal writes without a journal row (the cloud took it directly) is the
    // operator's all the same.
    void operatorsChangeOfAHollowRecordStands_data()
    {
        QTest::addColumn<bool>("journalled");
        QTest::newRow("journalled") << true;
        QTest::newRow("not journalled") << false;
    }
    void operatorsChangeOfAHollowRecordStands()
    {
        QFETCH(bool, journalled);
        const SyncModel::Journal journal = journalled ? SyncModel::Journal::Changes : SyncModel::Journal::Skip;
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-h","status":"packaged","created_at":90,"updated_at":200}]})")));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), 1);
        // The hand-out on this terminal, through the write path of its flows.
        Order handedOut;
        handedOut.fromJson(QJsonObject{{"uuid", "o-h"}, {"status", "given"}, {"comment", "у окна"},
                                       {"is_shipped", true}, {"created_at", 90}, {"updated_at", 300}});
        handedOut.mark({"status", "comment", "is_shipped", "updated_at"});
        QVERIFY(waitForFuture(m_env->syncModel->store(journal, handedOut)));

        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-h","status":"new","comment":"old","is_shipped":false,"number":"15",)"
                          R"("shift_uuid":"s1","created_at":90,"updated_at":90}]})")));
        const auto held = [this] {
            return m_db
                ->scalar("SELECT status || '|' || comment || '|' || is_shipped || '|' || number || '|' || shift_uuid"
                         " || '|' || updated_at FROM `order` WHERE uuid = 'o-h'")
                .toString();
        };
        QCOMPARE(held(), QStringLiteral("given|у окна|1|15|s1|300"));
        // It travels as it was made: every view lays it as this one did.
        QTRY_COMPARE(back.size(), 1);
        const QJsonObject onward = back.first().first().toJsonObject().value("order").toArray().first().toObject();
        QCOMPARE(onward.value("status").toString(), QStringLiteral("new"));
        QCOMPARE(onward.value("updated_at").toInteger(), 90);
        QCOMPARE(onward.value("number").toString(), QStringLiteral("15"));
        // The creating row came: nothing older exists, the record is an ordinary one.
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), 0);

        back.clear();
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-h","status":"packaged","comment":"late","updated_at":250}]})")));
        QCOMPARE(held(), QStringLiteral("given|у окна|1|15|s1|300"));
    }

    // Rows that create their records, whatever columns they lack, and changes of known records
    // leave nothing remembered; only a change of a record not known yet does.
    void onlyOvertakingRowsAreRemembered()
    {
        QJsonArray rows;
        for (int i = 0; i < 50; ++i)
            rows.append(QJsonObject{{"uuid", QStringLiteral("o-w%1").arg(i)}, {"status", "new"},
                                    {"created_at", 500 + i}, {"updated_at", 500 + i}});
        rows.append(QJsonObject{{"uuid", "o1"}, {"status", "packaged"}, {"created_at", 10}, {"updated_at", 600}});
        QVERIFY(apply({{QStringLiteral("order"), rows}}));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order`").toInt(), 51);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), 0);

        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-late","status":"packaged","created_at":500,"updated_at":530}]})")));
        QCOMPARE(m_db->scalar("SELECT group_concat(uuid) FROM partial_record").toString(), QStringLiteral("o-late"));

        // What an earlier version remembered of a record created whole is dropped when met: its
        // older rows are refused.
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO partial_record (table_name, uuid, fields) VALUES ('order', 'o-w7',"
                                              " '{\"uuid\":507,\"status\":507,\"created_at\":507,\"updated_at\":507}')")}));
        QVERIFY(apply(obj(R"({"order":[{"uuid":"o-w7","status":"old","comment":"old","updated_at":505}]})")));
        QCOMPARE(m_db->scalar("SELECT status || '|' || ifnull(comment, '-') FROM `order` WHERE uuid = 'o-w7'").toString(),
                 QStringLiteral("new|-"));
        QCOMPARE(m_db->scalar("SELECT group_concat(uuid) FROM partial_record").toString(), QStringLiteral("o-late"));
    }

    // Columns no row of any source need carry (the cloud's numbering, a removal's time, the
    // discount bases the cloud's order rows lack) keep nothing remembered: a row carrying all
    // the others is whole, and what an earlier version remembered of such records goes the
    // first time the table is met.
    void uncarriedColumnsKeepNothingRemembered()
    {
        QVERIFY(m_db->execAll({QStringLiteral(
            "INSERT INTO partial_record (table_name, uuid, fields) VALUES"
            " ('receipt_item_status_at', 'st-old', '{\"uuid\":300,\"receipt_item_uuid\":300,\"preparing_at\":300,"
            "\"ready_at\":300,\"created_by\":300,\"created_at\":300,\"updated_at\":300}'),"
            " ('receipt_item_status_at', 'st-hollow', '{\"uuid\":300,\"ready_at\":300,\"updated_at\":300}')")}));
        // Started and made ready before this terminal heard of it: one row, not its creation.
        QVERIFY(apply(obj(R"({"receipt_item_status_at":[{"uuid":"st-1","receipt_item_uuid":"i1","preparing_at":200,)"
                          R"("ready_at":260,"created_by":3,"created_at":200,"updated_at":260}],)"
                          R"("order":[{"uuid":"o-w","status":"given","number":"5","shift_uuid":"s1","table_uuid":"t1",)"
                          R"("client_uuid":"c1","closed_at":0,"created_by":2,"discount_id":0,"comment":"","number_guests":2,)"
                          R"("is_paid":true,"is_closed":false,"is_shipped":true,"is_delivery":false,"is_printed_predcheck":false,)"
                          R"("source":"local","source_type":"self","created_at":90,"updated_at":300}]})")));
        QCOMPARE(m_db->scalar("SELECT group_concat(table_name || ':' || uuid) FROM partial_record").toString(),
                 QStringLiteral("receipt_item_status_at:st-hollow"));
    }

    // More hollow records in one batch than are remembered: each is filled by its own creating
    // row, older, and keeps what the newer row set (what each change set is kept of every
    // record, remembered as hollow or not).
    void hollowRecordsPastTheBound()
    {
        constexpr int kRecords = 6000;
        constexpr int kRemembered = 4096;
        QJsonArray changes;
        QJsonArray creations;
        for (int i = 0; i < kRecords; ++i) {
            const QString uuid = QStringLiteral("o-b%1").arg(i);
            changes.append(QJsonObject{{"uuid", uuid}, {"status", "packaged"}, {"updated_at", 200}});
            creations.append(QJsonObject{{"uuid", uuid}, {"status", "new"}, {"comment", uuid}, {"updated_at", 100}});
        }
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QVERIFY(apply({{QStringLiteral("order"), changes}}));
        QTRY_COMPARE(back.size(), 1);
        QCOMPARE(back.first().first().toJsonObject().value("order").toArray().size(), kRecords);
        QVERIFY(apply({{QStringLiteral("order"), creations}}));

        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order` WHERE uuid LIKE 'o-b%' AND status = 'packaged'").toInt(),
                 kRecords);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM `order` WHERE comment = uuid").toInt(), kRecords);
        QVERIFY(m_db->scalar("SELECT count(*) FROM partial_record").toInt() <= kRemembered);
    }

    // Shift and recipe-change rows are merged without comparing times: a close made on a
    // terminal whose clock is behind still lands.
    void shiftAndRecipeChangeRowsIgnoreTimes()
    {
        QVERIFY(holdGeneralShift(500, 0));
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, price,"
                                              " created_at, updated_at) VALUES ('rc1', 'i1', 500, 1, 500)")}));
        QVERIFY(apply(obj(R"({"shift":[{"uuid":"g1","closed_at":600,"updated_at":400}],)"
                          R"("receipt_item_recipe_change":[{"uuid":"rc1","receipt_item_uuid":"i1","price":700,"updated_at":400}]})")));
        QCOMPARE(m_db->scalar("SELECT closed_at FROM shift WHERE uuid = 'g1'").toLongLong(), qint64(600));
        QTRY_VERIFY(!m_env->generalShift.get().isOpened());
        QCOMPARE(m_db->scalar("SELECT price FROM receipt_item_recipe_change WHERE uuid = 'rc1'").toInt(), 700);
    }

    // A recipe-change row carries only what changed (an undone discount: price, total): it is
    // laid over the stored change of its uuid, whose line and other fields stay. Sent again by a
    // peer catching up, an older row still gives a hollow change the line it lacks.
    void recipeChangeRowsKeepWhatTheyLack()
    {
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, price,"
                                              " quantity, created_at, updated_at) VALUES ('rc1', 'i1', 500, 2, 1, 500)")}));
        QVERIFY(apply(obj(R"({"receipt_item_recipe_change":[{"uuid":"rc1","price":700,"total":1400,"updated_at":600}]})")));
        QCOMPARE(m_db->scalar("SELECT count(*) || '|' || receipt_item_uuid || '|' || price || '|' || quantity"
                              " FROM receipt_item_recipe_change")
                     .toString(),
                 QStringLiteral("1|i1|700|2"));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), 0);

        // A change first known from such a row is hollow until its line comes, repeated or not.
        QVERIFY(apply(obj(R"({"receipt_item_recipe_change":[{"uuid":"rc2","price":300,"updated_at":600}]})")));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record WHERE uuid = 'rc2'").toInt(), 1);
        QVERIFY(apply(obj(R"({"receipt_item_recipe_change":[{"uuid":"rc2","receipt_item_uuid":"i1","price":200,)"
                          R"("created_at":1,"updated_at":550}]})"),
                      true, EntitiesUpdater::Arrival::Repeat));
        QCOMPARE(m_db->scalar("SELECT receipt_item_uuid || '|' || price FROM receipt_item_recipe_change WHERE uuid = 'rc2'")
                     .toString(),
                 QStringLiteral("i1|300"));
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), 0);
    }

    // Sent again by a peer catching up, shift and recipe-change rows too are taken only when
    // newer: the shift's opening row repeated after its close leaves it closed.
    void repeatedShiftAndRecipeChangeRowsOnlyWhenNewer()
    {
        QVERIFY(holdGeneralShift(600, 600));
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, price,"
                                              " created_at, updated_at) VALUES ('rc1', 'i1', 500, 1, 500)")}));
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QVERIFY(apply(obj(R"({"shift":[{"uuid":"g1","type":"general","closed_at":0,"updated_at":10}],)"
                          R"("receipt_item_recipe_change":[{"uuid":"rc1","receipt_item_uuid":"i1","price":700,"updated_at":500}]})"),
                      true, EntitiesUpdater::Arrival::Repeat));
        QCOMPARE(m_db->scalar("SELECT closed_at FROM shift WHERE uuid = 'g1'").toLongLong(), qint64(600));
        QVERIFY(!m_env->generalShift.get().isOpened());
        QCOMPARE(m_db->scalar("SELECT price FROM receipt_item_recipe_change WHERE uuid = 'rc1'").toInt(), 500);
        QTRY_COMPARE(back.size(), 1);
        QCOMPARE(compact(back.first().first().toJsonObject()), compact(QJsonObject()));

        QVERIFY(apply(obj(R"({"receipt_item_recipe_change":[{"uuid":"rc1","receipt_item_uuid":"i1","price":800,"updated_at":501}]})"),
                      true, EntitiesUpdater::Arrival::Repeat));
        QCOMPARE(m_db->scalar("SELECT price FROM receipt_item_recipe_change WHERE uuid = 'rc1'").toInt(), 800);
    }

    // A shift row sent again closes an open shift whatever its time (the closing terminal's
    // clock may be behind), never opens a closed one, and changes it otherwise only when newer.
    void repeatedShiftRows_data()
    {
        QTest::addColumn<qint64>("heldUpdatedAt");
        QTest::addColumn<qint64>("heldClosedAt");
        QTest::addColumn<QString>("row");
        QTest::addColumn<qint64>("closedAt"); // the stored shift's after the batch
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("travels"); // journalled onward for the cloud

        QTest::newRow("older close of an open shift closes it")
            << qint64(700) << qint64(0) << R"({"uuid":"g1","closed_at":650,"updated_at":640})" << qint64(650) << 1 << true;
        QTest::newRow("close of the same time closes it")
            << qint64(700) << qint64(0) << R"({"uuid":"g1","closed_at":700,"updated_at":700})" << qint64(700) << 1 << true;
        QTest::newRow("newer opening row after the close leaves it closed")
            << qint64(600) << qint64(600) << R"({"uuid":"g1","type":"general","closed_at":0,"updated_at":900})"
            << qint64(600) << 1 << false;
        QTest::newRow("older opening row after the close leaves it closed")
            << qint64(600) << qint64(600) << R"({"uuid":"g1","type":"general","closed_at":0,"updated_at":10})"
            << qint64(600) << 1 << false;
        QTest::newRow("older change of an open shift: nothing")
            << qint64(700) << qint64(0) << R"({"uuid":"g1","number":5,"updated_at":600})" << qint64(0) << 1 << false;
        QTest::newRow("newer change of an open shift: taken")
            << qint64(700) << qint64(0) << R"({"uuid":"g1","number":5,"updated_at":800})" << qint64(0) << 5 << true;
        QTest::newRow("older close of a closed shift: nothing")
            << qint64(700) << qint64(650) << R"({"uuid":"g1","closed_at":640,"updated_at":640})" << qint64(650) << 1 << false;
    }

    void repeatedShiftRows()
    {
        QFETCH(qint64, heldUpdatedAt);
        QFETCH(qint64, heldClosedAt);
        QFETCH(QString, row);
        QFETCH(qint64, closedAt);
        QFETCH(int, number);
        QFETCH(bool, travels);
        QVERIFY(holdGeneralShift(heldUpdatedAt, heldClosedAt));
        QSignalSpy back(m_updater.get(), &EntitiesUpdater::needBackSync);
        QSignalSpy closed(m_updater.get(), &EntitiesUpdater::generealShiftClose);
        QVERIFY(apply(obj(QStringLiteral(R"({"shift":[%1]})").arg(row).toUtf8().constData()), true,
                      EntitiesUpdater::Arrival::Repeat));
        QCOMPARE(m_db->scalar("SELECT closed_at FROM shift WHERE uuid = 'g1'").toLongLong(), closedAt);
        QCOMPARE(m_db->scalar("SELECT number FROM shift WHERE uuid = 'g1'").toInt(), number);
        QTRY_COMPARE(back.size(), 1);
        QCOMPARE(back.first().first().toJsonObject().contains(QStringLiteral("shift")), travels);
        // The environment takes it on its own thread.
        QTRY_COMPARE(m_env->generalShift.get().isOpened(), closedAt == 0);
        QCOMPARE(closed.size(), heldClosedAt == 0 && closedAt != 0 ? 1 : 0);
    }

    // A destroyed updater drops what is still queued; nothing is signalled after it.
    void destroyedUpdaterDropsItsQueue()
    {
        QList<QFuture<void>> futures;
        for (int i = 0; i < 50; ++i)
            futures.append(QFuture<void>(m_updater->update(obj(R"({"client":[{"uuid":"c1","name":"x","updated_at":1}]})"))));
        m_updater.reset();
        for (const auto &f : futures)
            QVERIFY(ModelTest::settle(f));
        QVERIFY(futures.last().isCanceled() || futures.last().isFinished());
    }
};

QTEST_GUILESS_MAIN(TestEntitiesUpdater)
#include "tst_entitiesupdater.moc"

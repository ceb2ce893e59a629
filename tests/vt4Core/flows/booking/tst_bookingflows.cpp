/*
 * Runs the booking flows against a simulated cloud and a local database and checks how the two
 * stay in step: a booking goes to the cloud first and is written locally after the cloud has
 * accepted it. One simulator process serves the whole run, while init() builds a new fixture, API
 * client and sync service for the next test and plugs the service into the fixture. The flow tests
 * run a flow by name, then compare the texts it returned, the order requests the simulator
 * recorded and the rows left in the database. An empty flow result means success. Because the
 * simulator and the HTTP timeout outlive a test, faults, recorded requests and the timeout
 * override have to be cleared between tests.
 */
#include "../order/orderflowfixture.h"

#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "flows/booking/bookingtableflow.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/backsyncdbservice.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kTerminal = QStringLiteral("term-0001");

// Turns a flow result into plain strings so that a whole answer can be compared at once. Success
// gives an empty list; the refusals checked below give two texts, the message and then its
// description.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// Builds the arguments of booking_table_flow. With an empty uuid the key is left out and the flow
// creates a booking; with a uuid it changes the stored one.
QJsonObject bookingArgs(const QString &uuid, const QStringList &tables, const QJsonObject &extra = {})
{
    // Duplicates are kept on purpose: t1, t2, t1 gives three entries, which
    // newBookingPostsThenWrites relies on.
    QJsonArray tableUuids;
    for (const QString &table : tables)
        tableUuids.append(QJsonObject{{"table_uuid", table}});
    // number_guests goes in as the text "4", yet the posted body is read with toInt(), which gives
    // 0 for a JSON string. The value therefore has to become a number on its way to the cloud.
    QJsonObject booking{{"table_uuids", tableUuids},
                        {"number_guests", "4"},
                        {"start_at", "2026-12-14 19:00"},
                        {"end_at", "2026-12-14 21:00"},
                        {"min_order_amount", 5000},
                        {"phone_number", "+70000000000"},
                        {"name", "Анна"},
                        {"comment", "у окна"}};
    if (!uuid.isEmpty())
        booking.insert("uuid", uuid);
    // Applied last, so a key in extra replaces the default above, as {"name", "Борис"} does in the
    // change test.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        booking.insert(it.key(), it.value());
    return QJsonObject{{"booking", booking}};
}

} // namespace

// QtTest calls initTestCase() once and wraps init() and cleanup() around each test function and
// each of its data rows, so a data row starts with no bookings left from the row before it.
class TestBookingFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void newBookingPostsThenWrites();
    void changingBookingPatchesAndMovesLinks();
    void deleteBookingAtTheCloudThenLocally();
    void openedBookingDeleteSendsNothing();
    void cloudRefusalOrSilenceChangesNothing_data();
    void cloudRefusalOrSilenceChangesNothing();
    void localFailureAfterAcceptanceRollsBack();
    void unknownBookingRefusedBeforeTheCloud_data();
    void unknownBookingRefusedBeforeTheCloud();
    void bookingWithoutATableRefusedBeforeTheCloud_data();
    void bookingWithoutATableRefusedBeforeTheCloud();
    void junkTableEntriesRefusedBeforeTheCloud_data();
    void junkTableEntriesRefusedBeforeTheCloud();
    void mskFormatIsUtcPlusThree();

private:
    // The booking posted by a first run (its uuid), or empty.
    QString postBooking(const QStringList &tables);
    // Requests to the orders resource (its collection and its items).
    QJsonArray orderRequests()
    {
        // Filters by path, so traffic to other resources does not disturb the request counts in
        // the tests.
        QJsonArray matching;
        for (const QJsonValue &request : m_cloud->requests()) {
            if (request.toObject().value("path").toString().contains(QStringLiteral("/orders")))
                matching.append(request);
        }
        return matching;
    }

    // Started once in initTestCase() and kept for the whole run; the members below are rebuilt for
    // each test.
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<VTAPI> m_api;
    // Built from raw pointers to m_api and to the fixture's env, so it has to go before both of
    // them.
    std::unique_ptr<BackSyncDBService> m_sync;
    // Owned by hand: created in init(), deleted and set to null in cleanup().
    OrderFlowFixture *f = nullptr;
};

void TestBookingFlows::initTestCase()
{
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    // A failure here stops the whole run before the first test; the message shows the path where
    // the simulator binary was expected.
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

void TestBookingFlows::init()
{
    // The process is shared, so its state from the previous test is dropped before anything new
    // talks to it.
    m_cloud->reset();
    f = new OrderFlowFixture;
    QVERIFY(f->ok());
    m_api = clientFor(m_cloud->host());
    // The token is fetched before a flow runs, so a failed login shows up here and not as a
    // puzzling flow refusal.
    QVERIFY(outcomeOf(m_api->requestToken(QStringLiteral("demo"), kTerminal)).ok);
    m_sync = std::make_unique<BackSyncDBService>(m_api.get(), &f->env);
    // The flows reach the cloud through this pointer. The fixture gets a raw pointer while m_sync
    // keeps ownership.
    f->services.syncDBService = m_sync.get();
    // Comes last so that the token request made above is not in the log the test reads.
    m_cloud->clearRequests();
}

void TestBookingFlows::cleanup()
{
    // The override is static and would otherwise carry the short timeout of the "silent" rows into
    // later tests. Doing it here covers a test that stopped at a failed check.
    AsyncHttpReply::setTimeoutOverride(0);
    m_cloud->clearFaults();
    // Reverse order of creation: the sync service points at the API client and at the fixture's
    // env, so it is destroyed before them.
    m_sync.reset();
    m_api.reset();
    delete f;
    f = nullptr;
}

// Puts a booking in place for tests that change or delete one. It expects a database without
// bookings, since the uuid is read back with no condition. Callers must check for an empty return,
// which means that the flow refused.
QString TestBookingFlows::postBooking(const QStringList &tables)
{
    if (!f->run(QStringLiteral("booking_table_flow"), bookingArgs(QString(), tables)).isEmpty())
        return QString();
    // Drops the POST made here, so callers count only the requests of the step they test.
    m_cloud->clearRequests();
    return f->value("SELECT uuid FROM table_booking").toString();
}

void TestBookingFlows::newBookingPostsThenWrites()
{
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    QCOMPARE(texts(f->run(QStringLiteral("booking_table_flow"), bookingArgs(QString(), {"t1", "t2", "t1"}))),
             QStringList());

    // A new booking costs a single request: the order, with the booking nested inside it and the
    // table links nested inside the booking.
    const QJsonArray sent = orderRequests();
    QCOMPARE(sent.size(), 1);
    const QJsonObject request = sent[0].toObject();
    QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    const QJsonObject body = request.value("body").toObject();
    const QJsonObject booking = body.value("tableBooking").toObject();
    const QString orderUuid = body.value("uuid").toString();
    QVERIFY(!orderUuid.isEmpty());
    QCOMPARE(booking.value("order_uuid").toString(), orderUuid);
    // isNull() is false for a missing key, which reads as undefined, so both keys must be present
    // in the body with an explicit null.
    QVERIFY(body.value("shift_uuid").isNull() && body.value("number").isNull());
    QCOMPARE(body.value("status").toString(), QStringLiteral("new"));
    QCOMPARE(body.value("created_by").toInt(), 42);
    QVERIFY(!body.contains("type_operation")); // read and removed by the sync service
    // The order's created_at has no offset, while the links further down end in "+00:00": one body
    // carries two time formats, and they must not be swapped.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(body.value("created_at").toString()).hasMatch());
    QCOMPARE(booking.value("number_guests").toInt(), 4);
    QCOMPARE(booking.value("name").toString(), QStringLiteral("Анна"));
    const QJsonArray links = booking.value("tableBookingToTables").toArray();
    QCOMPARE(links.size(), 3);
    // A table listed twice gets two links.
    QVERIFY(links[0].toObject().value("uuid").toString() != links[2].toObject().value("uuid").toString());
    // The links carry the booking's uuid in the request itself, so that uuid is chosen before the
    // cloud answers.
    QCOMPARE(links[1].toObject().value("table_booking_uuid").toString(), booking.value("uuid").toString());
    QVERIFY(links[0].toObject().value("created_at").toString().endsWith("+00:00"));

    // Written locally after the cloud accepted, without journal rows.
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking WHERE order_uuid = '" + orderUuid + "'"), 1);
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking_to_table WHERE deleted_at IS NULL"), 3);
    // The order row repeats the guest count of the booking. The table name needs backticks because
    // ORDER is an SQL keyword.
    QCOMPARE(f->value("SELECT status || '/' || number_guests || '/' || source FROM `order`").toString(),
             QStringLiteral("new/4/local"));
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    // Orders, bookings and links are all written, yet listeners get one signal for the whole save.
    QCOMPARE(tables.size(), 1);
}

// Goes from tables t1, t2 to t1, t3. The link of t1 must survive with its uuid, t2 must be
// soft-deleted and t3 must get a new link.
void TestBookingFlows::changingBookingPatchesAndMovesLinks()
{
    const QString uuid = postBooking({"t1", "t2"});
    QVERIFY(!uuid.isEmpty());
    // Remembered before the change, to prove later that the link was kept and not deleted and
    // created again.
    const QString keptLink = f->value("SELECT uuid FROM table_booking_to_table WHERE table_uuid = 't1'").toString();

    QCOMPARE(texts(f->run(QStringLiteral("booking_table_flow"), bookingArgs(uuid, {"t1", "t3"}, {{"name", "Борис"}}))),
             QStringList());

    const QJsonArray sent = orderRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].toObject().value("method").toString(), QStringLiteral("PATCH"));
    const QString orderUuid = f->value("SELECT order_uuid FROM table_booking").toString();
    QVERIFY(sent[0].toObject().value("path").toString().endsWith("/orders/" + orderUuid));
    const QJsonArray links = sent[0].toObject().value("body").toObject().value("tableBooking").toObject().value(
        "tableBookingToTables").toArray();
    // Just the links that remain are sent, t1 and t3; the dropped t2 is left out of the body.
    QCOMPARE(links.size(), 2);
    QCOMPARE(links[0].toObject().value("uuid").toString(), keptLink); // sent unchanged

    QCOMPARE(f->value("SELECT name FROM table_booking").toString(), QStringLiteral("Борис"));
    QCOMPARE(f->strings("SELECT table_uuid FROM table_booking_to_table WHERE deleted_at IS NULL ORDER BY table_uuid"),
             (QStringList{"t1", "t3"}));
    // SQL gives 1 when the two stamps are equal. A link that was not deleted has a null
    // deleted_at, the comparison is then null, and toInt() turns it into 0.
    QCOMPARE(f->value("SELECT deleted_at = updated_at FROM table_booking_to_table WHERE table_uuid = 't2'").toInt(), 1);
    QCOMPARE(f->value("SELECT uuid FROM table_booking_to_table WHERE table_uuid = 't1'").toString(), keptLink);
}

void TestBookingFlows::deleteBookingAtTheCloudThenLocally()
{
    const QString uuid = postBooking({"t1", "t2"});
    QVERIFY(!uuid.isEmpty());
    // The DELETE request addresses the order, not the booking, so the order's uuid is needed to
    // check the path.
    const QString orderUuid = f->value("SELECT order_uuid FROM table_booking").toString();
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run(QStringLiteral("delete_booking_table_flow"), QJsonObject{{"uuid", uuid}})), QStringList());

    const QJsonArray sent = orderRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].toObject().value("method").toString(), QStringLiteral("DELETE"));
    QVERIFY(sent[0].toObject().value("path").toString().endsWith("/orders/" + orderUuid));
    // Booking and links share one stamp: the text read here must match exactly on both link rows.
    const QString stamp = f->value("SELECT deleted_at FROM table_booking").toString();
    QVERIFY(stamp.endsWith("+00:00"));
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking_to_table WHERE deleted_at = '" + stamp + "'"), 2);
    QCOMPARE(f->value("SELECT deleted_at = updated_at FROM `order`").toInt(), 1);
    // The order keeps its deletion time as a number, unlike the booking. A text such as
    // "2026-12-14 19:00" would convert to 0 and fail here.
    QVERIFY(f->value("SELECT deleted_at FROM `order`").toLongLong() > 1000);
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(tables.size(), 1);
}

// Once a booking's order has been opened, deleting the booking is refused by a local check, before
// the cloud is asked.
void TestBookingFlows::openedBookingDeleteSendsNothing()
{
    f->holdShift(QStringLiteral("g1"));
    const QString uuid = postBooking({"t1"});
    QVERIFY(!uuid.isEmpty());
    QCOMPARE(texts(f->run(QStringLiteral("open_order_booking_flow"), QJsonObject{{"uuid", uuid}})), QStringList());

    QCOMPARE(texts(f->run(QStringLiteral("delete_booking_table_flow"), QJsonObject{{"uuid", uuid}})),
             (QStringList{QStringLiteral("Не удалось удалить бронирование"), QStringLiteral("Заказ уже открыт")}));
    // postBooking() cleared the log, so this covers both later steps: neither the opening nor the
    // refused deletion sent an order request.
    QCOMPARE(orderRequests().size(), 0);
    QVERIFY(f->value("SELECT deleted_at FROM table_booking").isNull());
    QVERIFY(f->value("SELECT deleted_at FROM `order`").isNull());
}

void TestBookingFlows::cloudRefusalOrSilenceChangesNothing_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("fault");
    QTest::newRow("post refused") << "booking_table_flow" << "refuse";
    QTest::newRow("post silent") << "booking_table_flow" << "silent";
    // "patch" is not a flow name. The test maps it to booking_table_flow with the uuid of a stored
    // booking.
    QTest::newRow("patch refused") << "patch" << "refuse";
    QTest::newRow("delete refused") << "delete_booking_table_flow" << "refuse";
    QTest::newRow("delete silent") << "delete_booking_table_flow" << "silent";
}

void TestBookingFlows::cloudRefusalOrSilenceChangesNothing()
{
    QFETCH(QString, flow);
    QFETCH(QString, fault);
    QString uuid;
    // A change or a deletion needs a stored booking. It is posted before the fault is set, because
    // the fault would hit that POST too.
    if (flow != QLatin1String("booking_table_flow")) {
        uuid = postBooking({"t1"});
        QVERIFY(!uuid.isEmpty());
    }
    // A snapshot of the three tables as one string. Joining a null with || gives null, hence
    // COALESCE for deleted_at and comment. updated_at is included so that a rewrite with otherwise
    // equal values still shows. For the "post" rows the snapshot is empty.
    const QString before = f->strings("SELECT uuid || '/' || updated_at || '/' || COALESCE(deleted_at, '-') FROM table_booking"
                                      " UNION ALL SELECT uuid || '/' || updated_at || '/' || COALESCE(deleted_at, '-')"
                                      " FROM table_booking_to_table UNION ALL SELECT uuid || '/' || updated_at || '/'"
                                      " || COALESCE(deleted_at, '-') || '/' || COALESCE(comment, '') FROM `order`")
                               .join(',');
    if (fault == QLatin1String("refuse")) {
        m_cloud->addFault({{"path", "*"}, {"kind", "refuse"}, {"status", 422}, {"code", 17}, {"message", "Стол занят"}});
    } else {
        m_cloud->addFault({{"path", "*"}, {"kind", "silent"}});
        // No answer will come, so the wait is cut short; cleanup() takes the override back.
        AsyncHttpReply::setTimeoutOverride(400);
    }
    // Created after postBooking(), whose own successful save also emits this signal.
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    FlowResult result;
    // The patch alters both the table and the comment, so a change that slipped through would show
    // in the link rows or in the order's comment.
    if (flow == QLatin1String("patch"))
        result = f->run(QStringLiteral("booking_table_flow"), bookingArgs(uuid, {"t2"}, {{"comment", "другой"}}));
    else if (flow == QLatin1String("booking_table_flow"))
        result = f->run(flow, bookingArgs(QString(), {"t1"}));
    else
        result = f->run(flow, QJsonObject{{"uuid", uuid}});

    QVERIFY(result.isFailure());
    // A refusal has to carry the cloud's own message through to the user. A silent cloud has no
    // message, so those rows check the failure alone.
    if (fault == QLatin1String("refuse"))
        QVERIFY2(texts(result).join(' ').contains(QStringLiteral("Стол занят")), qPrintable(texts(result).join(" | ")));
    const QString after = f->strings("SELECT uuid || '/' || updated_at || '/' || COALESCE(deleted_at, '-') FROM table_booking"
                                     " UNION ALL SELECT uuid || '/' || updated_at || '/' || COALESCE(deleted_at, '-')"
                                     " FROM table_booking_to_table UNION ALL SELECT uuid || '/' || updated_at || '/'"
                                     " || COALESCE(deleted_at, '-') || '/' || COALESCE(comment, '') FROM `order`")
                              .join(',');
    QCOMPARE(after, before);
    QCOMPARE(tables.size(), 0);
}

// The opposite case to a cloud refusal: the cloud accepts the order, then the local write fails.
// The local database must end up empty and the log must name the order that now exists only in the
// cloud.
void TestBookingFlows::localFailureAfterAcceptanceRollsBack()
{
    // Aborts the insert into the order table and nothing earlier, so the POST still goes out and
    // the failure falls in the local transaction.
    QVERIFY(f->exec({QStringLiteral("CREATE TRIGGER no_orders BEFORE INSERT ON `order` BEGIN SELECT RAISE(ABORT, 'order refused'); END")}));
    LogCapture log;

    const FlowResult result = f->run(QStringLiteral("booking_table_flow"), bookingArgs(QString(), {"t1"}));

    QVERIFY(result.isFailure());
    // The trigger's refusal, in our words: its own text stays in the local log.
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    QCOMPARE(orderRequests().size(), 1); // the cloud accepted
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking"), 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking_to_table"), 0);
    // The uuid is taken from the recorded POST because no local row is left to read it from.
    const QString cloudOrder = orderRequests()[0].toObject().value("body").toObject().value("uuid").toString();
    bool named = false;
    // Looks for a level 2 line containing that uuid, the one trace that links the failed save to
    // the order in the cloud.
    for (const auto &line : log.taken())
        named = named || (line.level == 2 && line.text.contains(cloudOrder));
    QVERIFY(named);
}

void TestBookingFlows::unknownBookingRefusedBeforeTheCloud_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QStringList>("answer");
    const QStringList saveNoBooking{"Не удалось сохранить бронирование", "Не найдено бронирование"};
    const QStringList deleteNoBooking{"Не удалось удалить бронирование", "Не найдено бронирование"};
    QTest::newRow("change unknown") << "booking_table_flow" << "nope" << saveNoBooking;
    // b-orphan is inserted by the test and points at an order that does not exist, so the booking
    // is found and its order is not. "nope" matches no booking at all.
    QTest::newRow("change orphan") << "booking_table_flow" << "b-orphan"
                                   << QStringList{"Не удалось сохранить бронирование", "Не найден заказ"};
    // An empty uuid is an unknown booking for the delete flow, whereas booking_table_flow without
    // a uuid creates a new one.
    QTest::newRow("delete empty") << "delete_booking_table_flow" << "" << deleteNoBooking;
    QTest::newRow("delete unknown") << "delete_booking_table_flow" << "nope" << deleteNoBooking;
    QTest::newRow("delete orphan") << "delete_booking_table_flow" << "b-orphan"
                                   << QStringList{"Не удалось удалить бронирование", "Не найден заказ"};
}

void TestBookingFlows::unknownBookingRefusedBeforeTheCloud()
{
    QFETCH(QString, flow);
    QFETCH(QString, uuid);
    QFETCH(QStringList, answer);
    // 'u' serves as a marker: if a refused flow touched the row, updated_at would no longer read
    // 'u'.
    QVERIFY(f->exec({QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, created_at, updated_at) VALUES"
                                    " ('b-orphan', 'gone', 'c', 'u')")}));
    // The two flows take the uuid in different places: inside the booking object when saving, at
    // the top level when deleting.
    const QJsonObject args = flow == QLatin1String("booking_table_flow") ? bookingArgs(uuid, {"t1"})
                                                                         : QJsonObject{{"uuid", uuid}};
    QCOMPARE(texts(f->run(flow, args)), answer);
    QCOMPARE(orderRequests().size(), 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 0);
    QCOMPARE(f->value("SELECT updated_at FROM table_booking").toString(), QStringLiteral("u"));
}

void TestBookingFlows::bookingWithoutATableRefusedBeforeTheCloud_data()
{
    QTest::addColumn<bool>("change"); // of a stored booking, else a new one
    QTest::addColumn<QJsonValue>("booking");
    QTest::addColumn<QString>("description");
    // Undefined stands for leaving the "booking" key out of the arguments altogether.
    QTest::newRow("no booking") << false << QJsonValue(QJsonValue::Undefined) << "Нет данных бронирования";
    QTest::newRow("booking is a list") << false << QJsonValue(QJsonArray{"t1"}) << "Нет данных бронирования";
    QTest::newRow("new without tables") << false << QJsonValue(QJsonObject{{"name", "Анна"}}) << "Не выбран стол";
    QTest::newRow("new with an empty list") << false << QJsonValue(QJsonObject{{"table_uuids", QJsonArray{}}})
                                            << "Не выбран стол";
    // Would take every table away from the stored booking.
    QTest::newRow("change to no tables") << true << QJsonValue(QJsonObject{{"table_uuids", QJsonArray{}}})
                                         << "Не выбран стол";
}

void TestBookingFlows::bookingWithoutATableRefusedBeforeTheCloud()
{
    QFETCH(bool, change);
    QFETCH(QJsonValue, booking);
    QFETCH(QString, description);
    const QString uuid = change ? postBooking({"t1"}) : QString();
    // Guards the setup: a change row must have a stored booking, and a failed postBooking() would
    // otherwise turn it into a test of a new one.
    QCOMPARE(uuid.isEmpty(), !change);
    QJsonObject args;
    if (!booking.isUndefined()) {
        QJsonObject value = booking.toObject();
        if (change)
            value.insert("uuid", uuid);
        // toObject() gives an empty object for a list, so a value that is not an object is passed
        // on as it is; otherwise the "booking is a list" row would test something else.
        args.insert("booking", booking.isObject() ? QJsonValue(value) : booking);
    }
    QCOMPARE(texts(f->run(QStringLiteral("booking_table_flow"), args)),
             (QStringList{"Не удалось сохранить бронирование", description}));
    QCOMPARE(orderRequests().size(), 0);
    // The stored booking keeps its single table; a refused new one leaves no rows.
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking"), change ? 1 : 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking_to_table WHERE deleted_at IS NULL"), change ? 1 : 0);
}

void TestBookingFlows::junkTableEntriesRefusedBeforeTheCloud_data()
{
    QTest::addColumn<QJsonValue>("entry");
    QTest::newRow("a number") << QJsonValue(7);
    QTest::newRow("a bare text") << QJsonValue("t1");
    QTest::newRow("no table_uuid") << QJsonValue(QJsonObject{{"table", "t1"}});
    QTest::newRow("empty table_uuid") << QJsonValue(QJsonObject{{"table_uuid", ""}});
    // A number is refused rather than converted to the text "5".
    QTest::newRow("table_uuid not a text") << QJsonValue(QJsonObject{{"table_uuid", 5}});
}

// Every entry names a table by its uuid, or nothing goes to the cloud or the database.
void TestBookingFlows::junkTableEntriesRefusedBeforeTheCloud()
{
    QFETCH(QJsonValue, entry);
    QJsonObject args = bookingArgs(QString(), {"t1"});
    QJsonObject booking = args.value("booking").toObject();
    // A valid entry comes first, so the refusal proves that one bad entry stops the whole booking
    // and is not just skipped.
    booking.insert("table_uuids", QJsonArray{QJsonObject{{"table_uuid", "t1"}}, entry});
    args.insert("booking", booking);
    QCOMPARE(texts(f->run(QStringLiteral("booking_table_flow"), args)),
             (QStringList{"Не удалось сохранить бронирование", "Неверный стол в бронировании"}));
    QCOMPARE(orderRequests().size(), 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM table_booking_to_table"), 0);
    QCOMPARE(f->count("SELECT COUNT(*) FROM `order`"), 0);
}

// The input is seconds since the epoch. 1700000000 is 2023-11-14 22:13:20 in UTC; three hours more
// crosses midnight and gives 01:13:20 on the 15th.
void TestBookingFlows::mskFormatIsUtcPlusThree()
{
    QCOMPARE(BookingTableFlow::mskFormat(0), QStringLiteral("1970-01-01 03:00:00"));
    QCOMPARE(BookingTableFlow::mskFormat(1700000000), QStringLiteral("2023-11-15 01:13:20"));
}

// The tests need an event loop but no GUI. The .moc include has to stay, because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBookingFlows)
#include "tst_bookingflows.moc"

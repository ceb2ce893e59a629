/*
 * Exercises the mapping that moves entity records between objects, JSON and SQL rows by way of
 * their Qt properties. Templated checks build a record of a given type, send it through toJson(),
 * fromJson(), EntityRepo::insert() and fromRow(), and compare the results as JSON. The data
 * functions wrap those checks in RecordCase, so one slot serves many entity types. The remaining
 * slots pin exact rules on chosen types: which empty values become NULL, what a read leaves alone,
 * which bits mark changes and what deepEqual() ignores. A recurring case is a type that declares
 * uuid or the times itself, since such a field falls under two rules.
 */
#include "entities/client.h"
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/kkttask.h"
#include "entities/menu.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptitemstatusat.h"
#include "entities/receiptmanual.h"
#include "entities/receiptmanualitem.h"
#include "entities/receiptpayment.h"
#include "entities/shift.h"
#include "entities/shiftamount.h"
#include "entities/shifttransaction.h"
#include "entities/tablebooking.h"
#include "entities/tablebookingtotable.h"
#include "recordschema.h"
#include "repos/entityrepo.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <tuple>

namespace {

// Gives every declared property a value that is not its default: texts carry a quote, "%1"
// and Cyrillic letters, 64-bit integers exceed 32 bits, flags alternate, doubles have fractions.
template <typename T>
T filledRecord(const QString &uuid)
{
    // The loop starts at propertyOffset(), so it walks the properties T declares itself, and n is
    // the position within them. With n = 3 a text becomes "it's %1 Заказ 3", an int 4, a 64-bit
    // integer 5000000003, a flag false and a double 3.25. The number is appended with + because
    // arg() would consume the "%1" that has to survive.
    T record;
    const QMetaObject &mo = T::staticMetaObject;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        const int n = i - mo.propertyOffset();
        QVariant v;
        switch (p.metaType().id()) {
        case QMetaType::QString:
            v = QStringLiteral("it's %1 Заказ ") + QString::number(n);
            break;
        case QMetaType::Int:
            v = n + 1;
            break;
        case QMetaType::LongLong:
            v = qlonglong(5000000000) + n;
            break;
        case QMetaType::Bool:
            v = n % 2 == 0;
            break;
        case QMetaType::Double:
            v = n + 0.25;
            break;
        }
        p.writeOnGadget(&record, v);
    }
    // The base fields come after the loop so that these known values win where T also declares
    // uuid or a time as a property. checkRoundTrip() later finds the row by this uuid.
    record.uuid = uuid;
    // V3 records hold their times as text and the others as integers, so the branch has to be
    // chosen at compile time. The two times differ, which makes a swap of created_at and
    // updated_at visible.
    if constexpr (std::is_base_of_v<SyncEntityV3, T>) {
        record.created_at = QStringLiteral("2024-01-02 03:04:05");
        record.updated_at = QStringLiteral("2024-01-02 03:04:06");
    } else {
        record.created_at = 1700000000;
        record.updated_at = 1700000100;
    }
    return record;
}

// A set drops order and repeats. That matters for types such as Receipt, whose columns() names
// created_at twice while a JSON object can hold the key once.
QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Sends one record through JSON and through a real table, judging both by toJson() of the result.
// It has to return void because the QtTest macros leave it with a plain return on failure.
template <typename T>
void checkRoundTrip(const T &record)
{
    TempDatabase db;
    QVERIFY(db.execAll({recordTableDdl(record.tableName())}));
    const QJsonObject json = record.toJson();
    const QStringList columns = record.columns();
    QCOMPARE(keysOf(json), QSet<QString>(columns.begin(), columns.end()));

    // JSON
    T fromJson;
    fromJson.fromJson(json);
    QCOMPARE(fromJson.toJson(), json);

    // SQL, through the repository
    QFuture<void> inserted = EntityRepo::insert(record);
    // Waiting tells whether the insert ended, not whether it worked. waitForFinished() then
    // rethrows an exception stored in the future, and the catch turns it into a test failure
    // carrying the database's description.
    QVERIFY(waitForFuture(inserted));
    try {
        inserted.waitForFinished();
    } catch (const DBException &e) {
        QFAIL(qPrintable(e.description()));
    }
    QSqlQuery query(db.db());
    // The uuid is bound rather than written into the statement: the one used by roundTrip_data()
    // contains a quote and "%1", which would upset the SQL text or a further arg().
    QVERIFY(query.prepare(QStringLiteral("SELECT * FROM `%1` WHERE uuid = ?").arg(record.tableName())));
    query.addBindValue(record.uuid);
    QVERIFY(query.exec());
    QVERIFY(query.next());
    T fromRow;
    fromRow.fromRow(query);
    QCOMPARE(fromRow.toJson(), json);
    QVERIFY(fromRow.isValid());
    // No second row may follow. This has to come after fromRow(), which reads the row the query
    // stands on.
    QVERIFY(!query.next());
}

// compareJson() and jsonKeyIndex() must answer as the record's own toJson() does, for a filled
// and an empty record, every key it writes plus one it does not, and values of every kind.
template <typename T>
void checkJsonLookups(const T &record)
{
    const ReflectiveMapping &mapping = T::mapping();
    const ReflectiveMapping::BaseRef base = ReflectiveMapping::baseOf(record);
    const QJsonObject json = record.toJson();
    QList<QJsonValue> probes = {QJsonValue(QJsonValue::Null), QJsonValue(QString()), QJsonValue(0), QJsonValue(0.0),
                                QJsonValue(1), QJsonValue(1.0), QJsonValue(1.5), QJsonValue(true), QJsonValue(false),
                                QJsonValue(QStringLiteral("1")), QJsonValue(qint64(5000000000)),
                                QJsonValue(QJsonArray{1}), QJsonValue(QJsonObject{{"a", 1}})};
    // The record's own values join the fixed probes, so each key meets at least one value that
    // should answer Equal, and also the values of its neighbours.
    for (const QJsonValue &value : json)
        probes.append(value);
    QSet<int> places;
    QStringList keys = json.keys();
    keys.append(QStringLiteral("no_such_key"));
    for (const QString &key : std::as_const(keys)) {
        // An index is negative exactly when toJson() lacks the key. Valid ones stay below the
        // number of properties plus three for uuid, created_at and updated_at, and no two keys
        // share one. For Order, with 21 properties, the highest possible place is 23.
        const int place = mapping.jsonKeyIndex(key);
        QCOMPARE(place >= 0, json.contains(key));
        if (place >= 0) {
            QVERIFY2(place < mapping.properties().size() + 3, qPrintable(key));
            QVERIFY2(!places.contains(place), qPrintable(key));
            places.insert(place);
        }
        for (const QJsonValue &probe : std::as_const(probes)) {
            // The expected answer comes from the JSON object and the == of QJsonValue, so it is
            // independent of the mapping under test. Absence is checked first because value() of a
            // missing key would give Undefined.
            const ReflectiveMapping::JsonMatch expected = !json.contains(key) ? ReflectiveMapping::JsonMatch::Absent
                : json.value(key) == probe                                   ? ReflectiveMapping::JsonMatch::Equal
                                                                             : ReflectiveMapping::JsonMatch::Different;
            // The probe is wrapped in an array for the message because a QJsonDocument holds an
            // array or an object, not a bare value. A failure reads like: quantity = [1.5].
            QVERIFY2(mapping.compareJson(&record, base, key, probe) == expected,
                     qPrintable(key + QStringLiteral(" = ")
                                + QString::fromUtf8(QJsonDocument(QJsonArray{probe}).toJson(QJsonDocument::Compact))));
        }
    }
    // A base name that the type also declares as a property must count once here, as it does in
    // the JSON.
    QCOMPARE(places.size(), mapping.jsonKeyCount());

    // fromJsonSeen() sets what fromJson() sets, and reports each key as compareJson() and
    // jsonKeyIndex() then read it; for the record's own JSON and for a row of odd values.
    QJsonObject odd{{"uuid", "u2"}, {"no_such_key", 5}, {"updated_by", 7.0}};
    // Puts text where numbers belong and numbers where text belongs. The object starts with three
    // entries, so the first key gets the text "7"; once a new key makes the size four, the next
    // gets 7.0. Replacing a key already present, such as uuid, leaves the size and therefore the
    // kind of the next value as it was.
    for (auto it = json.constBegin(); it != json.constEnd(); ++it)
        odd.insert(it.key(), odd.size() % 2 ? QJsonValue(QStringLiteral("7")) : QJsonValue(7.0));
    for (const QJsonObject &object : {json, odd}) {
        T plain;
        plain.fromJson(object);
        T walked;
        // Taken while walked still has its defaults, then used again after the walk, so it has to
        // show the values that fromJsonSeen() writes.
        const ReflectiveMapping::BaseRef walkedBase = ReflectiveMapping::baseOf(walked);
        QList<std::tuple<QString, QJsonValue, ReflectiveMapping::JsonMatch, int>> seen;
        mapping.fromJsonSeen(&walked, walkedBase, object,
                             [&seen](const QString &key, const QJsonValue &value, ReflectiveMapping::JsonMatch match,
                                     int place) { seen.append({key, value, match, place}); });
        QCOMPARE(walked.toJson(), plain.toJson());
        // One report per key of the input, including no_such_key, which no field takes.
        QCOMPARE(seen.size(), object.size());
        for (const auto &[key, value, match, place] : std::as_const(seen)) {
            // The reported match describes the field after the write, not whether the value was
            // accepted. Text "100" for an integer created_at, for example, leaves 0 in the field,
            // so the answer is Different.
            QVERIFY2(match == mapping.compareJson(&walked, walkedBase, key, value), qPrintable(key));
            QCOMPARE(place, mapping.jsonKeyIndex(key));
        }
    }
}

// Carries a check already bound to its entity type. A test slot cannot be a template, so the type
// is hidden behind a std::function that a data column can hold.
struct RecordCase
{
    std::function<void()> run;
};

} // namespace

// Needed for RecordCase to be a column type in addColumn() and QFETCH. The macro specialises a Qt
// template and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(RecordCase)

class TestReflectiveMapping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest pairs a slot with the one of the same name ending in _data, calls that first, and
    // then runs the slot once for each row it added. Renaming one means renaming both.
    void roundTrip_data();
    void roundTrip();
    void rowNullRules_data();
    void rowNullRules();
    void jsonNullRules_data();
    void jsonNullRules();
    void ownBaseNames();
    void changeMask();
    void fromRowKeepsWhatTheRowLacks();
    void fromJsonRules();
    void textTimesReadFromIntegerColumns();
    void deepEqual();
    void jsonLookupsAgreeWithToJson_data();
    void jsonLookupsAgreeWithToJson();
};

void TestReflectiveMapping::roundTrip_data()
{
    QTest::addColumn<RecordCase>("check");
    const QString uuid = QStringLiteral("u'%1 ключ");
// The lambda holds a copy of uuid and builds the record when the row runs, not when the table of
// rows is filled.
#define ROUND_TRIP_ROW(T, label) \
    QTest::newRow(label) << RecordCase{[uuid] { checkRoundTrip(filledRecord<T>(uuid)); }}
    // SyncEntityV2, integer times
    ROUND_TRIP_ROW(Order, "Order");
    ROUND_TRIP_ROW(ReceiptItem, "ReceiptItem");
    ROUND_TRIP_ROW(ReceiptItemStatusAt, "ReceiptItemStatusAt");
    ROUND_TRIP_ROW(ReceiptPayment, "ReceiptPayment");
    ROUND_TRIP_ROW(ReceiptFiscal, "ReceiptFiscal");
    ROUND_TRIP_ROW(Client, "Client");
    ROUND_TRIP_ROW(ShiftAmount, "ShiftAmount");
    ROUND_TRIP_ROW(ShiftTransaction, "ShiftTransaction");
    ROUND_TRIP_ROW(Keg, "Keg");
    ROUND_TRIP_ROW(KegAction, "KegAction");
    // SyncEntityV2 declaring base names of its own
    ROUND_TRIP_ROW(Receipt, "Receipt (own created_at, updated_at)");
    ROUND_TRIP_ROW(ReceiptItemRecipeChange, "ReceiptItemRecipeChange (own times)");
    ROUND_TRIP_ROW(Shift, "Shift (own times)");
    ROUND_TRIP_ROW(Menu, "Menu (own times, 41 properties)");
    ROUND_TRIP_ROW(KktTask, "KktTask (own uuid)");
    // SyncEntityV3, text times
    ROUND_TRIP_ROW(ReceiptManual, "ReceiptManual");
    ROUND_TRIP_ROW(ReceiptManualItem, "ReceiptManualItem");
    ROUND_TRIP_ROW(TableBooking, "TableBooking (own uuid)");
    ROUND_TRIP_ROW(TableBookingToTable, "TableBookingToTable (own uuid)");
#undef ROUND_TRIP_ROW
}

void TestReflectiveMapping::roundTrip()
{
    QFETCH(RecordCase, check);
    // A failed macro inside the check returns from the check, not from this slot. Code added after
    // this call would still run after a failure.
    check.run();
}

void TestReflectiveMapping::rowNullRules_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("expected");

    // toRow() is evaluated here, so each data row keeps a finished string and the same object can
    // be altered for the next. The values follow the declared properties in order, then uuid,
    // created_at and updated_at: 21 properties and 3 base values for Order.
    Order order;
    order.created_at = 100;
    order.updated_at = 200;
    QTest::newRow("Order: zero ints and empty texts are NULL, flags 0, uuid ''")
        << order.toRow()
        << "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,0,0,0,0,NULL,NULL,NULL,'',100,200)";

    order.comment = QStringLiteral("it's %1 «Ёлка»");
    // Position 9, counting from 0, turns from NULL to -5 and position 11 holds the comment.
    // Negative numbers are written as they are; zero is what becomes NULL.
    order.discount_base_sum = -5;
    QTest::newRow("Order: quote doubled, text otherwise unchanged")
        << order.toRow()
        << "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,-5,NULL,'it''s %1 «Ёлка»',NULL,0,0,0,0,0,NULL,NULL,NULL,'',100,200)";

    // An amount of 0 is a real value, so its property is declared STORED false and keeps 0, while
    // the other empty properties in this row become NULL.
    ReceiptPayment payment;
    payment.created_at = 100;
    payment.updated_at = 200;
    QTest::newRow("ReceiptPayment: STORED false amount writes 0")
        << payment.toRow() << "(NULL,NULL,NULL,NULL,NULL,0,NULL,NULL,'',100,200)";

    Keg keg;
    keg.uuid = QStringLiteral("k1");
    keg.created_at = 100;
    keg.updated_at = 200;
    QTest::newRow("Keg") << keg.toRow()
                         << "(NULL,0,0,0,0,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,NULL,'k1',100,200)";
    // These two replace the zeros at positions 3 and 4: 1.0 is written without a fraction, and
    // 1e-7 with the two-digit exponent 1e-07.
    keg.quantity = 1.0;
    keg.used_quantity = 1e-7;
    QTest::newRow("Keg: doubles in shortest form")
        << keg.toRow() << "(NULL,0,0,1,1e-07,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,NULL,'k1',100,200)";

    KegAction action;
    action.uuid = QStringLiteral("a1");
    action.created_at = 100;
    action.updated_at = 200;
    QTest::newRow("KegAction") << action.toRow() << "(NULL,NULL,NULL,0,NULL,NULL,0,NULL,'a1',100,200)";

    Client client;
    QTest::newRow("Client: true flags write 1")
        << client.toRow() << "(NULL,NULL,NULL,NULL,NULL,NULL,1,0,NULL,NULL,NULL,1,NULL,0,NULL,'',0,0)";

    // updated_at is declared before created_at here, hence 200 and then 100 at positions 28 and
    // 29, counted from 0. The three 100s just before 'm1' are defaults of other properties, not
    // times.
    Menu menu;
    menu.uuid = QStringLiteral("m1");
    menu.created_at = 100;
    menu.updated_at = 200;
    QTest::newRow("Menu: own times at 28/29 and in the tail")
        << menu.toRow()
        << "(NULL,NULL,NULL,NULL,NULL,NULL,0,NULL,0,0,0,0,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,0,0,0,NULL,NULL,"
           "NULL,NULL,200,100,0,NULL,NULL,0,NULL,NULL,NULL,NULL,100,100,100,'m1',100,200)";

    // One field is written twice under different rules: as a property its 0 becomes NULL, as a
    // base field it stays 0. ownBaseNames() shows which of the two the table keeps.
    Receipt receipt;
    QTest::newRow("Receipt: own created_at 0 is NULL in place, 0 in the tail")
        << receipt.toRow()
        << "(NULL,NULL,NULL,NULL,NULL,0,0,0,0,0,NULL,NULL,0,0,0,0,NULL,NULL,NULL,NULL,NULL,'',0,0)";

    KktTask task;
    QTest::newRow("KktTask: empty own uuid NULL first, '' twelfth")
        << task.toRow() << "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,NULL,NULL,'',0,0)";
    task.uuid = QStringLiteral("t1");
    QTest::newRow("KktTask: uuid first and twelfth")
        << task.toRow() << "('t1',NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,NULL,NULL,'t1',0,0)";

    // A V3 record has text times, so the base tail of an untouched one is three empty strings
    // instead of '',0,0.
    TableBooking booking;
    QTest::newRow("TableBooking default: NULL properties, '' base texts")
        << booking.toRow() << "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'','','')";
    booking.uuid = QStringLiteral("b1");
    booking.number_guests = 4;
    QTest::newRow("TableBooking b1")
        << booking.toRow() << "('b1',NULL,4,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,'b1','','')";

    ReceiptManual manual;
    QTest::newRow("ReceiptManual default")
        << manual.toRow() << "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,0,0,0,0,0,0,0,0,NULL,'','','')";
}

void TestReflectiveMapping::rowNullRules()
{
    QFETCH(QString, row);
    QFETCH(QString, expected);
    QCOMPARE(row, expected);
}

void TestReflectiveMapping::jsonNullRules_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");

    const QJsonValue null(QJsonValue::Null);
    // Default-constructed records show the empty value of each kind. An integer 0 becomes null
    // unless its property is STORED false, whereas doubles and flags keep 0 and false, and the
    // base fields follow their own rule.
    const QJsonObject statusAt = ReceiptItemStatusAt().toJson();
    QTest::newRow("STORED false int64 0") << statusAt << "created_by" << QJsonValue(0);
    QTest::newRow("STORED int64 0") << statusAt << "ready_at" << null;
    QTest::newRow("unknown start") << statusAt << "preparing_at" << null;
    QTest::newRow("empty text") << statusAt << "receipt_item_uuid" << null;
    QTest::newRow("empty uuid") << statusAt << "uuid" << QJsonValue(QString());
    QTest::newRow("V2 created_at 0") << statusAt << "created_at" << QJsonValue(0);

    const QJsonObject item = ReceiptItem().toJson();
    QTest::newRow("double 0") << item << "quantity" << QJsonValue(0.0);
    QTest::newRow("bool false") << item << "in_work" << QJsonValue(false);
    QTest::newRow("empty (not null) text") << item << "warehouse_writeoff_reason_uuid" << null;

    const QJsonObject manualItem = ReceiptManualItem().toJson();
    QTest::newRow("V3 created_at empty") << manualItem << "created_at" << QJsonValue(QString());
    QTest::newRow("V3 STORED false int") << manualItem << "quantity" << QJsonValue(0);
    QTest::newRow("V3 STORED int") << manualItem << "id" << null;

    // Here JSON differs from toRow(): a declared created_at of 0 is NULL at its property position
    // in the SQL row, yet the single JSON key carries 0 by the base rule. The uuid of KktTask
    // behaves the same way with "".
    QTest::newRow("own created_at 0 is 0, not null") << Receipt().toJson() << "created_at" << QJsonValue(0);
    QTest::newRow("own empty uuid is \"\"") << KktTask().toJson() << "uuid" << QJsonValue(QString());

    Order order;
    order.closed_at = 5000000000;
    // Assigning the field directly sets no mark, so without this call changedToJson() would leave
    // closed_at out. The value is above 4294967296 and would be cut if it passed through 32 bits.
    order.markChanged("closed_at");
    QTest::newRow("int64 above 32 bits") << order.toJson() << "closed_at" << QJsonValue(qint64(5000000000));
    QTest::newRow("int64 above 32 bits, changed") << order.changedToJson() << "closed_at"
                                                  << QJsonValue(qint64(5000000000));
}

void TestReflectiveMapping::jsonNullRules()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    // Checked first because value() of a missing key is Undefined, and a bare comparison would not
    // say that the key itself was absent.
    QVERIFY2(json.contains(key), qPrintable(key));
    QCOMPARE(json.value(key), expected);
}

void TestReflectiveMapping::ownBaseNames()
{
    // Column lists name the declared base names twice.
    QCOMPARE(Receipt().columns().count(QStringLiteral("created_at")), 2);
    // Declared properties come first and the three base names last. With 17 columns Shift has 14
    // properties, so its own created_at stands at 11 and the base one at 15, after uuid at 14.
    const QStringList shiftColumns = Shift().columns();
    QCOMPARE(shiftColumns.size(), 17);
    QCOMPARE(shiftColumns.indexOf(QStringLiteral("created_at")), 11);
    QCOMPARE(shiftColumns.lastIndexOf(QStringLiteral("created_at")), 15);
    QCOMPARE(ShiftAmount().columns().size(), 9);
    QCOMPARE(ShiftTransaction().columns().size(), 15);
    const QStringList bookingColumns = TableBooking().columns();
    QCOMPARE(bookingColumns.size(), 14);
    QCOMPARE(bookingColumns.indexOf(QStringLiteral("uuid")), 0);
    QCOMPARE(bookingColumns.lastIndexOf(QStringLiteral("uuid")), 11);
    QCOMPARE(TableBookingToTable().columns().lastIndexOf(QStringLiteral("uuid")), 5);

    // The database keeps the first of a twice-named column: the property rule decides.
    TempDatabase db;
    QVERIFY(db.execAll({recordTableDdl(QStringLiteral("receipt"))}));
    Receipt zero;
    zero.uuid = QStringLiteral("r0");
    zero.shift_uuid = QStringLiteral("s");
    zero.order_uuid = QStringLiteral("o");
    Receipt dated = zero;
    dated.uuid = QStringLiteral("r900");
    dated.created_at = 900;
    QFuture<void> f = EntityRepo::insert(QList<Receipt>{zero, dated});
    QVERIFY(waitForFuture(f));
    // An exception in the insert leaves the future cancelled, so this catches a failed write
    // without rethrowing it.
    QVERIFY(!f.isCanceled());

    QSqlQuery query(db.db());
    // The order by uuid fixes which record is read first: "r0" sorts before "r900".
    QVERIFY(query.exec(QStringLiteral("SELECT * FROM receipt ORDER BY uuid")));
    QVERIFY(query.next());
    QVERIFY(query.value(QStringLiteral("created_at")).isNull());
    Receipt readZero;
    // A value other than 0 shows that the read really writes the field. The property rule alone
    // would leave 7 on NULL; the base rule, applied after it, sets 0.
    readZero.created_at = 7;
    readZero.fromRow(query);
    QCOMPARE(readZero.created_at, 0); // NULL, then the base rule's 0 stands
    QVERIFY(query.next());
    QCOMPARE(query.value(QStringLiteral("created_at")).toLongLong(), 900);
    Receipt readDated;
    readDated.fromRow(query);
    QCOMPARE(readDated.created_at, 900);

    const QJsonObject json = dated.toJson();
    QCOMPARE(json.value(QLatin1String("created_at")), QJsonValue(900));
    Receipt fromJson;
    fromJson.fromJson(json);
    QCOMPARE(fromJson.created_at, 900);
}

// Bits follow the order of declaration from 0. Plain assignment, as to comment below, marks
// nothing; set_status(), markChanged() and markAllChanged() do. uuid and the two times are sent
// even when no bit is set.
void TestReflectiveMapping::changeMask()
{
    Order order;
    order.uuid = QStringLiteral("o1");
    order.comment = QStringLiteral("c");
    QCOMPARE(keysOf(order.changedToJson()),
             (QSet<QString>{QStringLiteral("uuid"), QStringLiteral("created_at"), QStringLiteral("updated_at")}));

    order.set_status(QStringLiteral("packaged"));
    // 0x40000 is 1 shifted by 18, so status is the nineteenth declared property. Inserting a
    // property before it changes this number.
    QCOMPARE(order.changedMask, quint64(0x40000));
    const QJsonObject changed = order.changedToJson();
    QCOMPARE(changed.size(), 4);
    QCOMPARE(changed.value(QLatin1String("status")), QJsonValue(QStringLiteral("packaged")));
    QCOMPARE(changed.value(QLatin1String("uuid")), QJsonValue(QStringLiteral("o1")));

    QVERIFY(!order.markChanged("no_such_property"));
    QCOMPARE(order.changedMask, quint64(0x40000));

    Order copy = order; // a copy carries its marks
    QCOMPARE(copy.changedMask, order.changedMask);

    order.markAllChanged();
    // All 21 properties of Order marked gives bits 0 to 20, that is 0x1FFFFF.
    QCOMPARE(order.changedMask, (quint64(1) << 21) - 1);
    QCOMPARE(order.changedToJson(), order.toJson());

    // 41 properties: the full mask still fits and covers the last one.
    Menu menu;
    menu.markAllChanged();
    QCOMPARE(menu.changedToJson(), menu.toJson());
    // The last of 41 properties has bit 40, beyond the range of an int, which is why the 1 is
    // widened before the shift.
    QCOMPARE(Menu::changedBit("max_replenishment_bonus_percent"), quint64(1) << 40);
}

void TestReflectiveMapping::fromRowKeepsWhatTheRowLacks()
{
    TempDatabase db;
    QSqlQuery query(db.db());
    Menu menu;
    menu.name = QStringLiteral("before");
    menu.price = 5;
    menu.is_active = true;
    menu.changedMask = 3;
    // Selecting literals gives a row with exactly the wanted columns and values, without creating
    // a table.
    QVERIFY(query.exec(QStringLiteral("SELECT NULL AS max_discount_percent, NULL AS min_price, NULL AS is_active, "
                                      "NULL AS name, '796' AS measurement_code, 'm1' AS uuid, NULL AS updated_at")));
    QVERIFY(query.next());
    menu.min_price = 9;
    menu.fromRow(query);
    QCOMPARE(menu.max_discount_percent, 100.0); // NULL leaves numbers as they were
    QCOMPARE(menu.min_price, 9);
    QCOMPARE(menu.is_active, true);
    QVERIFY(menu.name.isEmpty()); // ... and empties texts
    QCOMPARE(menu.measurement_code, 796); // text of digits converts
    QCOMPARE(menu.price, 5); // no column: unchanged
    QCOMPARE(menu.uuid, QStringLiteral("m1"));
    QCOMPARE(menu.updated_at, 0); // base rule: NULL gives 0
    QCOMPARE(menu.changedMask, quint64(3)); // reading never touches the mask

    // The object still holds 796 from the read before, which is the value that has to survive text
    // that is not a number.
    QVERIFY(query.exec(QStringLiteral("SELECT 'abc' AS measurement_code")));
    QVERIFY(query.next());
    menu.fromRow(query);
    QCOMPARE(menu.measurement_code, 796); // does not convert: unchanged
}

void TestReflectiveMapping::fromJsonRules()
{
    // Fields start with values of their own so that "left alone" and "set to empty" can be told
    // apart afterwards.
    Order order;
    order.number_guests = 3;
    order.comment = QStringLiteral("keep?");
    order.source = QStringLiteral("kept");
    order.created_at = 55;
    order.fromJson(QJsonObject{{QStringLiteral("number_guests"), QJsonValue::Null},
                               {QStringLiteral("comment"), QJsonValue::Null},
                               {QStringLiteral("discount_id"), QStringLiteral("not a number")},
                               {QStringLiteral("is_paid"), true},
                               {QStringLiteral("id"), 12}});
    QCOMPARE(order.number_guests, 3); // null does not convert to an integer
    QVERIFY(order.comment.isEmpty()); // a null text is an empty text
    QCOMPARE(order.discount_id, 0);
    QCOMPARE(order.is_paid, true);
    QCOMPARE(order.id, 12);
    QCOMPARE(order.source, QStringLiteral("kept")); // key missing
    QCOMPARE(order.created_at, 55); // key missing

    // Base fields are stricter than properties. A value of the wrong kind does not leave the old
    // one standing: created_at goes from 55 to 0 and uuid becomes empty.
    order.fromJson(QJsonObject{{QStringLiteral("created_at"), QStringLiteral("100")},
                               {QStringLiteral("uuid"), 5}});
    QCOMPARE(order.created_at, 0); // text is not a whole number
    QCOMPARE(order.uuid, QString()); // non-string uuid gives empty text

    // For text times the rule is mirrored: the number 100 is the wrong kind in JSON and gives an
    // empty text. A row differs, as textTimesReadFromIntegerColumns() shows, where an integer 100
    // is read as "100".
    ReceiptManualItem item;
    item.fromJson(QJsonObject{{QStringLiteral("created_at"), 100}, {QStringLiteral("updated_at"), QStringLiteral("t")}});
    QCOMPARE(item.created_at, QString());
    QCOMPARE(item.updated_at, QStringLiteral("t"));
}

void TestReflectiveMapping::textTimesReadFromIntegerColumns()
{
    TempDatabase db;
    QSqlQuery query(db.db());
    QVERIFY(query.exec(QStringLiteral("SELECT 'l1' AS uuid, 100 AS created_at, NULL AS updated_at")));
    QVERIFY(query.next());
    TableBookingToTable link;
    // Set beforehand so that the empty result proves NULL clears a text time instead of keeping
    // it.
    link.updated_at = QStringLiteral("x");
    link.fromRow(query);
    QCOMPARE(link.created_at, QStringLiteral("100"));
    QVERIFY(link.updated_at.isEmpty());
    QVERIFY(link.toRow().endsWith(QStringLiteral(",'l1','100','')")));
}

void TestReflectiveMapping::deepEqual()
{
    Order a = filledRecord<Order>(QStringLiteral("o"));
    Order b = a;
    // updated_at and the change marks are left out of the comparison, so two copies that differ
    // just in when they were touched or what is marked count as equal. created_at and the declared
    // properties do count.
    b.updated_at += 1;
    b.changedMask = 7;
    QVERIFY(a.deepEqual(b));
    b = a;
    b.is_closed = !a.is_closed;
    QVERIFY(!a.deepEqual(b));
    b = a;
    b.created_at += 1;
    QVERIFY(!a.deepEqual(b));
    a.comment = QString();
    b = a;
    b.comment = QStringLiteral("");
    QVERIFY(a.deepEqual(b)); // null and empty text are equal

    ReceiptItem x = filledRecord<ReceiptItem>(QStringLiteral("i"));
    ReceiptItem y = x;
    y.updated_at = 1;
    QVERIFY(x.deepEqual(y));
    // y still carries the altered updated_at, which was just shown not to matter, so the
    // inequality comes from quantity alone.
    y.quantity = x.quantity + 0.5;
    QVERIFY(!x.deepEqual(y));
    y = x;
    y.created_at = 1; // base created_at counts for receipt items
    QVERIFY(!x.deepEqual(y));
    y = x;
    y.oism_description += QLatin1Char('!');
    QVERIFY(!x.deepEqual(y));

    // Receipt declares both times as properties of its own. The ignored name must be skipped there
    // too, while created_at must still be compared.
    Receipt r = filledRecord<Receipt>(QStringLiteral("r"));
    Receipt s = r;
    s.updated_at = 1; // the own updated_at is ignored
    QVERIFY(r.deepEqual(s));
    s.created_at = 1;
    QVERIFY(!r.deepEqual(s));

    ReceiptItemRecipeChange c = filledRecord<ReceiptItemRecipeChange>(QStringLiteral("c"));
    ReceiptItemRecipeChange d = c;
    d.updated_at = 2;
    QVERIFY(c.deepEqual(d));
    // Both sides get the same NaN, so a comparison of bits would call them equal. One by value
    // does not, which means a record holding NaN differs even from its own copy.
    d.step_quantity = qQNaN();
    c.step_quantity = qQNaN();
    QVERIFY(!c.deepEqual(d)); // NaN equals nothing
}

void TestReflectiveMapping::jsonLookupsAgreeWithToJson_data()
{
    QTest::addColumn<RecordCase>("check");
    const QString uuid = QStringLiteral("u1");
// Each type runs twice because the two forms reach different answers: the filled record has
// ordinary values, the empty one the nulls, zeros and empty texts. The labels are joined at
// compile time, so label has to be a string literal.
#define LOOKUP_ROW(T, label)                                                                              \
    QTest::newRow(label " filled") << RecordCase{[uuid] { checkJsonLookups(filledRecord<T>(uuid)); }}; \
    QTest::newRow(label " empty") << RecordCase{[] { checkJsonLookups(T()); }}
    LOOKUP_ROW(Order, "Order");
    LOOKUP_ROW(ReceiptItem, "ReceiptItem (doubles)");
    LOOKUP_ROW(Receipt, "Receipt (own times)");
    LOOKUP_ROW(KktTask, "KktTask (own uuid)");
    LOOKUP_ROW(TableBooking, "TableBooking (text times)");
#undef LOOKUP_ROW
}

void TestReflectiveMapping::jsonLookupsAgreeWithToJson()
{
    QFETCH(RecordCase, check);
    check.run();
}

// Runs the slots under a QCoreApplication, with no GUI needed. The .moc include after it is
// required because the class with Q_OBJECT is defined in a .cpp.
QTEST_GUILESS_MAIN(TestReflectiveMapping)
#include "tst_reflectivemapping.moc"

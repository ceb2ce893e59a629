/*
 * Checks how records turn into SQL value lists and JSON and how they are filled again from query
 * rows and JSON objects. Rows come from two sources: real tables made with recordTableDdl() and
 * written through EntityRepo, or SELECTs of literal values that imitate a row without any table. A
 * recurring rule is that reading replaces the whole record, so a column or key that is missing
 * clears the field instead of leaving its old value. Each test function starts on a new
 * TempDatabase and must create the tables it uses.
 */
#include "entities/barcode.h"
#include "entities/chzlog.h"
#include "entities/discount.h"
#include "entities/kktpaymentobject.h"
#include "entities/legalentity.h"
#include "entities/nomenclature.h"
#include "entities/orderstatus.h"
#include "entities/paymenttype.h"
#include "entities/promoimage.h"
#include "entities/recipechange.h"
#include "entities/sync.h"
#include "entities/table.h"
#include "entities/tap.h"
#include "entities/user.h"
#include "entities/warehousewriteoffreason.h"
#include "recordschema.h"
#include "repos/entityrepo.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QtTest>

// Records whose mapping is written by hand: the SyncEntity rows, the journal row and the
// read-only reference rows (which read every column by name, missing or NULL giving defaults).
class TestHandMappedRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Called before each test function and each data row, so no rows carry over from one to the
    // next.
    void init() { m_db.reset(new TempDatabase); }
    void cleanup() { m_db.reset(); }

    void chzLogMapping();
    void chzLogKeyIsNotReplaced();
    void tapMapping();
    void syncJournalRow();
    void referenceReaders();
    void readersResetMissingColumns();
    void promoImage();
    void nomenclaturePredicates_data();
    void nomenclaturePredicates();

private:
    // Returns the query already standing on its first row, which is what fromRow() reads. A
    // failure is only logged, and the checks on the record then have to catch it. The query uses
    // the connection of m_db, so tests hold it as a local or a temporary that is gone before
    // cleanup().
    QSqlQuery select(const QString &sql)
    {
        QSqlQuery query(m_db->db());
        if (!query.exec(sql) || !query.next())
            qWarning("query failed: %s", qPrintable(sql));
        return query;
    }
    QScopedPointer<TempDatabase> m_db;
};

void TestHandMappedRecords::chzLogMapping()
{
    // This constructor takes the time as a number and stores it as text, and the spaces around the
    // code are trimmed.
    const ChzLog entry(QStringLiteral("r1"), qint64(900), QStringLiteral("  A1  "), QString(), QString());
    QCOMPARE(entry.req_timestamp, QStringLiteral("900"));
    QCOMPARE(entry.code, QStringLiteral("A1"));
    QCOMPARE(entry.toRow(), QStringLiteral("('r1', '900', 'A1', NULL, NULL, 0)"));

    const ChzLog empty;
    QVERIFY(!empty.isValid());
    // Required texts that are not set are written as '', while inst and version become NULL. In
    // JSON the same unset inst is an empty string, not null.
    QCOMPARE(empty.toRow(), QStringLiteral("('', '', '', NULL, NULL, 0)"));
    const QJsonObject emptyJson = empty.toJson();
    QCOMPARE(emptyJson.size(), 6);
    QCOMPARE(emptyJson.value(QLatin1String("inst")), QJsonValue(QString()));
    QCOMPARE(emptyJson.value(QLatin1String("is_sync")), QJsonValue(false));

    ChzLog quoted(QStringLiteral("r2"), QStringLiteral("1"), QStringLiteral("it's"), QStringLiteral("i"),
                  QStringLiteral("v"));
    quoted.is_sync = true;
    QCOMPARE(quoted.toRow(), QStringLiteral("('r2', '1', 'it''s', 'i', 'v', 1)"));
    ChzLog back;
    // Set to true beforehand, so that the missing is_sync key below is seen to reset it.
    back.is_sync = true;
    QJsonObject json = quoted.toJson();
    QCOMPARE(json.value(QLatin1String("code")), QJsonValue(QStringLiteral("it's")));
    json.remove(QStringLiteral("is_sync"));
    back.fromJson(json);
    QCOMPARE(back.code, QStringLiteral("it's"));
    QCOMPARE(back.is_sync, false);

    // Stored through the repository and read back unchanged.
    QVERIFY(m_db->execAll({recordTableDdl(QStringLiteral("chz_logs"))}));
    QFuture<void> f = EntityRepo::insert(quoted);
    QVERIFY(waitForFuture(f));
    // A future that ended with an exception also counts as cancelled, so this rules out a failed
    // insert.
    QVERIFY(!f.isCanceled());
    ChzLog read;
    read.fromRow(select(QStringLiteral("SELECT * FROM chz_logs")));
    QCOMPARE(read.toJson(), quoted.toJson());
}

void TestHandMappedRecords::chzLogKeyIsNotReplaced()
{
    // The key of chz_logs has no ON CONFLICT REPLACE, so a second row with the same req_id is
    // refused rather than taking the place of the first.
    QVERIFY(m_db->execAll({recordTableDdl(QStringLiteral("chz_logs"))}));
    const ChzLog entry(QStringLiteral("r1"), qint64(1), QStringLiteral("c"), QString(), QString());
    QFuture<void> first = EntityRepo::insert(entry);
    QVERIFY(waitForFuture(first));
    QFuture<void> second = EntityRepo::insert(entry);
    QVERIFY(waitForFuture(second));
    // Waiting through waitForFuture() does not reveal the error; waitForFinished() throws the
    // stored exception again.
    QVERIFY_THROWS_EXCEPTION(DBException, second.waitForFinished());
}

void TestHandMappedRecords::tapMapping()
{
    Tap tap;
    tap.id = QStringLiteral("3");
    tap.name = QStringLiteral("T'1");
    tap.created_by = 5;
    tap.created_at = 100;
    tap.updated_at = 200;
    // The id is text in this record, hence the quotes, and an unset deleted_at is written as NULL.
    QCOMPARE(tap.toRow(), QStringLiteral("('3', 'T''1', 5, 100, 200, NULL)"));
    const QJsonObject json = tap.toJson();
    QCOMPARE(json.value(QLatin1String("id")), QJsonValue(QStringLiteral("3")));
    QCOMPARE(json.value(QLatin1String("deleted_at")), QJsonValue(QJsonValue::Null));
    Tap back;
    back.fromJson(json);
    QCOMPARE(back.toJson(), json);

    back.fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("0")}}); // missing keys reset
    QCOMPARE(back.name, QString());
    QCOMPARE(back.created_at, 0);
    QVERIFY(back.isValid()); // "0" is an id
    QVERIFY(!Tap().isValid());
    // An unset id is written as NULL but an unset name as '', since the name column is NOT NULL.
    QVERIFY(Tap().toRow().startsWith(QStringLiteral("(NULL, '', 0")));

    QVERIFY(m_db->execAll({recordTableDdl(QStringLiteral("tap"))}));
    QFuture<void> f = EntityRepo::insert(tap);
    QVERIFY(waitForFuture(f));
    QVERIFY(!f.isCanceled());
    Tap read;
    read.fromRow(select(QStringLiteral("SELECT * FROM tap")));
    // The created_at column of tap is TEXT, so 100 is stored as '100' and has to come back as a
    // number for this to match.
    QCOMPARE(read.toJson(), json);
}

void TestHandMappedRecords::syncJournalRow()
{
    const Sync empty;
    QVERIFY(!empty.isValid());
    QCOMPARE(empty.toJson(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("0")},
                                          {QStringLiteral("uuid"), QString()},
                                          {QStringLiteral("entity_uuid"), QString()},
                                          {QStringLiteral("name"), QString()},
                                          {QStringLiteral("body"), QJsonObject()},
                                          {QStringLiteral("is_sync"), false},
                                          {QStringLiteral("updated_by"), 0},
                                          {QStringLiteral("updated_at"), 0}}));

    // The first row has NULLs where numbers are expected. The second has a body that cannot be
    // parsed and a time above 2147483647, the largest 32-bit integer.
    QVERIFY(m_db->execAll({recordTableDdl(QStringLiteral("sync")),
                           QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by, "
                                          "updated_at) VALUES ('s1', 'e1', 'order', '{\"status\":\"ready\"}', 1, "
                                          "NULL, NULL), ('s2', 'e2', 'order', 'not json', 0, 4, 5000000000)")}));
    QSqlQuery query = select(QStringLiteral("SELECT * FROM sync ORDER BY id"));
    Sync row;
    // A leftover value, which the NULL in the first row must turn into 0.
    row.updated_by = 9;
    row.fromRow(query);
    QCOMPARE(row.id, quint64(1));
    QCOMPARE(row.body, (QJsonObject{{QStringLiteral("status"), QStringLiteral("ready")}}));
    QCOMPARE(row.is_sync, true);
    QCOMPARE(row.updated_by, 0);
    QCOMPARE(row.updated_at, 0);
    QVERIFY(query.next());
    // The same object is filled again, so the unparsable body must also remove the "ready" status
    // read before.
    row.fromRow(query);
    QCOMPARE(row.body, QJsonObject());
    QCOMPARE(row.updated_at, 5000000000);

    // Through JSON everything survives except id, which is written as text and read as a number.
    Sync back;
    back.fromJson(row.toJson());
    // The second row has id 2, which toJson() writes as the text "2"; reading accepts numbers only
    // and gives 0. The id is copied by hand so that the other fields can be compared.
    QCOMPARE(back.id, quint64(0));
    back.id = row.id;
    QCOMPARE(back.toJson(), row.toJson());
    // A fraction is not cut down to 1 but read as 0.
    back.fromJson(QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("updated_by"), 1.5}});
    QCOMPARE(back.id, quint64(7));
    QCOMPARE(back.updated_by, 0);
    QCOMPARE(back.uuid, QString());
}

void TestHandMappedRecords::referenceReaders()
{
    Table table;
    // Literal values stand in for a table row; columns not selected count as missing.
    table.fromRow(select(QStringLiteral("SELECT 3 AS id, 12.5 AS x, 6 AS max_guests, 'h' AS hall_uuid")));
    QCOMPARE(table.x, 12.5);
    QCOMPARE(table.max_guests, 6);
    QVERIFY(table.isValid());

    KktPaymentObject object;
    object.fromRow(select(QStringLiteral("SELECT '4' AS system_code")));
    QCOMPARE(object.system_code, 4);
    // Text that is not a number gives 0 without an error and overwrites the 4 read before.
    object.fromRow(select(QStringLiteral("SELECT 'x4' AS system_code")));
    QCOMPARE(object.system_code, 0);

    LegalEntity entity;
    entity.fromRow(select(QStringLiteral("SELECT 'u' AS uuid, 5000000000 AS created_at")));
    QCOMPARE(entity.created_at, 5000000000);
    QVERIFY(!entity.isValid()); // valid by its integer id only

    Discount discount;
    // FOR is an SQL keyword, hence the quotes around the column name, and a C++ one too, hence the
    // field name for_.
    discount.fromRow(select(QStringLiteral("SELECT 2 AS id, NULL AS percent, 'receipt' AS \"for\", 1 AS "
                                           "is_replenishment_with_expense_bonus")));
    QCOMPARE(discount.percent, 0);
    QCOMPARE(discount.for_, Discount::FOR_RECEIPT);
    QVERIFY(discount.is_replenishment_with_expense_bonus);

    User user;
    user.fromRow(select(QStringLiteral("SELECT 8 AS id, 'ab' AS access, 1 AS is_active")));
    QVERIFY(user.isValid());
    QVERIFY(user.tip_code.isEmpty());
    QCOMPARE(user.access.size(), 2);

    Barcode barcode;
    barcode.fromRow(select(QStringLiteral("SELECT '4601234567890' AS barcode")));
    QCOMPARE(barcode.barcode, QByteArray("4601234567890"));

    RecipeChange change;
    change.fromRow(select(QStringLiteral("SELECT 1 AS is_required, NULL AS is_multiple")));
    QVERIFY(change.is_required);
    QVERIFY(!change.is_multiple);
}

void TestHandMappedRecords::readersResetMissingColumns()
{
    // Defaults that start true become false when the row lacks the column.
    QVERIFY(Discount().is_replenishment_with_expense_bonus);
    QVERIFY(PaymentType().is_active);
    QVERIFY(WarehouseWriteoffReason().for_writeoff);
    QVERIFY(User().is_active);

    // One row with nothing but an id serves all four readers, since reading does not move the
    // query.
    const QSqlQuery row = select(QStringLiteral("SELECT 1 AS id"));
    Discount discount;
    discount.fromRow(row);
    QVERIFY(!discount.is_replenishment_with_expense_bonus);
    PaymentType payment;
    payment.fromRow(row);
    QVERIFY(!payment.is_active);
    WarehouseWriteoffReason reason;
    reason.fromRow(row);
    QVERIFY(!reason.for_writeoff);
    OrderStatus status;
    status.name = QStringLiteral("stale");
    status.fromRow(row);
    QVERIFY(!status.is_active);
    QVERIFY(status.name.isEmpty());
}

void TestHandMappedRecords::promoImage()
{
    PromoImage image;
    image.fromRow(select(QStringLiteral("SELECT 'p1' AS uuid, '2024-05-01T10:20:30' AS start_at, NULL AS end_at, "
                                        "'not json' AS schedule, 4 AS timeout")));
    QVERIFY(image.isValid());
    // The text carries no time zone and is read as local time.
    QCOMPARE(image.start_at, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
    QVERIFY(!image.end_at.isValid());
    QCOMPARE(image.schedule, QJsonObject());
    const QJsonObject json = image.toJson();
    // All 14 keys are written even though most fields are unset.
    QCOMPARE(json.size(), 14);
    QCOMPARE(json.value(QLatin1String("end_at")), QJsonValue(QString()));
    QCOMPARE(json.value(QLatin1String("start_at")), QJsonValue(QStringLiteral("2024-05-01T10:20:30")));
    QCOMPARE(json.value(QLatin1String("name")), QJsonValue(QString())); // never null

    image.fromRow(select(QStringLiteral("SELECT '{\"monday\":[\"10:00\"]}' AS schedule")));
    QVERIFY(image.schedule.contains(QStringLiteral("monday")));
    // The second row has no uuid, so the one read earlier is cleared and the record is no longer
    // valid.
    QVERIFY(!image.isValid());
}

// Matching is exact and case-sensitive, as the last row shows. "keg_alcohol" counts as alcohol and
// as a keg, but as neither strong nor light.
void TestHandMappedRecords::nomenclaturePredicates_data()
{
    QTest::addColumn<QString>("specification");
    QTest::addColumn<bool>("alcohol");
    QTest::addColumn<bool>("keg");
    QTest::addColumn<bool>("strong");
    QTest::addColumn<bool>("light");
    QTest::newRow("keg_non_alcohol") << "keg_non_alcohol" << false << true << false << false;
    QTest::newRow("keg_alcohol") << "keg_alcohol" << true << true << false << false;
    QTest::newRow("strong_alcohol") << "strong_alcohol" << true << false << true << false;
    QTest::newRow("light_alcohol") << "light_alcohol" << true << false << false << true;
    QTest::newRow("simple") << "simple" << false << false << false << false;
    QTest::newRow("cigarette") << "cigarette" << false << false << false << false;
    QTest::newRow("empty") << "" << false << false << false << false;
    QTest::newRow("other case") << "Keg_Alcohol" << false << false << false << false;
}

void TestHandMappedRecords::nomenclaturePredicates()
{
    QFETCH(QString, specification);
    Nomenclature item;
    item.sale_specification = specification;
    // QTEST compares with the column of that name in the current data row.
    QTEST(item.isAlcohol(), "alcohol");
    QTEST(item.isKeg(), "keg");
    QTEST(item.isStrongAlcohol(), "strong");
    QTEST(item.isLightAlcohol(), "light");
}

// Creates a QCoreApplication without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestHandMappedRecords)
#include "tst_handmappedrecords.moc"

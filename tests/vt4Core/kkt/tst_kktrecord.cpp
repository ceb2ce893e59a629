/*
 * Checks that a cash register record keeps its meaning in each form it takes: SQL literals, a
 * stored SQLite row, JSON and the sync copy built from it. A device is either left unset or loaded
 * by fill(), then turned into text, stored or exported, and read back into a fresh object for
 * comparison. Many expectations are positional, so they depend on the order of columns(). The last
 * tests feed status answers to a device and watch which fields change and which signals fire, with
 * the shared terminal clock frozen where time matters.
 */
#include "kkt/idevice.h"
#include "scriptedkkt.h"
#include "repos/devicerepo.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/kkt/synckktdevice.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Every text of the filled record carries a quote, a %1 and Cyrillic.
void fill(Kkt::IDevice &d)
{
    // The quote must be doubled in SQL but stay single in JSON.
    d.uuid = QStringLiteral("5f0c-'x");
    // The ids are non-zero, because an unset id is written as NULL, and differ from each other so
    // that swapped columns fail the comparison.
    d.terminal_user_id = 3;
    d.legal_entity_id = 4;
    d.fiscal_user_id = 5;
    d.name = QStringLiteral("Касса 'бар' %1");
    d.type = QStringLiteral("scripted");
    // This object is written as JSON text inside an SQL literal, so its quote passes through two
    // layers of encoding.
    d.data = QJsonObject{{"is_mock", true}, {"note", "it's %1"}};
    d.configuration_version = QStringLiteral("1.2");
    // The leading zeros survive only while the serial is handled as text; read as a number it
    // would become 106700000001.
    d.serial_number = QStringLiteral("00106700000001");
    d.model_name = QStringLiteral("АТОЛ 30Ф");
    d.ffd_version = QStringLiteral("1.2");
    d.fn_version = QStringLiteral("fn-2");
    d.fn_number = QStringLiteral("9999");
    d.fn_validity_date = 1767225600;
    d.organization_name = QStringLiteral("ООО \"Ромашка\"");
    d.organization_inn = QStringLiteral("7700000000");
    d.organization_address = QStringLiteral("Москва, ул. Льва Толстого, 16");
    d.registration_number = QStringLiteral("0000000001046555");
    d.ofd_name = QStringLiteral("ОФД");
    d.taxation_types = QJsonArray{"osn", "usn_income"};
    d.last_success_connection_at = 1700000000;
    d.not_sent_first_doc_number = 17;
    d.not_sent_count = 2;
    d.network_error = QStringLiteral("нет сети");
    d.ofd_error = QStringLiteral("ofd '1'");
    d.fn_error = QStringLiteral("fn");
    // The three timestamps are one second apart, so a mix-up between created, updated and deleted
    // shows.
    d.created_at = 1700000001;
    d.updated_at = 1700000002;
    d.deleted_at = 1700000003;
}

// Builds one parenthesised tuple for insertRows(), such as ('5f0c-''x', 3, 4, ...). literals() has
// already quoted and escaped each value, so nothing may be escaped again here.
QString rowText(const Kkt::IDevice &d)
{
    return QLatin1Char('(') + d.literals().join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

// Qt Test finds the private slots by itself. A slot ending in _data() fills a table, and the slot
// of the same name without the suffix then runs once per table row.
class TestKktRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowAndJson_data();
    void rowAndJson();
    void storedRowRoundTrip_data();
    void storedRowRoundTrip();
    void fromJsonReadsTextAndValueForms();
    void syncRecordOfTheRegister_data();
    void syncRecordOfTheRegister();
    void statusWritesOnlyWhatWasReported();
    void serialAndClockNotices_data();
    void serialAndClockNotices();
};

// Each table row pairs a device state with its exact SQL literals, in columns() order, and its
// exact JSON.
void TestKktRecord::rowAndJson_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QByteArray>("json");

    // An unset device does not turn every zero into NULL: the three ids and the optional dates do,
    // while not_sent_count, created_at and updated_at stay 0. Empty uuid, name and type are ''
    // rather than NULL. legal_entity_id differs by form: NULL in the row, 0 in the JSON.
    QTest::newRow("zeros and empties")
        << false
        << QStringList{"''", "NULL", "NULL", "NULL", "''", "''", "'{\n}\n'", "NULL", "NULL", "NULL", "NULL", "NULL",
                       "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "'[\n]\n'", "NULL", "NULL", "0", "NULL",
                       "NULL", "NULL", "0", "0", "NULL"}
        << QByteArray(R"({"uuid":"","terminal_user_id":null,"legal_entity_id":0,"fiscal_user_id":null,"name":"",)"
                      R"("type":"","data":"{\n}\n","configuration_version":null,"serial_number":null,"model_name":null,)"
                      R"("ffd_version":null,"fn_version":null,"fn_number":null,"fn_validity_date":null,)"
                      R"("organization_name":null,"organization_inn":null,"organization_address":null,)"
                      R"("registration_number":null,"ofd_name":null,"taxation_types":"[\n]\n",)"
                      R"("last_success_connection_at":null,"not_sent_first_doc_number":null,"not_sent_count":0,)"
                      R"("network_error":null,"ofd_error":null,"fn_error":null,"created_at":0,"updated_at":0,"deleted_at":null})");
    // Only single quotes are doubled in the literals: Касса 'бар' %1 becomes 'Касса ''бар'' %1',
    // while the double quotes around Ромашка stay as they are. The %1 must come out untouched,
    // which fails if a text is ever used as a pattern for arg().
    QTest::newRow("quotes, %1 and Cyrillic")
        << true
        << QStringList{"'5f0c-''x'", "3", "4", "5", "'Касса ''бар'' %1'", "'scripted'",
                       "'{\n    \"is_mock\": true,\n    \"note\": \"it''s %1\"\n}\n'", "'1.2'", "'00106700000001'",
                       "'АТОЛ 30Ф'", "'1.2'", "'fn-2'", "'9999'", "1767225600", "'ООО \"Ромашка\"'", "'7700000000'",
                       "'Москва, ул. Льва Толстого, 16'", "'0000000001046555'", "'ОФД'",
                       "'[\n    \"osn\",\n    \"usn_income\"\n]\n'", "1700000000", "17", "2", "'нет сети'",
                       "'ofd ''1'''", "'fn'", "1700000001", "1700000002", "1700000003"}
        << QByteArray(R"({"uuid":"5f0c-'x","terminal_user_id":3,"legal_entity_id":4,"fiscal_user_id":5,)"
                      R"("name":"Касса 'бар' %1","type":"scripted",)"
                      R"("data":"{\n    \"is_mock\": true,\n    \"note\": \"it's %1\"\n}\n",)"
                      R"("configuration_version":"1.2","serial_number":"00106700000001","model_name":"АТОЛ 30Ф",)"
                      R"("ffd_version":"1.2","fn_version":"fn-2","fn_number":"9999","fn_validity_date":1767225600,)"
                      R"("organization_name":"ООО \"Ромашка\"","organization_inn":"7700000000",)"
                      R"("organization_address":"Москва, ул. Льва Толстого, 16","registration_number":"0000000001046555",)"
                      R"("ofd_name":"ОФД","taxation_types":"[\n    \"osn\",\n    \"usn_income\"\n]\n",)"
                      R"("last_success_connection_at":1700000000,"not_sent_first_doc_number":17,"not_sent_count":2,)"
                      R"("network_error":"нет сети","ofd_error":"ofd '1'","fn_error":"fn","created_at":1700000001,)"
                      R"("updated_at":1700000002,"deleted_at":1700000003})");
}

void TestKktRecord::rowAndJson()
{
    QFETCH(bool, filled);
    QFETCH(QStringList, row);
    QFETCH(QByteArray, json);

    ScriptedKkt device;
    if (filled)
        fill(device);
    // A new column changes this count, and with it both literal lists, both JSON texts, the typeof
    // lists and the positions used in the sync test.
    QCOMPARE(Kkt::IDevice::columns().size(), 29);
    QCOMPARE(device.literals(), row);
    // Parsed objects are compared, so the order of keys in the expected text does not matter.
    QCOMPARE(device.toJson(), QJsonDocument::fromJson(json).object());
    QCOMPARE(device.isValid(), filled);
}

void TestKktRecord::storedRowRoundTrip_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<QStringList>("types"); // typeof() of each column, in columns() order
    // Just three columns hold integers for an unset device: not_sent_count, created_at and
    // updated_at. The other numeric columns must hold real NULLs, not zeros.
    QTest::newRow("zeros and empties")
        << false
        << QStringList{"text", "null", "null", "null", "text", "text", "text", "null", "null", "null", "null", "null",
                       "null", "null", "null", "null", "null", "null", "null", "text", "null", "null", "integer",
                       "null", "null", "null", "integer", "integer", "null"};
    // fn_validity_date is expected as text although its literal is the bare number 1767225600: the
    // column type decides how SQLite stores it. The serial and registration numbers must be text
    // too, or their leading zeros would be gone.
    QTest::newRow("filled")
        << true
        << QStringList{"text", "integer", "integer", "integer", "text", "text", "text", "text", "text", "text", "text",
                       "text", "text", "text", "text", "text", "text", "text", "text", "text", "integer", "integer",
                       "integer", "text", "text", "text", "integer", "integer", "integer"};
}

// Stores one device through the repository, then checks the row twice: first the storage type of
// each column, then the values after reading them into a second device.
void TestKktRecord::storedRowRoundTrip()
{
    QFETCH(bool, filled);
    QFETCH(QStringList, types);

    TempDatabase db;
    // The migration creates the kkt table in the new database, so it has to run before the insert.
    QVERIFY(CumulativeMigration().up(db.db()));
    ScriptedKkt device;
    if (filled)
        fill(device);
    QFuture<QSqlQuery> insert = DeviceRepo::insertRows(QStringLiteral("kkt"), Kkt::IDevice::columns(), {rowText(device)});
    QVERIFY(waitForFuture(insert));
    insert.waitForFinished(); // throws on failure

    QSqlQuery typed(db.db());
    // Built from columns(), so result position i lines up with types[i] whatever the physical
    // order in the table.
    QStringList typeofs;
    for (const QString &column : Kkt::IDevice::columns())
        typeofs << QStringLiteral("typeof(%1)").arg(column);
    QVERIFY(typed.exec(QStringLiteral("SELECT %1 FROM kkt").arg(typeofs.join(QLatin1Char(',')))));
    QVERIFY(typed.next());
    QStringList got;
    for (int i = 0; i < types.size(); ++i)
        got << typed.value(i).toString();
    QCOMPARE(got, types);

    QSqlQuery read(db.db());
    QVERIFY(read.exec(QStringLiteral("SELECT * FROM kkt")));
    QVERIFY(read.next());
    ScriptedKkt back;
    // fromRow() reads the current record of the query, so next() must have succeeded first.
    back.fromRow(read);
    // For the unset device this also proves that NULL columns come back as the same zeros and
    // empty texts they were written from.
    QCOMPARE(back.toJson(), device.toJson());
    QCOMPARE(back.data, device.data);
}

void TestKktRecord::fromJsonReadsTextAndValueForms()
{
    ScriptedKkt source;
    fill(source);
    // Without these two guards the comparisons below could pass on two empty values and prove
    // nothing.
    QVERIFY(!source.data.isEmpty());
    QVERIFY(!source.taxation_types.isEmpty());
    ScriptedKkt copy;
    // toJson() writes data and taxation_types as JSON texts: read back whole.
    copy.fromJson(source.toJson());
    QCOMPARE(copy.data, source.data);
    QCOMPARE(copy.taxation_types, source.taxation_types);
    QCOMPARE(copy.toJson(), source.toJson());
    QCOMPARE(copy.name, source.name);
    QCOMPARE(copy.fn_validity_date, source.fn_validity_date);
    QCOMPARE(copy.legal_entity_id, 4);

    // The second form carries data and taxation_types as a nested object and array instead of
    // texts. The serial number is taken out to show that a missing key leaves the field empty.
    QJsonObject json = source.toJson();
    json.insert("data", source.data);
    json.insert("taxation_types", source.taxation_types);
    json.remove("serial_number");
    ScriptedKkt fromValues;
    fromValues.fromJson(json);
    QCOMPARE(fromValues.data, source.data);
    QCOMPARE(fromValues.taxation_types, source.taxation_types);
    QVERIFY(fromValues.serial_number.isEmpty());
}

void TestKktRecord::syncRecordOfTheRegister_data()
{
    QTest::addColumn<bool>("filled");
    QTest::newRow("zeros and empties") << false;
    QTest::newRow("filled") << true;
}

// The written copy of a register: the register's own row and JSON (legal_entity_id 0 a number
// in both), and the row and JSON read back whole.
void TestKktRecord::syncRecordOfTheRegister()
{
    QFETCH(bool, filled);
    ScriptedKkt device;
    if (filled)
        fill(device);
    // The record is filled from a pointer to the device, and its row and JSON must equal the
    // device's own.
    Kkt::SyncKktDevice record;
    record.fromIKktDevice(&device);
    QCOMPARE(record.isValid(), filled);
    QCOMPARE(record.tableName(), QStringLiteral("kkt"));
    QCOMPARE(record.columns(), Kkt::IDevice::columns());
    QCOMPARE(record.toRow(), rowText(device));
    QCOMPARE(record.toJson(), device.toJson());
    // Guards the unset case: legal_entity_id must be the number 0 here, not null.
    QCOMPARE(record.toJson().value("legal_entity_id"), QJsonValue(device.legal_entity_id));
    const QVariantList values = record.rowValues();
    QCOMPARE(values.size(), 29);
    QCOMPARE(values.at(1).isNull(), !filled); // terminal_user_id 0 binds NULL
    QCOMPARE(values.at(22).isNull(), false);  // not_sent_count 0 stays 0

    // In the unset case the row has NULL where the JSON has 0 for legal_entity_id, so reading the
    // JSON must lead back to the same NULL.
    Kkt::SyncKktDevice fromJson;
    fromJson.fromJson(record.toJson());
    QCOMPARE(fromJson.toRow(), record.toRow());

    TempDatabase db;
    QVERIFY(CumulativeMigration().up(db.db()));
    QFuture<QSqlQuery> insert = DeviceRepo::insertRows(QStringLiteral("kkt"), record.columns(), {record.toRow()});
    QVERIFY(waitForFuture(insert));
    insert.waitForFinished();
    QSqlQuery read(db.db());
    QVERIFY(read.exec(QStringLiteral("SELECT * FROM kkt")));
    QVERIFY(read.next());
    Kkt::SyncKktDevice fromRow;
    fromRow.fromRow(read);
    QCOMPARE(fromRow.toJson(), record.toJson());
    // The parsed values are compared as well, since toJson() shows these two fields only as text.
    QCOMPARE(fromRow.row.data, device.data);
    QCOMPARE(fromRow.row.taxation_types, device.taxation_types);
}

void TestKktRecord::statusWritesOnlyWhatWasReported()
{
    ScriptedKkt device;
    // Before the first answer -1 stands for unknown, which keeps it apart from a reported 0.
    QCOMPARE(device.modelCode(), -1);
    QCOMPARE(device.fnNumberOfRegistrations(), -1);
    QCOMPARE(device.fnRegistrationsRemaining(), -1);
    QVERIFY(!device.deviceDateTime().isValid());

    QSignalSpy changed(&device, &Kkt::IDevice::changed);
    Kkt::DeviceStatus first;
    first.modelName = QStringLiteral("АТОЛ 30Ф");
    first.modelCode = 57;
    first.fnNumberOfRegistrations = 1;
    device.applyStatus(first);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), false);

    // An answer without those fields leaves them as they were.
    Kkt::DeviceStatus second;
    // Only the shift state is set, so the model and registration values checked below can come
    // only from the first answer.
    second.shiftStateName = QStringLiteral("opened");
    device.applyStatus(second);
    QCOMPARE(device.model_name, QStringLiteral("АТОЛ 30Ф"));
    QCOMPARE(device.modelCode(), 57);
    QCOMPARE(device.fnNumberOfRegistrations(), 1);
    QCOMPARE(device.shiftStateName(), QStringLiteral("opened"));
}

void TestKktRecord::serialAndClockNotices_data()
{
    QTest::addColumn<QString>("storedSerial");
    QTest::addColumn<QString>("reportedSerial"); // "-" when the answer carries none
    QTest::addColumn<int>("clockOffset");        // register clock minus terminal clock, seconds
    QTest::addColumn<bool>("serialNotice");
    QTest::addColumn<bool>("clockNotice");
    QTest::addColumn<QString>("serialAfter");

    QTest::newRow("empty stored serial is filled silently") << "" << "A1" << 0 << false << false << "A1";
    QTest::newRow("changed serial") << "A1" << "B2" << 0 << true << false << "B2";
    QTest::newRow("same serial") << "A1" << "A1" << 0 << false << false << "A1";
    QTest::newRow("no serial reported") << "A1" << "-" << 0 << false << false << "A1";
    // The tolerance is 300 seconds inclusive: 300 gives no notice, 301 does, and -301 shows that a
    // slow clock counts as well.
    QTest::newRow("clock 300 s ahead") << "A1" << "-" << 300 << false << false << "A1";
    QTest::newRow("clock 301 s ahead") << "A1" << "-" << 301 << false << true << "A1";
    QTest::newRow("clock 301 s behind") << "A1" << "-" << -301 << false << true << "A1";
}

void TestKktRecord::serialAndClockNotices()
{
    QFETCH(QString, storedSerial);
    QFETCH(QString, reportedSerial);
    QFETCH(int, clockOffset);
    QFETCH(bool, serialNotice);
    QFETCH(bool, clockNotice);
    QFETCH(QString, serialAfter);

    // Milliseconds, while the register time below is built in seconds: 1700000000000 / 1000 + 301
    // gives 1700000301, exactly 301 s ahead.
    const qint64 terminalNow = 1700000000000;
    // The clock is static and shared by all devices. Freezing it keeps the 300 and 301 second
    // cases exact however long the test takes.
    Kkt::IDevice::setClock([terminalNow] { return terminalNow; });
    ScriptedKkt device;
    device.serial_number = storedSerial;
    QSignalSpy serial(&device, &Kkt::IDevice::serialNumberActuallyChanged);
    QSignalSpy clock(&device, &Kkt::IDevice::dateTimeIsError);
    QSignalSpy changed(&device, &Kkt::IDevice::changed);

    Kkt::DeviceStatus status;
    // With "-" the field stays unset, as in an answer that has no serial, and the stored serial
    // must survive.
    if (reportedSerial != QLatin1String("-"))
        status.serialNumber = reportedSerial;
    status.deviceDateTime = QDateTime::fromSecsSinceEpoch(terminalNow / 1000 + clockOffset);
    device.applyStatus(status);
    // Reset before the checks: a failing QCOMPARE returns from the function at once and would
    // leave the frozen clock to later tests.
    Kkt::IDevice::setClock({});

    QCOMPARE(serial.count(), serialNotice ? 1 : 0);
    // The signal carries the old serial first, then the new one.
    if (serialNotice)
        QCOMPARE(serial.at(0), (QList<QVariant>{storedSerial, reportedSerial}));
    QCOMPARE(clock.count(), clockNotice ? 1 : 0);
    QCOMPARE(device.serial_number, serialAfter);
    QCOMPARE(changed.count(), 1); // also after a clock notice
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestKktRecord)
#include "tst_kktrecord.moc"

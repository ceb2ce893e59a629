/*
 * Checks that a printer record keeps its values as an SQL row literal, as a database row and as
 * JSON, and that its settings and actions are read as expected. The database case writes toRow()
 * through DeviceRepo into a migrated temporary database and loads it with fromRow(). The JSON case
 * does the same with toJson() and fromJson(). The forms treat unset values differently, so a
 * change to one needs a look at the others.
 */
#include "printing/sposprinter.h"
#include "printing/zplprinter.h"
#include "repos/devicerepo.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QtTest>

using namespace Printing;

class TestPrinterRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowLiterals();
    void rowRoundTripThroughTheDatabase();
    void jsonForms();
    void actions();
};

void TestPrinterRecord::rowLiterals()
{
    ZplPrinter printer(QJsonObject{{"type", "zpl"}, {"name", "Z"}});
    printer.uuid = QStringLiteral("u-1");
    printer.data = QJsonObject{{"dpi", 203}};
    // An unset user id and deletion time become NULL, while the creation and update times stay 0.
    // The settings are stored as indented JSON text, line breaks included.
    QCOMPARE(printer.toRow(), QStringLiteral("('u-1', NULL, 'zpl', 'Z', '{\n    \"dpi\": 203\n}\n', 0, 0, NULL)"));
    printer.terminal_user_id = 12;
    printer.created_at = 1700000000;
    printer.deleted_at = 1700000100;
    QVERIFY(printer.toRow().endsWith(QStringLiteral("1700000000, 0, 1700000100)")));
    QVERIFY(printer.toRow().contains(QStringLiteral("'u-1', 12, ")));
    // The row literal carries no column names, so this order must match the order of values in
    // toRow().
    QCOMPARE(IPrinterDevice::columns(),
             (QStringList{"uuid", "terminal_user_id", "type", "name", "data", "created_at", "updated_at", "deleted_at"}));
}

void TestPrinterRecord::rowRoundTripThroughTheDatabase()
{
    TempDatabase db;
    // Must come before the insert, which needs the printer table to exist.
    QVERIFY(CumulativeMigration().up(db.db()));
    // Quotes in a name or a setting stay text; they never end the literal.
    const QJsonObject settings{{"type", "pos"},
                               {"name", "Бар 'Луна'"},
                               {"ip_address", "127.0.0.1'); DROP TABLE printer; --"},
                               {"for_predcheck", true}};
    SPosPrinter printer(settings);
    printer.uuid = QStringLiteral("9b2c'x");
    printer.data = settings;
    printer.created_at = 1700000000;
    printer.updated_at = 1700000001;
    QFuture<QSqlQuery> insert = DeviceRepo::insertRows(printer.tableName(), IPrinterDevice::columns(), {printer.toRow()});
    QVERIFY(waitForFuture(insert));
    // Throws again any exception the insert ended with, so a failure shows here and not as an
    // empty table.
    insert.waitForFinished();

    QSqlQuery query(db.db());
    QVERIFY(query.exec(QStringLiteral("SELECT * FROM printer")));
    QVERIFY(query.next());
    // Built with the type alone, so the name and settings compared below can only come from the
    // row.
    SPosPrinter loaded(QJsonObject{{"type", "pos"}});
    loaded.fromRow(query);
    // Confirms a single row. It has to follow fromRow(), because next() moves the query off the
    // record being read.
    QVERIFY(!query.next());
    QCOMPARE(loaded.uuid, printer.uuid);
    QCOMPARE(loaded.name, QStringLiteral("Бар 'Луна'"));
    QCOMPARE(loaded.type, QStringLiteral("pos"));
    // The NULL written for an unset user id reads back as 0.
    QCOMPARE(loaded.terminal_user_id, 0);
    QCOMPARE(loaded.data, settings);
    QCOMPARE(loaded.created_at, 1700000000);
    QCOMPARE(loaded.updated_at, 1700000001);
    QCOMPARE(loaded.deleted_at, 0);

    // Settings text that is no object reads as an empty object.
    QVERIFY(db.execAll({QStringLiteral("UPDATE printer SET data = '[1, 2]'")}));
    // The object still holds the earlier settings, so the empty result proves that loading
    // replaces them.
    QVERIFY(query.exec(QStringLiteral("SELECT * FROM printer")) && query.next());
    loaded.fromRow(query);
    QCOMPARE(loaded.data, QJsonObject());
}

void TestPrinterRecord::jsonForms()
{
    ZplPrinter printer(QJsonObject{{"type", "zpl"}, {"name", "Z"}});
    printer.data = QJsonObject();
    const QJsonObject empty = printer.toJson();
    // An empty uuid stays an empty string, while an unset user id and creation time become null.
    // The row literal differs here: it writes that time as 0.
    QCOMPARE(empty.value("uuid"), QJsonValue(QString()));
    QCOMPARE(empty.value("data"), QJsonValue(QStringLiteral("{\n}\n")));
    QVERIFY(empty.value("terminal_user_id").isNull());
    QVERIFY(empty.value("created_at").isNull());

    printer.uuid = QStringLiteral("u-2");
    printer.terminal_user_id = 7;
    printer.data = QJsonObject{{"tape_width", 58}};
    printer.updated_at = 5;
    const QJsonObject json = printer.toJson();

    // The settings are written as text; they read back both as text and as an object.
    ZplPrinter fromText(QJsonObject{});
    fromText.fromJson(json);
    QCOMPARE(fromText.data, printer.data);
    QCOMPARE(fromText.uuid, QStringLiteral("u-2"));
    QCOMPARE(fromText.terminal_user_id, 7);
    QCOMPARE(fromText.updated_at, 5);
    QJsonObject asObject = json;
    // The width differs from the 58 already loaded, so a value left over from the text form could
    // not pass.
    asObject.insert("data", QJsonObject{{"tape_width", 60}});
    fromText.fromJson(asObject);
    QCOMPARE(fromText.data, (QJsonObject{{"tape_width", 60}}));
}

void TestPrinterRecord::actions()
{
    QCOMPARE(IPrinterDevice::actionFromString(QStringLiteral("cashdrawer")), 1);
    // Names are matched with case, and an unmatched one gives 0.
    QCOMPARE(IPrinterDevice::actionFromString(QStringLiteral("CashDrawer")), 0);
    SPosPrinter withDrawer(QJsonObject{{"type", "pos"}, {"is_have_cashdraw", true}});
    SPosPrinter without(QJsonObject{{"type", "pos"}});
    QCOMPARE(withDrawer.jsonActions(), (QJsonObject{{"cashdrawer", true}}));
    // The action is listed even when the setting is absent; its value is then false.
    QCOMPARE(without.jsonActions(), (QJsonObject{{"cashdrawer", false}}));
    QVERIFY(withDrawer.isShared());
    QCOMPARE(withDrawer.getStatus(), 0);

    // Settings as the printer reads them; a 16-bit time-out wraps.
    SPosPrinter wrapped(QJsonObject{{"type", "pos"}, {"connect_timeout_ms", 70000}});
    // 70000 - 65536 = 4464, what remains in 16 bits.
    QCOMPARE(wrapped.settings().connectTimeoutMs, quint16(4464));
    ZplPrinter defaults(QJsonObject{{"type", "zpl"}});
    QCOMPARE(defaults.settings().connectTimeoutMs, quint16(4000));
    QCOMPARE(defaults.settings().tapeSize, QSize(-1, -1));
    // A rounded 8 points per millimetre would give 80, so 79 pins the finer conversion.
    QCOMPARE(defaults.mmToPoints(10), 79);
}

QTEST_MAIN(TestPrinterRecord)
#include "tst_printerrecord.moc"

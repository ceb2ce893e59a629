/*
 * Checks reads of kegs, keg actions and taps, and the way from a tap to the keg attached to it.
 * init() inserts the same set of rows before each test and data row. Keg and action keys are
 * matched as text, while tap keys given as text are matched by their numeric value. Soft-deleted
 * records are still returned, and a missing one shows up as a record with empty or zero fields.
 */
#include "logictestsupport.h"
#include "services/logic/kegactionlogic.h"
#include "services/logic/keglogic.h"
#include "services/logic/taplogic.h"

#include <QtTest>

// Kegs, keg actions and taps.
class TstKegLogic : public QObject
{
    Q_OBJECT

private:
    TempDatabase *m_db = nullptr;

private Q_SLOTS:
    void init()
    {
        m_db = new TempDatabase;
        QVERIFY(createSchema(*m_db));
        // Tap 12 holds the live keg k1 and tap 4 holds just the deleted k2. Taps 7 and 9 have no
        // keg, and k3 is on no tap.
        QVERIFY(m_db->execAll({
            "INSERT INTO tap (id, name, created_by, created_at, updated_at, deleted_at) VALUES (12, 'Left', 3, '100', 200, NULL)",
            "INSERT INTO tap (id, name, deleted_at) VALUES (7, 'Middle', 55)",
            "INSERT INTO tap (id, name) VALUES (9, 'Free')",
            "INSERT INTO tap (id, name) VALUES (4, 'Old keg only')",
            "INSERT INTO keg (uuid, menu_id, quantity, used_quantity, tap_id, markcode, created_at, updated_at)"
            " VALUES ('k1', 5, 30, 12.5, 12, 'MARK', 10, 20)",
            "INSERT INTO keg (uuid, quantity, used_quantity, tap_id, deleted_at) VALUES ('k2', 50, 0, 4, 99)",
            "INSERT INTO keg (uuid, quantity, tap_id) VALUES ('k3', 20, NULL)",
            "INSERT INTO keg_action (uuid, keg_uuid, type, quantity, receipt_item_uuid, deleted_at)"
            " VALUES ('a1', 'k1', 'sale', 0.5, 'item-1', 8)",
            "INSERT INTO keg_action (uuid, keg_uuid, type, tap_id) VALUES ('a2', 'k1', 'attach', 12)",
        }));
    }

    void cleanup()
    {
        delete m_db;
        m_db = nullptr;
    }

    void kegsAndActions()
    {
        const Keg keg = resultOf(KegLogic("k1").keg());
        QVERIFY(keg.isValid());
        QCOMPARE(keg.tap_id, "12");
        QCOMPARE(keg.used_quantity, 12.5); // fractional although the column is INTEGER
        QCOMPARE(keg.markcode, "MARK");
        QCOMPARE(keg.updated_at, 20);
        QCOMPARE(resultOf(KegLogic("k2").keg()).deleted_at, 99);
        // A NULL tap_id becomes empty text rather than "0".
        QVERIFY(resultOf(KegLogic("k3").keg()).tap_id.isEmpty());

        // A null key, an unknown one and one with quotes inside. The last must be compared as one
        // whole value; if its quotes ended the SQL literal, the condition would hold for every
        // keg.
        for (const QString &key : {QString(), QStringLiteral("nope"), QStringLiteral("k1' OR '1'='1")}) {
            const Keg none = resultOf(KegLogic(key).keg());
            QVERIFY(!none.isValid());
            QCOMPARE(none.quantity, 0.0);
            QVERIFY(none.tap_id.isEmpty());
        }

        const KegAction sale = resultOf(KegActionLogic("a1").kegAction());
        QCOMPARE(sale.type, "sale");
        QCOMPARE(sale.receipt_item_uuid, "item-1");
        QCOMPARE(sale.deleted_at, 8);
        QCOMPARE(resultOf(KegActionLogic("a2").kegAction()).tap_id, "12");
        // The fixture stops at a2, so the record for a3 keeps an empty type.
        QVERIFY(resultOf(KegActionLogic("a3").kegAction()).type.isEmpty());
    }

    void tapKeys_data()
    {
        // In the two expected columns, empty text means that no tap or no keg is found.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("tapId");
        QTest::addColumn<QString>("kegUuid");

        QTest::newRow("plain") << "12" << "12" << "k1";
        // "012" and " 12" find tap 12 because SQLite turns number-like text into a number when
        // comparing it with an integer column. "twelve" and "12'" do not convert and match
        // nothing.
        QTest::newRow("leading zero") << "012" << "12" << "k1";
        QTest::newRow("leading blank") << " 12" << "12" << "k1";
        QTest::newRow("trailing blank") << "12 " << "12" << "k1";
        QTest::newRow("soft-deleted tap, no keg") << "7" << "7" << "";
        QTest::newRow("free tap") << "9" << "9" << "";
        QTest::newRow("only a soft-deleted keg") << "4" << "4" << "k2";
        QTest::newRow("no such tap") << "13" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("not a number") << "twelve" << "" << "";
        QTest::newRow("quote") << "12'" << "" << "";
    }

    void tapKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, tapId);
        QFETCH(QString, kegUuid);

        const Tap tap = resultOf(TapLogic(key).tap());
        // The id is the stored one, not the key as typed: "012" gives "12".
        QCOMPARE(tap.id, tapId);
        QCOMPARE(tap.isValid(), !tapId.isEmpty());
        // A second object with the same raw key, so the keg lookup has to accept the same
        // spellings as the tap lookup.
        const Keg keg = resultOf(TapLogic(key).keg());
        QCOMPARE(keg.uuid, kegUuid);
        if (kegUuid.isEmpty()) {
            QCOMPARE(keg.quantity, 0.0);
            QVERIFY(keg.tap_id.isEmpty());
        }
    }

    void tapFields()
    {
        const Tap tap = resultOf(TapLogic("12").tap());
        QCOMPARE(tap.name, "Left");
        QCOMPARE(tap.created_by, 3);
        // Inserted as the text '100' and read back as a 64-bit number.
        QCOMPARE(tap.created_at, qint64(100));
        QCOMPARE(tap.updated_at, qint64(200));
        QCOMPARE(resultOf(TapLogic("7").tap()).deleted_at, qint64(55));
    }

    // Nothing settles which keg wins when two share a tap, so either uuid is accepted. Code that
    // uses keg() must not rely on one of them.
    void twoKegsOnOneTap()
    {
        QVERIFY(m_db->execAll({"INSERT INTO keg (uuid, tap_id) VALUES ('k4', 12)"}));
        const QString uuid = resultOf(TapLogic("12").keg()).uuid;
        QVERIFY2(uuid == "k1" || uuid == "k4", qPrintable(uuid));
    }
};

QTEST_GUILESS_MAIN(TstKegLogic)
#include "tst_keglogic.moc"

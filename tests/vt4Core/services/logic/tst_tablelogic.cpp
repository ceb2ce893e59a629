/*
 * Checks the lookups of TableBookingLogic and TableLogic by uuid in a temporary database. init()
 * creates the schema and fills it with rows on the edges: a retired booking, duplicate links, a
 * link without its booking, a table without an id. Each test builds a logic object on a key, takes
 * the answer through resultOf() and compares the fields, then repeats this with keys that must
 * match nothing.
 */
#include "logictestsupport.h"
#include "services/logic/tablebookinglogic.h"
#include "services/logic/tablelogic.h"

#include <QtTest>

// Table bookings, their links to tables, and tables.
class TstTableLogic : public QObject
{
    Q_OBJECT

private:
    TempDatabase *m_db = nullptr;

private Q_SLOTS:
    void init()
    {
        m_db = new TempDatabase;
        QVERIFY(createSchema(*m_db));
        // deleted_at takes three forms here, NULL, an empty string and a text, because the link
        // query tells NULL from the other two.
        QVERIFY(m_db->execAll({
            "INSERT INTO table_booking (uuid, order_uuid, number_guests, start_at, min_order_amount, name,"
            " created_by, created_at, updated_at, deleted_at)"
            " VALUES ('b1', 'o1', 4, '2024-01-01 19:00', NULL, 'Ivanov', 2, 'c', 'u', NULL)",
            "INSERT INTO table_booking (uuid, created_at, updated_at, deleted_at) VALUES ('b2', 'c', 'u', '2024')",
            "INSERT INTO table_booking_to_table (uuid, table_booking_uuid, table_uuid, created_at, updated_at, deleted_at)"
            " VALUES ('l1', 'b1', 't1', 'c', 'u', NULL), ('l2', 'b1', 't1', 'c', 'u', NULL),"
            " ('l3', 'b1', 't2', 'c', 'u', ''), ('l4', 'b2', 't3', 'c', 'u', '2024'),"
            " ('l5', 'ghost', 't4', 'c', 'u', NULL)",
            "INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests, deleted_at)"
            " VALUES (3, 't1', 'h1', 'One', 1.5, 2, 3, 4, 'round', 6, 9)",
            "INSERT INTO `table` (id, uuid, name, x, y, width, height, shape, max_guests)"
            " VALUES (NULL, 't-null', 'No id', 0, 0, 1, 1, 'square', 2)",
        }));
    }

    void cleanup()
    {
        delete m_db;
        m_db = nullptr;
    }

    void bookings()
    {
        const TableBooking booking = resultOf(TableBookingLogic("b1").tableBooking());
        QVERIFY(booking.isValid());
        QCOMPARE(booking.order_uuid, "o1");
        QCOMPARE(booking.number_guests, 4);
        // Stored as NULL, read as 0.
        QCOMPARE(booking.min_order_amount, 0);
        QCOMPARE(booking.start_at, "2024-01-01 19:00");
        QCOMPARE(booking.created_at, "c");
        QVERIFY(booking.comment.isEmpty());
        QCOMPARE(resultOf(TableBookingLogic("b2").tableBooking()).deleted_at, "2024"); // retired: still found

        // Keys match exactly: a change of case, a leading space or a stray quote finds no row, and
        // the record keeps its default values.
        for (const QString &key : {QString(), QStringLiteral("B1"), QStringLiteral(" b1"), QStringLiteral("b1'")}) {
            const TableBooking none = resultOf(TableBookingLogic(key).tableBooking());
            QVERIFY(!none.isValid());
            QCOMPARE(none.number_guests, 0);
        }
    }

    void liveLinks()
    {
        // Only NULL counts as live; duplicates stay; the booking row itself is not consulted.
        QList<TableBookingToTable> links = resultOf(TableBookingLogic("b1").tableBookingsToTable());
        // Of b1's three links, l3 drops out since its deleted_at is an empty string, not NULL.
        QCOMPARE(links.size(), 2);
        QCOMPARE(links[0].uuid, "l1");
        QCOMPARE(links[1].table_uuid, "t1");
        QVERIFY(resultOf(TableBookingLogic("b2").tableBookingsToTable()).isEmpty());
        QCOMPARE(resultOf(TableBookingLogic("ghost").tableBookingsToTable()).size(), 1);
        QVERIFY(resultOf(TableBookingLogic("b1' OR '1'='1").tableBookingsToTable()).isEmpty());
    }

    void tables()
    {
        const Table table = resultOf(TableLogic("t1").tableLogic());
        // t1 has deleted_at 9, yet the table is still found and valid.
        QVERIFY(table.isValid());
        QCOMPARE(table.id, 3);
        QCOMPARE(table.hall_uuid, "h1");
        QCOMPARE(table.x, 1.5);
        QCOMPARE(table.max_guests, 6);

        const Table noId = resultOf(TableLogic("t-null").tableLogic());
        // The row is found, as its name shows, but a NULL id makes it invalid. So isValid() alone
        // does not tell a missing table from one without an id.
        QVERIFY(!noId.isValid());
        QCOMPARE(noId.name, "No id");

        for (const QString &key : {QStringLiteral("T1"), QStringLiteral("t1 "), QStringLiteral("t'1")}) {
            const Table none = resultOf(TableLogic(key).tableLogic());
            QVERIFY(!none.isValid());
            QCOMPARE(none.width, 0.0);
        }
    }
};

QTEST_GUILESS_MAIN(TstTableLogic)
#include "tst_tablelogic.moc"

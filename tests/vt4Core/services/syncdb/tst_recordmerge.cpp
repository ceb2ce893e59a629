// Which of two rows of a record wins: the one rule of other terminals' rows, the cloud's
// download and whole tables, judged by the values a record holds (a null is no value).

#include "../../models/modeltestsupport.h"

#include "services/syncdb/shared/partialrecords.h"
#include "services/syncdb/shared/recordmerge.h"
#include "services/syncdb/shared/recordrule.h"
#include "shared/sqltransaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <numeric>

namespace {

// Text that is empty or not valid JSON comes back as an empty object, and bothArrivalOrders relies
// on that: an empty `held` makes an empty record, which it takes as not held yet. The literals in
// the cases must therefore be valid JSON.
QJsonObject obj(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// An order this terminal holds hollow: a packing that overtook the order's creating row.
const char *const kHollowOrder = R"({"uuid":"o","status":"packaged","number":null,"shift_uuid":null,"table_uuid":null,)"
                                 R"("is_paid":0,"comment":null,"created_at":100,"updated_at":155})";
// The second each field was last set, as partial_record keeps it. Only the fields the packing gave
// a value are named; number, shift_uuid, table_uuid and is_paid have no time here, so a row older
// than 155 can still set them.
const char *const kHollowKnown = R"({"uuid":155,"status":155,"created_at":155,"updated_at":155})";
// Has a number and a shift and is stored without an entry in partial_record. Its updated_at of 200
// is what the cases play against: 150 is older, 200 a tie, 300 later.
const char *const kWholeOrder = R"({"uuid":"o","status":"created","number":"17","shift_uuid":"s1","table_uuid":"t4",)"
                                R"("is_paid":1,"comment":"c","created_at":100,"updated_at":200})";
// A line's kitchen record written where its ready step was taken without the start.
const char *const kReadyOnly = R"({"uuid":"st","receipt_item_uuid":"i1","preparing_at":null,"ready_at":300,)"
                               R"("created_at":250,"updated_at":300})";

// The columns of the records the arrival-order cases hold, by table: the cloud's rows carry
// every one of them, null where it has none.
const QHash<QString, QStringList> &columnsOf()
{
    // These lists do three jobs: they name the nulls a cloud row is filled up with, the columns
    // PartialRecords is given, and the columns compared between the two arrival orders. A table
    // missing here would get an empty list, and then nothing would be filled or compared for it.
    static const QHash<QString, QStringList> columns = {
        {"order",
         {"uuid", "status", "number", "shift_uuid", "table_uuid", "client_uuid", "comment", "number_guests", "is_paid",
          "is_closed", "closed_at", "is_printed_predcheck", "created_at", "updated_at"}},
        {"receipt",
         {"uuid", "order_uuid", "shift_uuid", "type", "taxation", "discount_sum", "total", "is_printed", "created_at",
          "updated_at"}},
        {"receipt_item",
         {"uuid", "receipt_uuid", "status", "count", "created_at", "updated_at"}},
        {"receipt_item_status_at",
         {"uuid", "receipt_item_uuid", "preparing_at", "ready_at", "created_by", "created_at", "updated_at"}},
    };
    return columns;
}

// A row as it is handed: "cloud:{...}" the cloud's row of its table, "terminal:{...}" another
// terminal's change as it carried it.
struct Handed
{
    // Kept beside the row because it picks both the source RecordMerge is built with and the call
    // that merges the row.
    RecordMerge::Source source;
    QJsonObject row;
};

// Splits the prefix from the JSON and brings a cloud row to full width. A terminal's row stays as
// written, so a column it does not name is absent, which is not the same as null: absent says
// nothing about the field, null may clear it.
Handed handed(const QString &table, const QString &text)
{
    // The first colon ends the prefix; the colons inside the JSON come after it and stay with the
    // row. Any prefix other than "cloud" is taken as a terminal's.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const bool cloud = text.left(colon) == QLatin1String("cloud");
    QJsonObject row = obj(text.mid(colon + 1));
    if (cloud) {
        // This is how a cloud row clears a field without the case saying so. The booking case's
        // row of 1300 names neither comment nor client_uuid; here both become null, and the record
        // is expected to end with both empty.
        for (const QString &column : columnsOf().value(table)) {
            if (!row.contains(column))
                row.insert(column, QJsonValue::Null);
        }
        // The key of the changes is not among the listed columns, so it is added on its own. A
        // case that writes its own value under this key keeps it.
        if (!row.contains(QLatin1String(RecordRule::kChangesKey)))
            row.insert(QLatin1String(RecordRule::kChangesKey), QJsonValue::Null);
    }
    return {cloud ? RecordMerge::Source::Cloud : RecordMerge::Source::Terminal, row};
}

} // namespace

// rule and newRecords check one step each: the merged record, and whether partial_record still
// remembers the record afterwards. The other two tests feed the same rows in different orders and
// require the same end. Their data functions hold the rules as examples, so a change of a rule
// shows first as a changed `expected`.
class TestRecordMerge : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

private Q_SLOTS:
    void init()
    {
        // Runs before each data row, not just once for each test, so partial_record starts empty.
        // The checks that count its rows as 0 or 1 depend on that.
        m_db = std::make_unique<TempDatabase>();
        // The schema has to include partial_record, which the tests below fill and count. If this
        // check fails, Qt Test skips the test function for that data row.
        QVERIFY(ModelTest::createSchema(*m_db));
    }
    void cleanup() { m_db.reset(); }

    // Each row gives a stored record, the field times remembered of it and one incoming row.
    // `outcome` is spelled as in the names array of rule(), and `expected` lists just the fields
    // worth checking.
    void rule_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("known"); // the remembered field times; empty: an ordinary record
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("expected"); // the fields checked of the record after the merge
        // Whether partial_record still has its row after the merge: true while the record still
        // lacks a required value, false once it has them or for a record that was never hollow.
        QTest::addColumn<bool>("rememberedAfter");

        // The row is newer (300 against 155), so status becomes given, but its null is_paid leaves
        // the stored 0. Number and shift are still missing afterwards, so the record stays
        // remembered.
        QTest::newRow("hollow: the cloud's table row brings its values, its nulls nothing")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","status":"given","number":null,"shift_uuid":null,"table_uuid":null,"is_paid":null,)"
               R"("comment":null,"created_at":100,"updated_at":300})"
            << "changed"
            << R"({"status":"given","number":null,"is_paid":0,"updated_at":300})" << true;
        // The row is of second 100, older than the record's 155. Status has a remembered time of
        // 155 and stays packaged; number, shift and table have none and are filled. The record's
        // updated_at stays 155, and with number and shift known the memory is dropped.
        QTest::newRow("hollow: the creating row fills what no change set and ends the memory")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","status":"created","number":"17","shift_uuid":"s1","table_uuid":"t4","is_paid":0,)"
               R"("created_at":100,"updated_at":100})"
            << "changed"
            << R"({"status":"packaged","number":"17","shift_uuid":"s1","table_uuid":"t4","updated_at":155})" << false;
        // The row brings no table_uuid, yet the memory ends: number and shift are what an order
        // must have, a table is not.
        QTest::newRow("hollow: an older change with every required value ends the memory")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","number":"17","shift_uuid":"s1","comment":"x","updated_at":120})" << "changed"
            << R"({"status":"packaged","number":"17","comment":"x","updated_at":155})" << false;
        // Nothing in the row is a value, so there is nothing to fill and the outcome is refused,
        // not unchanged. The entry in partial_record has to survive this.
        QTest::newRow("hollow: an older row with only nulls changes nothing")
            << "order" << kHollowOrder << kHollowKnown
            << R"({"uuid":"o","status":null,"number":null,"updated_at":120})" << "refused"
            << R"({"status":"packaged","updated_at":155})" << true;
        // Shows which nulls count in a newer row for an order that is not hollow: number and
        // shift_uuid keep their values, while table_uuid is really emptied.
        QTest::newRow("whole: a later row lacking the order's number and shift leaves them")
            << "order" << kWholeOrder << ""
            << R"({"uuid":"o","status":"given","number":null,"shift_uuid":null,"table_uuid":null,"updated_at":300})"
            << "changed"
            << R"({"status":"given","number":"17","shift_uuid":"s1","table_uuid":null,"updated_at":300})" << false;
        // Here id 41 and created_by 3 outlive a newer null, while comment is cleared by the same
        // row.
        QTest::newRow("whole: a later null keeps the id and who created it, empties the rest")
            << "order"
            << R"({"uuid":"o","id":41,"created_by":3,"status":"created","number":"17","shift_uuid":"s1","comment":"c",)"
               R"("created_at":100,"updated_at":200})"
            << "" << R"({"uuid":"o","id":null,"created_by":null,"comment":null,"updated_at":300})" << "changed"
            << R"({"id":41,"created_by":3,"comment":null,"updated_at":300})" << false;
        // Both fields the row offers already have values from second 200, so a row of 150 has
        // nothing to add. Compare the hollow cases above, where an older row does fill fields.
        QTest::newRow("whole: an older row is refused")
            << "order" << kWholeOrder << "" << R"({"uuid":"o","status":"x","number":"18","updated_at":150})" << "refused" << R"({"status":"created","number":"17","updated_at":200})" << false;
        // With equal times updated_at cannot decide, so the two states are compared and given
        // stands over created. The winner's null comment counts as a clearing and replaces "c".
        QTest::newRow("same time: the change further on stands whole, its null too")
            << "order" << kWholeOrder << "" << R"({"uuid":"o","status":"given","comment":null,"updated_at":200})"
            << "changed" << R"({"status":"given","comment":null,"updated_at":200})" << false;
        // A row that loses a tie gives unchanged, where an older row with nothing to add gives
        // refused.
        QTest::newRow("same time: the change less far on leaves the record")
            << "order" << kWholeOrder << "" << R"({"uuid":"o","status":"zz","comment":"zz","updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << "unchanged" << R"({"status":"created","comment":"c","updated_at":200})" << false;
        QTest::newRow("same time, nothing new") << "order" << kWholeOrder << ""
                                                << R"({"uuid":"o","status":"aa","updated_at":200,"updated_changes":{"by":"b","b":1}})" <<
                                                "unchanged" << R"({"status":"created"})" << false;
        // The record is not remembered as hollow, yet the start of second 250 still fills the null
        // preparing_at. The row's null ready_at does not touch 300, and updated_at stays at the
        // later 300.
        QTest::newRow("kitchen: the older start fills the unknown start")
            << "receipt_item_status_at" << kReadyOnly << ""
            << R"({"uuid":"st","receipt_item_uuid":"i1","preparing_at":250,"ready_at":null,"created_at":250,)"
               R"("updated_at":250})"
            << "changed" << R"({"preparing_at":250,"ready_at":300,"updated_at":300})" << false;
        // Even a newer row (400) with a null ready_at leaves 300 in place, so once set, this time
        // is not cleared the way an order's comment is.
        QTest::newRow("kitchen: a later row without the ready time keeps it")
            << "receipt_item_status_at" << kReadyOnly << ""
            << R"({"uuid":"st","preparing_at":250,"ready_at":null,"updated_at":400})" << "changed"
            << R"({"preparing_at":250,"ready_at":300,"updated_at":400})" << false;
    }

    // Stores the remembered times if the case has any, merges one row, then checks three results:
    // the outcome, the merged fields and what is left in partial_record.
    void rule()
    {
        QFETCH(QString, table);
        QFETCH(QString, stored);
        QFETCH(QString, known);
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        QFETCH(QString, expected);
        QFETCH(bool, rememberedAfter);
        const QJsonObject storedJson = obj(stored);
        const QString uuid = storedJson.value("uuid").toString();
        // Has to be in the table before the merge looks for it. The texts are placed straight
        // between single quotes, so a case's `known` must not contain one. The three-argument
        // arg() replaces all markers in one pass, so a percent sign in the JSON is left alone.
        if (!known.isEmpty()) {
            QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO partial_record (table_name, uuid, fields) VALUES ('%1', '%2', '%3')")
                                       .arg(table, uuid, known)}));
        }
        SqlTransaction transaction;
        // The columns are taken from the stored JSON, so a case's stored record must name each
        // column its merge is to deal with.
        PartialRecords partial(table, storedJson.keys());
        RecordMerge merge(table, partial);
        QJsonObject record;
        // The incoming row comes first and the stored record second; swapping them would still
        // compile, as both are JSON objects.
        const RecordMerge::Outcome got = merge.merge(obj(row), storedJson, &record);
        // Indexed by the outcome's integer value, so the order here has to follow the order of
        // RecordMerge::Outcome.
        const char *const names[] = {"refused", "unchanged", "changed"};
        QCOMPARE(QString::fromLatin1(names[int(got)]), outcome);
        const QJsonObject want = obj(expected);
        // Also checked after refused and unchanged, so merge() has to fill `record` with the
        // stored values in those cases too. The comparison is strict: 0 and false differ here, and
        // a missing field is not equal to null.
        for (auto it = want.constBegin(); it != want.constEnd(); ++it)
            QVERIFY2(record.value(it.key()) == it.value(), qPrintable(it.key()));
        // What the merge changed in the memory is written by save(), inside the transaction. It
        // has to come before the commit, and both before the count below.
        partial.save();
        transaction.commit();
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), rememberedAfter ? 1 : 0);
    }

    // Two rows of one record reach a terminal in either order: both orders end on the same
    // record, and a tie (two places' changes, each naming its version) ends on one of the changes
    // whole. The record starts as `held` (every
    // column; empty: not held yet, written anew from the first row that comes).
    void bothArrivalOrders_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("booked"); // a live booking names the order
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");

        // Second 100 lies before the rows these cases send, so each of them is newer than the held
        // record. Comment null and two guests are the values expected back when a change that set
        // them loses a tie.
        const QString createdOrder = R"({"uuid":"o","status":"created","number":"107","shift_uuid":"s1","table_uuid":null,)"
                                     R"("client_uuid":null,"comment":null,"number_guests":2,"is_paid":1,"is_closed":0,)"
                                     R"("closed_at":null,"is_printed_predcheck":0,"created_at":100,"updated_at":100})";
        // The reversed order is the telling one. The record is then written from the row of 1300
        // with a null comment, and the older row of 1180 must not put the comment back. The
        // missing number alone would make the order look hollow; the booking that names it is what
        // sets this case apart.
        QTest::newRow("booking's order: a newer cloud row clears its comment and client")
            << "order" << "" << true
            << R"(cloud:{"uuid":"o","status":"created","comment":"У окна","client_uuid":"c1","number_guests":2,)"
               R"("created_at":1000,"updated_at":1180})"
            << R"(cloud:{"uuid":"o","status":"created","number_guests":4,"created_at":1000,"updated_at":1300})"
            << R"({"comment":null,"client_uuid":null,"number_guests":4,"number":null,"updated_at":1300})";
        // The same clearing, but by a terminal's row, which has to carry the null comment itself
        // because handed() adds nothing to it.
        QTest::newRow("booking's order: another terminal's clear")
            << "order" << "" << true
            << R"(cloud:{"uuid":"o","status":"created","comment":"У окна","number_guests":2,"created_at":1000,)"
               R"("updated_at":1180})"
            << R"(terminal:{"uuid":"o","status":"created","comment":null,"number_guests":4,"created_at":1000,)"
               R"("updated_at":1300})"
            << R"({"comment":null,"number_guests":4,"updated_at":1300})";
        // Packing first: the record is written without number and shift and is remembered, then
        // the creating row of 100 fills them and leaves status packaged. Creating row first: an
        // ordinary later change at 155. Both must give the same order.
        QTest::newRow("hollow order: the packing overtook the creating row")
            << "order" << "" << false
            << R"(terminal:{"uuid":"o","status":"packaged","created_at":100,"updated_at":155})"
            << R"(terminal:{"uuid":"o","status":"created","number":"17","shift_uuid":"s1","table_uuid":"t4",)"
               R"("is_paid":0,"created_at":100,"updated_at":100})"
            << R"({"status":"packaged","number":"17","shift_uuid":"s1","table_uuid":"t4","updated_at":155})";
        // In the reversed order the whole row of 300 comes first, and the hollow row of 155 must
        // then take nothing away.
        QTest::newRow("hollow order: the cloud hands it back hollow, then whole and newer")
            << "order" << "" << false
            << R"(cloud:{"uuid":"o","status":"packaged","is_paid":0,"created_at":100,"updated_at":155})"
            << R"(cloud:{"uuid":"o","status":"given","number":"17","shift_uuid":"s1","is_paid":0,"created_at":100,)"
               R"("updated_at":300})"
            << R"({"status":"given","number":"17","shift_uuid":"s1","is_paid":0,"updated_at":300})";
        // The cloud's row does not name comment, so handed() makes it null. The row has its number
        // and shift, so that null counts and clears the comment of second 200.
        QTest::newRow("a clear: the later row empties the comment")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"Без лука","updated_at":200})"
            << R"(cloud:{"uuid":"o","status":"created","number":"107","shift_uuid":"s1","number_guests":2,"is_paid":1,)"
               R"("created_at":100,"updated_at":260})"
            << R"({"comment":null,"updated_at":260})";
        // Reversed, the reopening of 202 comes first, and the row of 200 must not fill closed_at
        // again although the record holds a null there.
        QTest::newRow("a reopening: the later row empties the closing time")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","status":"given","is_closed":1,"closed_at":200,"updated_at":200})"
            << R"(terminal:{"uuid":"o","status":"packaged","is_closed":0,"closed_at":null,"updated_at":202})"
            << R"({"status":"packaged","is_closed":0,"closed_at":null,"updated_at":202})";
        // Neither version holds the other (a:1 against b:1), so it is a tie and given stands over
        // packaged. The guests stay 2: the loser's 10 must not slip in field by field.
        QTest::newRow("same second: packed and handed out, handed out stands whole")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","status":"given","is_closed":1,"comment":"Z","number_guests":2,"updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"o","status":"packaged","is_closed":0,"comment":"A","number_guests":10,"updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << R"({"status":"given","is_closed":1,"comment":"Z","number_guests":2,"updated_at":200})";
        // Here the change of place a stands, in the next case that of place b, so it is the values
        // that settle a tie and not the place's name.
        QTest::newRow("same second, the same status: one change whole")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"Z","number_guests":2,"updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"o","comment":"A","number_guests":3,"updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << R"({"comment":"Z","number_guests":2,"updated_at":200})";
        // Each changed fields of its own: the one that stands is judged, and kept, as it left the
        // record it was made on, so none of the other's fields stays with it.
        QTest::newRow("same second, each change its own fields: one change whole")
            << "order" << createdOrder << false << R"(terminal:{"uuid":"o","number_guests":1,"updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"o","comment":"Z","updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << R"({"comment":"Z","number_guests":2,"updated_at":200})";
        // Choosing field by field could pair the discount of 50 with the total of 600, a sum
        // neither terminal made. Taking one change whole keeps 50 with 450.
        QTest::newRow("same second: a receipt's discount and total stay together")
            << "receipt"
            << R"({"uuid":"r","order_uuid":"o","shift_uuid":"s1","type":"sell","taxation":"osn","discount_sum":null,)"
               R"("total":500,"is_printed":0,"created_at":100,"updated_at":100})"
            << false << R"(terminal:{"uuid":"r","discount_sum":50,"total":450,"updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"r","discount_sum":null,"total":600,"updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << R"({"discount_sum":50,"total":450,"updated_at":200})";
        // The count belongs to the change that set it: ready stands, so count ends at 1 and not at
        // the 2 of the started line.
        QTest::newRow("same second: a line ready over a line started")
            << "receipt_item"
            << R"({"uuid":"i","receipt_uuid":"r","status":"pending","count":1,"created_at":100,"updated_at":100})"
            << false << R"(terminal:{"uuid":"i","status":"ready","count":1,"updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"i","status":"preparing","count":2,"updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << R"({"status":"ready","count":1,"updated_at":200})";
        // Among terminals given would stand over packaged. The cloud's row overrules that, and in
        // the reversed order the terminal's row must not win it back.
        QTest::newRow("same second: the cloud's row settles the tie, even one less far on")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","status":"given","comment":"t2","updated_at":200})"
            << R"(cloud:{"uuid":"o","status":"packaged","number":"107","shift_uuid":"s1","number_guests":2,"is_paid":1,)"
               R"("comment":"cloud","created_at":100,"updated_at":200})"
            << R"({"status":"packaged","comment":"cloud","updated_at":200})";
        // Here the cloud's status is also the one further on, so both ways of settling the tie
        // agree.
        QTest::newRow("same second: packed here, handed out through the cloud")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","status":"packaged","updated_at":200})"
            << R"(cloud:{"uuid":"o","status":"given","number":"107","shift_uuid":"s1","number_guests":2,"is_paid":1,)"
               R"("created_at":100,"updated_at":200})"
            << R"({"status":"given","updated_at":200})";
        // The cloud holds the order only as the waiter's packing reached it: its row carries
        // that change with every other column null, the number and shift too.
        const QString packedWhole = R"({"uuid":"o","status":"packaged","number":"107","shift_uuid":"s1","table_uuid":"t4",)"
                                    R"("client_uuid":null,"comment":null,"number_guests":null,"is_paid":0,"is_closed":null,)"
                                    R"("closed_at":null,"is_printed_predcheck":null,"created_at":100,"updated_at":155})";
        // The cloud wins ties, so its row of 155 would empty number and shift if its nulls
        // counted. Since it lacks both, it is a hollow row and its nulls say nothing. The creating
        // row of 100 is older and changes nothing either.
        QTest::newRow("the cloud's hollow row of the change the record holds empties nothing")
            << "order" << packedWhole << false
            << R"(cloud:{"uuid":"o","status":"packaged","created_at":100,"updated_at":155})"
            << R"(terminal:{"uuid":"o","status":"created","number":"107","shift_uuid":"s1","table_uuid":"t4",)"
               R"("is_paid":0,"created_at":100,"updated_at":100})"
            << R"({"status":"packaged","number":"107","shift_uuid":"s1","table_uuid":"t4","is_paid":0,"updated_at":155})";
        // The same for a newer row: 155 against the held 100. Status moves on, while the two
        // guests and is_paid 1 survive the nulls. In the cleared-comment case above the cloud's
        // row had number and shift, so there its null did count.
        QTest::newRow("the cloud's hollow row of a later change empties nothing")
            << "order" << createdOrder << false
            << R"(cloud:{"uuid":"o","status":"packaged","created_at":100,"updated_at":155})"
            << R"(terminal:{"uuid":"o","status":"packaged","updated_at":155})"
            << R"({"status":"packaged","number":"107","shift_uuid":"s1","number_guests":2,"is_paid":1,"updated_at":155})";
        // Made here from the line's ready step by a terminal that did not know who started it.
        QTest::newRow("kitchen: who started the line fills a record that named no one")
            << "receipt_item_status_at"
            << R"({"uuid":"st","receipt_item_uuid":"i1","preparing_at":null,"ready_at":300,"created_by":0,)"
               R"("created_at":250,"updated_at":300})"
            << false
            << R"(terminal:{"uuid":"st","receipt_item_uuid":"i1","preparing_at":250,"created_by":2,"created_at":250,)"
               R"("updated_at":250})"
            << R"(cloud:{"uuid":"st","receipt_item_uuid":"i1","ready_at":300,"created_at":250,"updated_at":300})"
            << R"({"preparing_at":250,"ready_at":300,"created_by":2,"updated_at":300})";
        // The cloud writes 2.0 and true where the record holds 2 and 1. These compare as equal, so
        // the one real difference is is_printed_predcheck, where the cloud's true settles the tie
        // against false.
        QTest::newRow("same second: values of another JSON type are the same")
            << "order" << createdOrder << false
            << R"(cloud:{"uuid":"o","status":"created","number":"107","shift_uuid":"s1","number_guests":2.0,)"
               R"("is_paid":true,"is_closed":false,"is_printed_predcheck":true,"created_at":100,"updated_at":200})"
            << R"(terminal:{"uuid":"o","is_printed_predcheck":false,"updated_at":200})"
            << R"({"is_printed_predcheck":1,"is_paid":1,"number_guests":2,"updated_at":200})";
        // Of one second, a version made on another stands over it; a change carries what its
        // second's earlier changes set.
        QTest::newRow("one second: one place's change made on its own stands, the lower comment too")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"W9","number_guests":5,"updated_at":200,)"
               R"("updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"o","comment":"W10","number_guests":5,"updated_at":200,)"
               R"("updated_changes":{"by":"a","a":2}})"
            << R"({"comment":"W10","number_guests":5,"updated_at":200})";
        // The second version holds a:1, so it was made on the first and this is no tie: A stands
        // although Z would win by its value.
        QTest::newRow("one second: another place's change made on the version stands over it")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","status":"given","comment":"Z","updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(terminal:{"uuid":"o","status":"given","comment":"A","updated_at":200,)"
               R"("updated_changes":{"by":"b","a":1,"b":1}})"
            << R"({"status":"given","comment":"A","updated_at":200})";
        // The cloud's version lists a:1 beside its own cloud:1, so it follows the terminal's
        // change by its version, without needing the rule that the cloud settles ties.
        QTest::newRow("one second: the cloud's row of a version made on a terminal's")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"t2","updated_at":200,"updated_changes":{"by":"a","a":1}})"
            << R"(cloud:{"uuid":"o","status":"created","number":"107","shift_uuid":"s1","number_guests":2,"is_paid":1,)"
               R"("comment":"cloud","created_at":100,"updated_at":200,"updated_changes":{"by":"cloud","a":1,"cloud":1}})"
            << R"({"comment":"cloud","updated_at":200})";
        // A higher count does not win: a:2 and b:1 do not hold one another, so this is a tie and
        // packaged decides. The pair's comment and nine guests go back to the held null and 2,
        // since the pack was not made on them.
        QTest::newRow("one second: a pack ties with another place's pair and stands whole")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"Aa","number_guests":9,"updated_at":200,"updated_changes":{"by":"a","a":2}})"
            << R"(terminal:{"uuid":"o","status":"packaged","updated_at":200,"updated_changes":{"by":"b","b":1}})"
            << R"({"status":"packaged","comment":null,"number_guests":2,"updated_at":200})";
        // The row of 150 loses comment and guests to the row of 200 but still sets the table,
        // which the later change did not touch. So a change of an older second is taken field by
        // field, unlike a tie.
        QTest::newRow("a change of an earlier second sets what no later change set")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"A","number_guests":5,"updated_at":200})"
            << R"(terminal:{"uuid":"o","comment":"B","number_guests":7,"table_uuid":"t9","updated_at":150})"
            << R"({"comment":"A","number_guests":5,"table_uuid":"t9","updated_at":200})";
        // Versions are weighed within one second only. The a:3 of second 200 gives way to a plain
        // row of 201 that names no version.
        QTest::newRow("a later second over one place's quick changes")
            << "order" << createdOrder << false
            << R"(terminal:{"uuid":"o","comment":"Bz","number_guests":37,"updated_at":200,"updated_changes":{"by":"a","a":3}})"
            << R"(cloud:{"uuid":"o","status":"created","number":"107","shift_uuid":"s1","number_guests":37,"is_paid":1,)"
               R"("comment":"Oa","created_at":100,"updated_at":201})"
            << R"({"comment":"Oa","number_guests":37,"updated_at":201})";
    }

    // Plays both rows forward and reversed, each time from the held record and an empty database.
    // Each end is checked against `expected`, then the two ends against each other.
    void bothArrivalOrders()
    {
        QFETCH(QString, table);
        QFETCH(QString, held);
        QFETCH(bool, booked);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        const QList<Handed> rows{handed(table, first), handed(table, second)};
        QList<QJsonObject> ends;
        for (const bool reversed : {false, true}) {
            // A new database for each order, so that what the first run left in partial_record
            // cannot steer the second.
            TempDatabase db;
            QVERIFY(ModelTest::createSchema(db));
            // The booking has to exist before the first row comes, because whether a new order
            // counts as hollow is settled when it is first written.
            if (booked) {
                QVERIFY(db.execAll({QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, created_at, updated_at)"
                                                   " VALUES ('b', 'o', '1000', '1000')")}));
            }
            QJsonObject record = obj(held);
            for (const Handed &row : reversed ? QList<Handed>{rows.at(1), rows.at(0)} : rows) {
                // Each row gets its own transaction, PartialRecords and RecordMerge, as if it came
                // in a separate exchange. What the first row left to remember reaches the second
                // through the table that save() writes.
                SqlTransaction transaction;
                PartialRecords partial(table, columnsOf().value(table));
                RecordMerge merge(table, partial, row.source);
                if (record.isEmpty()) {
                    // Written anew: the row's columns, the others null.
                    for (const QString &column : columnsOf().value(table))
                        record.insert(column, row.row.value(column).isUndefined() ? QJsonValue() : row.row.value(column));
                    // Gets the row as handed, not the filled-up record, so a terminal's absent
                    // columns are still absent when it is decided what to remember.
                    merge.created(row.row.value("uuid").toString(), row.row);
                } else {
                    // The cloud's rows come whole, another terminal's changes as they were made.
                    QJsonObject merged;
                    const RecordMerge::Outcome outcome = row.source == RecordMerge::Source::Cloud
                        ? merge.mergeWholeRow(row.row, record, &merged)
                        : merge.merge(row.row, record, &merged);
                    // After refused or unchanged the record stays exactly as it was; the merged
                    // object is not looked at.
                    if (outcome == RecordMerge::Outcome::Changed)
                        record = merged;
                }
                partial.save();
                transaction.commit();
            }
            const QJsonObject want = obj(expected);
            for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
                // Compared by sameValue and not by ==, as the rows mix 1 with true and 2 with 2.0.
                // On failure the message shows the arrival order, the field and the whole record.
                QVERIFY2(RecordMerge::sameValue(record.value(it.key()), it.value()),
                         qPrintable(QStringLiteral("%1 %2: %3").arg(reversed ? "second first" : "first first", it.key(),
                                                                  QString::fromUtf8(QJsonDocument(record).toJson(
                                                                      QJsonDocument::Compact)))));
            }
            ends.append(record);
        }
        // `expected` names a few fields only. Comparing every listed column of the two ends also
        // catches a difference the case did not think of.
        for (const QString &column : columnsOf().value(table))
            QVERIFY2(RecordMerge::sameValue(ends.at(0).value(column), ends.at(1).value(column)), qPrintable(column));
    }

    // Versions of one second from several places, in every order they may come in: the record
    // ends on the same one whole everywhere, a version that lost standing again once the one that
    // beat it is followed by one that does not hold it.
    void versionsOfOneSecondInEveryOrder_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("expected");
        // a2 counts a:2, so it holds a1 and repeats its comment, as a change carries what the
        // earlier ones of its second set. b1 holds neither of them and ties with both.
        const QString a1 = R"({"uuid":"o","comment":"Aa","updated_at":200,"updated_changes":{"by":"a","a":1}})";
        const QString a2 = R"({"uuid":"o","comment":"Aa","number_guests":3,"updated_at":200,"updated_changes":{"by":"a","a":2}})";
        const QString b1 = R"({"uuid":"o","comment":"Zz","updated_at":200,"updated_changes":{"by":"b","b":1}})";
        // The pack ties with a:1 and with a:2 and stands over each, so comment and guests end as
        // held before: null and 2.
        QTest::newRow("a pair and another place's pack")
            << QStringList{R"({"uuid":"o","comment":"Wa","updated_at":200,"updated_changes":{"by":"a","a":1}})",
                           R"({"uuid":"o","comment":"Wa","number_guests":9,"updated_at":200,"updated_changes":{"by":"a","a":2}})",
                           R"({"uuid":"o","status":"packaged","updated_at":200,"updated_changes":{"by":"b","b":1}})"}
            << R"({"status":"packaged","comment":null,"number_guests":2})";
        // b1's Zz stands over a1 and over a2. The three guests of a2 must not remain in the
        // record, even when a2 arrives after b1.
        QTest::newRow("the one that lost stands again over the next of the one that beat it")
            << QStringList{a1, b1, a2} << R"({"status":"created","comment":"Zz","number_guests":2})";
        // The version of c holds a:1 and b:1, so Zz is out although it would beat Cc by its value.
        // a2 is not held by c and ties with it, and c stands. When b1 arrives after c, it must not
        // come back.
        QTest::newRow("a change made on both ties with the next of one of them")
            << QStringList{a1, b1, a2,
                           R"({"uuid":"o","comment":"Cc","number_guests":5,"updated_at":200,)"
                           R"("updated_changes":{"by":"c","a":1,"b":1,"c":1}})"}
            << R"({"status":"created","comment":"Cc","number_guests":5})";
    }
    void versionsOfOneSecondInEveryOrder()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, expected);
        const QString held = R"({"uuid":"o","status":"created","number":"107","shift_uuid":"s1","table_uuid":null,)"
                             R"("client_uuid":null,"comment":null,"number_guests":2,"is_paid":1,"is_closed":0,)"
                             R"("closed_at":null,"is_printed_predcheck":0,"created_at":100,"updated_at":100})";
        // next_permutation goes upward from the order it is given, so starting from the sorted 0,
        // 1, 2 is what makes it reach them all: 6 orders for three rows, 24 for four.
        QList<int> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        // The body runs before the first call of next_permutation, so the sorted order is tested
        // too.
        do {
            // What is kept of earlier versions must come from this arrival order alone, hence a
            // database for each.
            TempDatabase db;
            QVERIFY(ModelTest::createSchema(db));
            QJsonObject record = obj(held);
            for (const int i : std::as_const(order)) {
                SqlTransaction transaction;
                PartialRecords partial("order", columnsOf().value("order"));
                RecordMerge merge("order", partial);
                QJsonObject merged;
                if (merge.merge(obj(rows.at(i)), record, &merged) == RecordMerge::Outcome::Changed)
                    record = merged;
                partial.save();
                transaction.commit();
            }
            const QJsonObject want = obj(expected);
            for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
                // The row indexes in the order they came, for the failure message: "201" means the
                // third row first, then the first, then the second.
                QString arrival;
                for (const int i : std::as_const(order))
                    arrival += QString::number(i);
                QVERIFY2(RecordMerge::sameValue(record.value(it.key()), it.value()),
                         qPrintable(QStringLiteral("%1 %2: %3").arg(arrival, it.key(),
                                                                  QString::fromUtf8(QJsonDocument(record).toJson(
                                                                      QJsonDocument::Compact)))));
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }

    // A record newly written from a row is remembered only when the row was not its creation
    // and lacks a value every created record holds; a null is no value.
    void newRecords_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("remembered");
        // Changed at 155 after a creation at 100, and without number and shift: such an order was
        // written from a later change and waits for its creating row.
        QTest::newRow("a change of an order not held yet")
            << R"({"uuid":"o","status":"packaged","created_at":100,"updated_at":155})" << true;
        // Number and shift are named but null, which counts the same as not naming them.
        QTest::newRow("the cloud's table row of an order it holds hollow")
            << R"({"uuid":"o","status":"given","number":null,"shift_uuid":null,"created_at":100,"updated_at":300})"
            << true;
        // created_at equals updated_at, so this is the creating row itself. No earlier row can
        // bring what it lacks, and there is nothing to wait for.
        QTest::newRow("its creating row, however hollow")
            << R"({"uuid":"o","status":"created","created_at":100,"updated_at":100})" << false;
        // Only table_uuid is empty, and an order may have no table, so it is complete.
        QTest::newRow("every required value, other fields empty")
            << R"({"uuid":"o","status":"given","number":"17","shift_uuid":"s1","table_uuid":null,"created_at":100,)"
               R"("updated_at":300})"
            << false;
    }

    void newRecords()
    {
        QFETCH(QString, row);
        QFETCH(bool, remembered);
        SqlTransaction transaction;
        PartialRecords partial(QStringLiteral("order"), {"uuid", "status", "number", "shift_uuid", "table_uuid",
                                                         "created_at", "updated_at"});
        // The RecordMerge lives for this statement only. What it finds goes into `partial`, which
        // outlives it and is saved next.
        RecordMerge(QStringLiteral("order"), partial).created(QStringLiteral("o"), obj(row));
        partial.save();
        transaction.commit();
        QCOMPARE(m_db->scalar("SELECT count(*) FROM partial_record").toInt(), remembered ? 1 : 0);
        if (remembered) {
            // Only the fields given a value are remembered as set.
            const QJsonObject entry = obj(m_db->scalar("SELECT fields FROM partial_record").toString());
            // A time for number would tell a later merge that it was already set, and the older
            // creating row could then no longer fill it.
            QVERIFY(!entry.contains("number"));
            QVERIFY(entry.contains("status"));
        }
    }
};

// Builds a main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordMerge)
#include "tst_recordmerge.moc"

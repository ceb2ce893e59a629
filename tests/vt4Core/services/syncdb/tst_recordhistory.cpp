// The one rule of a record's changes, as every kind of view lays them: each history of a record
// (a few changes of it by two or three places and the cloud) fed in every arrival order to a
// terminal from its peers, a terminal from a cloud that keeps versions (its rows carry the changes
// it keeps), a terminal that also gets the rows of a cloud that keeps none, and the cloud itself:
// every view ends on the record the history names.

#include "services/syncdb/shared/recordhistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

const QStringList kColumns = {"uuid",   "status",     "comment", "number_guests", "number",
                              "shift_uuid", "table_uuid", "created_at", "updated_at"};

// One change of a history: made by `place` in `second` on the changes `on` of that second (their
// names), setting `fields`. A place named "~" sends no version (a terminal of an earlier version).
struct Made
{
    QString name;
    QString place;
    qint64 second = 0;
    QStringList on;
    QJsonObject fields;
};

struct History
{
    QJsonObject before; // the record as every view holds it first; empty: no view holds it
    QList<Made> changes;
    QJsonObject expected; // fields checked at the end
};

// The changes as their makers journal them: each version holds what it was made on and one more
// of its maker's, and carries the fields its second's changes it holds set.
QList<RecordHistory::Change> journalled(const History &history)
{
    QHash<QString, RecordHistory::Change> byName;
    QList<RecordHistory::Change> out;
    for (const Made &made : history.changes) {
        RecordHistory::Change change;
        change.time = made.second;
        RecordRule::Holdings holds;
        QJsonObject fields;
        for (const QString &on : made.on) {
            const RecordHistory::Change &base = byName.value(on);
            RecordRule::join(holds, base.version.holds);
            for (auto it = base.fields.constBegin(); it != base.fields.constEnd(); ++it)
                fields.insert(it.key(), *it);
        }
        for (auto it = made.fields.constBegin(); it != made.fields.constEnd(); ++it)
            fields.insert(it.key(), *it);
        change.fields = fields;
        if (made.place == QLatin1String("~")) {
            QJsonObject row = fields;
            row.insert("updated_at", made.second);
            change.version = RecordRule::versionOf(row, false);
        } else {
            holds.insert(made.place, holds.value(made.place) + 1);
            change.version = {made.place, holds};
        }
        byName.insert(made.name, change);
        out.append(change);
    }
    return out;
}

// A view: a record and what it keeps of it.
struct View
{
    QJsonObject record;
    RecordHistory history;

    explicit View(const QJsonObject &before)
    {
        if (before.isEmpty()) {
            for (const QString &column : kColumns)
                record.insert(column, QJsonValue::Null);
            record.insert("uuid", "o");
            return;
        }
        record = before;
        history = RecordHistory::ofStored(before.value("updated_at").toInteger());
    }
    void lay(const RecordHistory::Change &change) { history.lay("order", record, change); }
    // The row a cloud that keeps versions hands out: every column, and the changes it keeps.
    QJsonObject handed() const
    {
        QJsonObject row = record;
        row.insert("updated_seconds", history.standingChanges());
        return row;
    }
    // Such a row, as a terminal takes it.
    void takeCarried(const QJsonObject &row)
    {
        for (const RecordHistory::Change &change : RecordHistory::changesOf(row.value("updated_seconds")))
            lay(change);
        // The values a record keeps once set, from the row whatever its time.
        history.fills("order", record, row);
    }
    // A row of a cloud that keeps no versions, as a terminal takes it: a whole row of its second.
    void takeWhole(const QJsonObject &row)
    {
        RecordHistory::Change change;
        change.time = row.value("updated_at").toInteger();
        change.version = RecordRule::versionOf(row, true);
        change.whole = true;
        const bool hollow = !RecordRule::holdsRequired("order", row);
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            if (it.key() == QLatin1String("uuid") || it.key() == QLatin1String("updated_at"))
                continue;
            if (hollow && !RecordRule::isValue(*it))
                continue; // its source holds the record hollow: its nulls say nothing
            change.fields.insert(it.key(), *it);
        }
        lay(change);
    }
    QString mismatch(const QJsonObject &expected) const
    {
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            if (!RecordRule::sameValue(record.value(it.key()), *it))
                return QStringLiteral("%1: %2, not %3")
                    .arg(it.key(), QString::fromUtf8(QJsonDocument(QJsonArray{record.value(it.key())}).toJson(QJsonDocument::Compact)),
                         QString::fromUtf8(QJsonDocument(QJsonArray{*it}).toJson(QJsonDocument::Compact)));
        }
        return QString();
    }
};

// A cloud that keeps no versions: a row of the same second or later sets the keys it carries.
struct PlainCloud
{
    QJsonObject row;
    explicit PlainCloud(const QJsonObject &before) : row(before) {}
    void upload(const RecordHistory::Change &change)
    {
        if (!row.isEmpty() && change.time < row.value("updated_at").toInteger())
            return;
        if (row.isEmpty()) {
            for (const QString &column : kColumns)
                row.insert(column, QJsonValue::Null);
            row.insert("uuid", "o");
        }
        for (auto it = change.fields.constBegin(); it != change.fields.constEnd(); ++it)
            row.insert(it.key(), *it);
        row.insert("updated_at", change.time);
    }
};

const QJsonObject kOrder = obj(R"({"uuid":"o","status":"created","comment":"","number_guests":2,"number":"17",)"
                               R"("shift_uuid":"s","table_uuid":"t","created_at":5,"updated_at":5})");

Made made(const char *name, const char *place, qint64 second, const char *fields, QStringList on = {})
{
    return {name, place, second, on, obj(fields)};
}

} // namespace

Q_DECLARE_METATYPE(History)

class TestRecordHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyViewEndsOnTheHistorysRecord_data()
    {
        QTest::addColumn<History>("history");

        QTest::newRow("one place's two changes of one second, the later sorting below")
            << History{kOrder,
                       {made("a1", "A", 10, R"({"comment":"Столик 9"})"),
                        made("a2", "A", 10, R"({"comment":"Столик 3"})", {"a1"})},
                       obj(R"({"comment":"Столик 3","updated_at":10})")};
        QTest::newRow("a waiter's five taps, then another terminal's pack a second later")
            << History{kOrder,
                       {made("b1", "B", 10, R"({"comment":"P1","number_guests":3})"),
                        made("b2", "B", 10, R"({"comment":"P2","number_guests":4})", {"b1"}),
                        made("b3", "B", 10, R"({"comment":"P3","number_guests":5})", {"b2"}),
                        made("b4", "B", 10, R"({"comment":"P4","number_guests":6})", {"b3"}),
                        made("b5", "B", 10, R"({"comment":"P5","number_guests":7})", {"b4"}),
                        made("pack", "A", 11, R"({"status":"packaged"})")},
                       obj(R"({"status":"packaged","comment":"P5","number_guests":7,"updated_at":11})")};
        QTest::newRow("taps, then a flow that sets nothing in their second")
            << History{kOrder,
                       {made("a1", "A", 10, R"({"number_guests":40})"),
                        made("a2", "A", 10, R"({"number_guests":39})", {"a1"}),
                        made("a3", "A", 10, R"({"number_guests":38})", {"a2"}),
                        made("none", "B", 10, R"({})")},
                       obj(R"({"number_guests":38,"updated_at":10})")};
        QTest::newRow("the pack of a terminal that had not seen the taps of its second: the pack whole")
            << History{kOrder,
                       {made("b1", "B", 10, R"({"number_guests":40})"),
                        made("b2", "B", 10, R"({"number_guests":39})", {"b1"}),
                        made("pack", "A", 10, R"({"status":"packaged"})")},
                       obj(R"({"status":"packaged","number_guests":2,"updated_at":10})")};
        QTest::newRow("a comment cleared two seconds later elsewhere")
            << History{kOrder,
                       {made("b", "B", 10, R"({"comment":"x"})"), made("clear", "A", 12, R"({"comment":null})")},
                       obj(R"({"comment":null,"updated_at":12})")};
        QTest::newRow("two quick comments, another terminal's pack two seconds on")
            << History{kOrder,
                       {made("a1", "A", 10, R"({"comment":"Столик 9"})"),
                        made("a2", "A", 10, R"({"comment":"Столик 3"})", {"a1"}),
                        made("pack", "B", 12, R"({"status":"packaged"})")},
                       obj(R"({"status":"packaged","comment":"Столик 3","updated_at":12})")};
        QTest::newRow("a tie, then the loser's pack a second later")
            << History{kOrder,
                       {made("w9", "A", 10, R"({"comment":"W9"})"), made("w1", "B", 10, R"({"comment":"W1"})"),
                        made("pack", "B", 11, R"({"status":"packaged"})")},
                       obj(R"({"status":"packaged","comment":"W9","updated_at":11})")};
        QTest::newRow("a tie, then the winner's place makes another change of that second")
            << History{kOrder,
                       {made("z1", "A", 10, R"({"comment":"Z1"})"), made("a1", "B", 10, R"({"comment":"A1"})"),
                        made("m2", "A", 10, R"({"comment":"M2"})", {"z1"})},
                       obj(R"({"comment":"M2","updated_at":10})")};
        QTest::newRow("a tie, then a change made on both")
            << History{kOrder,
                       {made("z1", "A", 10, R"({"comment":"Z1"})"), made("a1", "B", 10, R"({"number_guests":9})"),
                        made("both", "C", 10, R"({"table_uuid":"t9"})", {"z1", "a1"})},
                       obj(R"({"comment":"Z1","number_guests":9,"table_uuid":"t9","updated_at":10})")};
        QTest::newRow("the cloud's own change in another place's second")
            << History{kOrder,
                       {made("a", "A", 10, R"({"comment":"zz"})"), made("office", "cloud", 10, R"({"comment":"aa"})")},
                       obj(R"({"comment":"aa","updated_at":10})")};
        QTest::newRow("three places' changes of one second: one whole")
            << History{kOrder,
                       {made("a", "A", 10, R"({"comment":"a"})"), made("b", "B", 10, R"({"number_guests":5})"),
                        made("c", "C", 10, R"({"comment":"c","table_uuid":"t3"})")},
                       obj(R"({"comment":"c","number_guests":2,"table_uuid":"t3"})")};
        QTest::newRow("a terminal of an earlier version in another's second")
            << History{kOrder,
                       {made("a", "A", 10, R"({"comment":"a"})"), made("old", "~", 10, R"({"comment":"b"})")},
                       obj(R"({"comment":"b","updated_at":10})")};
        QTest::newRow("changes of many seconds, the late one of the first")
            << History{kOrder,
                       {made("c1", "A", 10, R"({"comment":"c1"})"), made("g", "B", 11, R"({"number_guests":3})"),
                        made("t", "A", 12, R"({"table_uuid":"t2"})"), made("g2", "B", 13, R"({"number_guests":4})"),
                        made("c2", "C", 14, R"({"comment":"c2"})")},
                       obj(R"({"comment":"c2","number_guests":4,"table_uuid":"t2","updated_at":14})")};
        QTest::newRow("hollow: the pack before the row creating the order")
            << History{QJsonObject(),
                       {made("create", "A", 10,
                             R"({"status":"created","comment":"c","number_guests":3,"number":"17","shift_uuid":"s",)"
                             R"("table_uuid":"t","created_at":10})"),
                        made("pack", "B", 12, R"({"status":"packaged"})"),
                        made("guests", "A", 11, R"({"number_guests":4})")},
                       obj(R"({"status":"packaged","comment":"c","number_guests":4,"number":"17","shift_uuid":"s",)"
                           R"("table_uuid":"t","updated_at":12})")};
    }

    void everyViewEndsOnTheHistorysRecord()
    {
        QFETCH(History, history);
        const QList<RecordHistory::Change> changes = journalled(history);
        QList<int> order(changes.size());
        std::iota(order.begin(), order.end(), 0);
        int orders = 0;
        do {
            ++orders;
            const QString tag = [&] {
                QStringList names;
                for (const int i : std::as_const(order))
                    names.append(history.changes.at(i).name);
                return names.join(QLatin1Char(','));
            }();
            // A terminal from its peers, and the cloud that keeps versions, which lays the uploads so.
            View peer(history.before);
            View cloud(history.before);
            // A terminal cut off from the others: the cloud's rows alone.
            View fromCloud(history.before);
            // Terminals that get both, the peers' rows before the cloud's and after.
            View bothFirst(history.before);
            View bothLast(history.before);
            PlainCloud plain(history.before);
            View plainFirst(history.before);
            View plainLast(history.before);
            for (const int i : std::as_const(order)) {
                const RecordHistory::Change &change = changes.at(i);
                peer.lay(change);
                cloud.lay(change);
                plain.upload(change);
                const QJsonObject handed = cloud.handed();
                fromCloud.takeCarried(handed);
                bothFirst.lay(change);
                bothFirst.takeCarried(handed);
                bothLast.takeCarried(handed);
                bothLast.lay(change);
                plainFirst.lay(change);
                plainFirst.takeWhole(plain.row);
                plainLast.takeWhole(plain.row);
                plainLast.lay(change);
            }
            // And the rows come again, as exchanges hand them.
            fromCloud.takeCarried(cloud.handed());
            plainFirst.takeWhole(plain.row);
            const struct
            {
                const char *name;
                const View &view;
            } views[] = {{"a terminal from its peers", peer},
                         {"the cloud", cloud},
                         {"a terminal from the cloud", fromCloud},
                         {"a terminal from its peers, then the cloud", bothFirst},
                         {"a terminal from the cloud, then its peers", bothLast},
                         {"a terminal from its peers, then a cloud without versions", plainFirst},
                         {"a terminal from a cloud without versions, then its peers", plainLast}};
            for (const auto &v : views) {
                const QString wrong = v.view.mismatch(history.expected);
                if (!wrong.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("%1, in the order %2: %3").arg(QLatin1String(v.name), tag, wrong)));
            }
        } while (std::next_permutation(order.begin(), order.end()));
        QVERIFY(orders > 0);
    }
};

QTEST_GUILESS_MAIN(TestRecordHistory)
#include "tst_recordhistory.moc"

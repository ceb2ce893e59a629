// The rows a terminal keeps of what it took from the other terminals: the newest row of each
// record, by the terminal that made it, within the bounds.

#include "services/syncdb/websocket/takenrows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

QJsonObject order(const QString &uuid, qint64 updatedAt, int padding = 0)
{
    return {{"uuid", uuid}, {"updated_at", updatedAt}, {"comment", QString(padding, QLatin1Char('x'))}};
}

QJsonObject data(const QList<QJsonObject> &orders)
{
    QJsonArray rows;
    for (const QJsonObject &row : orders)
        rows.append(row);
    return {{"order", rows}};
}

// "uuid@updated_at" of the order rows kept for `id`, oldest first.
QStringList kept(const TakenRows &taken, const QString &id)
{
    QStringList rows;
    for (const QJsonValue &row : taken.of(id).value("order").toArray())
        rows.append(QStringLiteral("%1@%2").arg(row.toObject().value("uuid").toString())
                        .arg(row.toObject().value("updated_at").toInteger()));
    return rows;
}

qint64 bytesOf(const QJsonObject &row)
{
    return QJsonDocument(row).toJson(QJsonDocument::Compact).size() + 1;
}

} // namespace

class TestTakenRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Of each record the newest row stays, in the order they were taken; both written forms of
    // a terminal's identity name the same rows.
    void newestRowOfEachRecord()
    {
        TakenRows taken(10, 1 << 20, 4);
        taken.note("pk-a", data({order("o1", 10), order("o2", 10)}));
        taken.note("pk-a", data({order("o1", 12)}));
        taken.note("a-pk", data({order("o2", 9)})); // older: changed nothing here
        taken.note("pk-b", data({order("o3", 5)}));
        QCOMPARE(kept(taken, "a-pk"), (QStringList{"o2@10", "o1@12"}));
        QCOMPARE(kept(taken, "pk-b"), QStringList{"o3@5"});
        QVERIFY(taken.of("pk-c").isEmpty());
        QJsonObject noUuid = order("", 20);
        noUuid.remove("uuid");
        taken.note("pk-a", data({noUuid}));
        QCOMPARE(taken.rows("pk-a"), 2);
    }

    void bounds_data()
    {
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<int>("maxBodies"); // the bytes bound, in rows of the fixture's size
        QTest::addColumn<int>("maxTerminals");
        QTest::addColumn<QStringList>("keptA");
        QTest::addColumn<QStringList>("keptB");
        // a notes a1..a4, then b notes b1..b2, then a notes a5.
        QTest::newRow("within the bounds") << 10 << 100 << 4 << QStringList{"a1@1", "a2@2", "a3@3", "a4@4", "a5@5"}
                                           << QStringList{"b1@1", "b2@2"};
        QTest::newRow("rows of one terminal: the newest stay") << 3 << 100 << 4 << QStringList{"a3@3", "a4@4", "a5@5"}
                                                               << QStringList{"b1@1", "b2@2"};
        QTest::newRow("bytes in all: the largest holder gives its oldest")
            << 10 << 5 << 4 << QStringList{"a3@3", "a4@4", "a5@5"} << QStringList{"b1@1", "b2@2"};
        QTest::newRow("terminals: the one heard from least recently goes")
            << 10 << 100 << 1 << QStringList{"a5@5"} << QStringList();
    }

    void bounds()
    {
        QFETCH(int, maxRows);
        QFETCH(int, maxBodies);
        QFETCH(int, maxTerminals);
        QFETCH(QStringList, keptA);
        QFETCH(QStringList, keptB);
        const qint64 body = bytesOf(order("a1", 1, 100));
        TakenRows taken(maxRows, maxBodies * body, maxTerminals);
        for (int i = 1; i <= 4; ++i)
            taken.note("pk-a", data({order(QStringLiteral("a%1").arg(i), i, 100)}));
        taken.note("pk-b", data({order("b1", 1, 100), order("b2", 2, 100)}));
        taken.note("pk-a", data({order("a5", 5, 100)}));
        QCOMPARE(kept(taken, "pk-a"), keptA);
        QCOMPARE(kept(taken, "pk-b"), keptB);
        QVERIFY(taken.bytes() <= maxBodies * body);
        QCOMPARE(taken.bytes(), (keptA.size() + keptB.size()) * body);
    }
};

QTEST_GUILESS_MAIN(TestTakenRows)
#include "tst_takenrows.moc"

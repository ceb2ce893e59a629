// How the rows of a large batch are split into "sync" requests: in their order, within the row
// and byte bounds, a row larger than the byte bound alone.

#include "services/syncdb/websocket/messagebounds.h"
#include "services/syncdb/websocket/websockettaskbuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// A journal row of table `table` that takes `bytes` bytes in a request, most of them the
// two-byte letters of its comment.
Sync row(const QString &table, int index, qint64 bytes)
{
    Sync sync;
    sync.uuid = QStringLiteral("r%1").arg(index);
    sync.name = table;
    sync.body = QJsonObject{{"uuid", QStringLiteral("e%1").arg(index, 3, 10, QLatin1Char('0'))}, {"comment", QString()}};
    const qint64 letters = bytes - WebSocketTaskBuilder::rowBytes(sync);
    sync.body.insert("comment", QString(int(letters / 2), QChar(0x0436)) + QString(int(letters % 2), QLatin1Char('a')));
    return sync;
}

// The parts as "table:index" lists.
QList<QStringList> names(const QList<QList<Sync>> &parts)
{
    QList<QStringList> out;
    for (const QList<Sync> &part : parts) {
        QStringList rows;
        for (const Sync &sync : part)
            rows.append(sync.name + ":" + sync.uuid.mid(1));
        out.append(rows);
    }
    return out;
}

} // namespace

class TestMessageBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_data()
    {
        QTest::addColumn<QList<int>>("bytes"); // of each row, all of table "order" but the second
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<QList<QStringList>>("expected");
        const auto part = [](std::initializer_list<int> indexes) {
            QStringList rows;
            for (const int i : indexes)
                rows.append(QStringLiteral("%1:%2").arg(i == 1 ? "hall" : "order").arg(i));
            return rows;
        };
        QTest::newRow("no rows") << QList<int>{} << 0 << QList<QStringList>{};
        QTest::newRow("all within the bytes") << QList<int>{300, 300, 300} << 0 << QList<QStringList>{part({0, 1, 2})};
        QTest::newRow("exactly the bytes") << QList<int>{500, 500} << 0 << QList<QStringList>{part({0, 1})};
        QTest::newRow("one byte over") << QList<int>{500, 501} << 0 << QList<QStringList>{part({0}), part({1})};
        QTest::newRow("a row larger than the bound alone")
            << QList<int>{200, 2400, 200, 200} << 0 << QList<QStringList>{part({0}), part({1}), part({2, 3})};
        QTest::newRow("rows bound first") << QList<int>{100, 100, 100, 100, 100} << 2
                                          << QList<QStringList>{part({0, 1}), part({2, 3}), part({4})};
    }

    // The bound is 1000 bytes here.
    void rows()
    {
        QFETCH(QList<int>, bytes);
        QFETCH(int, maxRows);
        QFETCH(QList<QStringList>, expected);
        QList<Sync> batch;
        for (int i = 0; i < bytes.size(); ++i)
            batch.append(row(i == 1 ? "hall" : "order", i, bytes.at(i)));
        for (int i = 0; i < batch.size(); ++i)
            QCOMPARE(WebSocketTaskBuilder::rowBytes(batch.at(i)), qint64(bytes.at(i)));
        QCOMPARE(names(MessageBounds::split(batch, maxRows, 1000)), expected);
    }

    // The rows taken from a terminal, as a request's data, split in the same way: the tables in
    // name order, each table's rows in their order.
    void data()
    {
        QJsonArray orders;
        for (int i = 0; i < 5; ++i)
            orders.append(row("order", i, 300).body);
        const QJsonObject data{{"order", orders}, {"hall", QJsonArray{row("hall", 9, 300).body}}};
        QList<QStringList> parts;
        for (const QJsonObject &part : MessageBounds::split(data, 1000)) {
            QStringList rows;
            for (auto table = part.constBegin(); table != part.constEnd(); ++table) {
                for (const QJsonValue &body : table.value().toArray())
                    rows.append(table.key() + ":" + body.toObject().value("uuid").toString());
            }
            parts.append(rows);
        }
        QCOMPARE(parts, (QList<QStringList>{{"hall:e009", "order:e000", "order:e001"},
                                            {"order:e002", "order:e003", "order:e004"}}));
        QVERIFY(MessageBounds::split(QJsonObject()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMessageBounds)
#include "tst_messagebounds.moc"

/*
 * Feeds hand-built JSON answers and receipt tasks to the Atol answer parser and to the mock
 * register, and compares the numbers and messages that come back. Money goes in as rubles with a
 * fraction and must come out of the parser as whole kopecks, while absent or mistyped members must
 * come out as zero or empty. One test joins the two sides by parsing an answer the mock produced.
 * The mock's two task checks run on the same rows, with separate expected messages. The last test
 * changes the shared driver registry and expects it to hold no Atol parser beforehand, so earlier
 * tests must not register one.
 */
#include "kkt/atol/atolanswereparser.h"
#include "kkt/deviceregistry.h"
#include "kkt/drivers.h"
#include "kkt/mock/mockkktatolcommon.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <ctime>

using Mock::MockKktAtolCommon;

namespace {

// Puts the members where the parser looks for them. Rows that need this key absent or of a wrong
// type build the answer by hand instead.
QJsonObject fiscal(const QJsonObject &params)
{
    return QJsonObject{{QStringLiteral("fiscalParams"), params}};
}

// The amount is passed in, not computed, so a row can make it disagree with quantity times price.
QJsonObject item(double quantity, double price, double amount)
{
    return QJsonObject{{"type", "position"}, {"name", "x"}, {"quantity", quantity}, {"price", price}, {"amount", amount}};
}

// The type is a string here. In the rows below "0" can give change and "1" cannot; a row that
// needs a numeric type builds its own object.
QJsonObject payment(const QString &type, double sum)
{
    return QJsonObject{{"type", type}, {"sum", sum}};
}

// A well-formed receipt task for 100.00 paid in cash.
QJsonObject receipt()
{
    // The sums agree: 2 x 30 = 60 and 0.5 x 80 = 40 make 100, which equals both the payment and
    // the total. The text line has no amount and must not disturb that. Rows start from a fresh
    // copy and break one thing, so the expected message has one cause.
    return QJsonObject{
        {"type", "sell"},
        {"taxationType", "osn"},
        {"operator", QJsonObject{{"name", "Кассир"}}},
        {"items", QJsonArray{item(2, 30, 60), item(0.5, 80, 40), QJsonObject{{"type", "text"}, {"text", "Спасибо"}}}},
        {"payments", QJsonArray{payment("0", 100)}},
        {"total", 100},
    };
}

} // namespace

class TestAtolAnswers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the other tests. In a POSIX TZ string the sign is the reverse of the ISO
    // one, so this zone is UTC+05:30, the offset the mock test looks for.
    void initTestCase()
    {
        // A zone other than Moscow, with minutes, shows whether offsets are really written.
        qputenv("TZ", "IST-5:30");
        // Makes the C library take up the changed variable, in case a zone was already loaded.
        tzset();
    }

    // The column types mirror the fields of the parser's result, because QTEST needs the same type
    // on both sides. That is why the rows write qint64(0) and 115.0 instead of a plain 0 or 115.
    void parserReadsFiscalParams_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<qint64>("dateTime");
        QTest::addColumn<int>("documentNumber");
        QTest::addColumn<QString>("sign");
        QTest::addColumn<int>("receiptNumber");
        QTest::addColumn<double>("total");
        QTest::addColumn<int>("shift");

        // The first two rows name this same instant, once as 15:00 at +03:00 and once as 12:00Z
        // with 250 ms, which must be dropped.
        const qint64 noonUtc = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
        // As a double, 1.15 x 100 falls just under 115, so a parser that truncated would give 114;
        // the row demands rounding. The fnNumber member is extra and must not matter.
        QTest::newRow("full, offset") << fiscal({{"fiscalDocumentDateTime", "2024-03-01T15:00:00+03:00"},
                                                 {"fiscalDocumentNumber", 4321},
                                                 {"fiscalDocumentSign", "0123456789"},
                                                 {"fiscalReceiptNumber", 7},
                                                 {"total", 1.15},
                                                 {"shiftNumber", 12},
                                                 {"fnNumber", "9999"}})
                                      << noonUtc << 4321 << "0123456789" << 7 << 115.0 << 12;
        // 0.29 x 100 also falls just short of 29 in binary.
        QTest::newRow("utc with ms") << fiscal({{"fiscalDocumentDateTime", "2024-03-01T12:00:00.250Z"}, {"total", 0.29}})
                                     << noonUtc << 0 << "" << 0 << 29.0 << 0;
        QTest::newRow("large total") << fiscal({{"total", 1234567.89}}) << qint64(0) << 0 << "" << 0 << 123456789.0 << 0;
        // A wrong type counts as absent and is not converted: "4321" does not become 4321, 1.5
        // does not become 1, and a date that cannot be read gives 0.
        QTest::newRow("mistyped members")
            << fiscal({{"fiscalDocumentDateTime", "вчера"},
                       {"fiscalDocumentNumber", "4321"},
                       {"fiscalDocumentSign", 123},
                       {"fiscalReceiptNumber", 1.5},
                       {"total", "100"},
                       {"shiftNumber", QJsonValue()}})
            << qint64(0) << 0 << "" << 0 << 0.0 << 0;
        QTest::newRow("no fiscalParams") << QJsonObject{{"error", "x"}} << qint64(0) << 0 << "" << 0 << 0.0 << 0;
        QTest::newRow("fiscalParams not an object") << QJsonObject{{"fiscalParams", QJsonArray{1}}} << qint64(0) << 0
                                                   << "" << 0 << 0.0 << 0;
    }

    void parserReadsFiscalParams()
    {
        QFETCH(QJsonObject, answer);
        const KktSellResult result = AtolAnswereParser().sellAnswereParser(answer);
        QTEST(result.dateTime, "dateTime");
        QTEST(result.documentNumber, "documentNumber");
        QTEST(result.documentSign, "sign");
        QTEST(result.receiptNumber, "receiptNumber");
        QTEST(result.total, "total");
        QTEST(result.shiftNumber, "shift");
    }

    // A time without an offset is taken in the zone of the process. With the zone set in
    // initTestCase, 17:30 is 12:00 UTC.
    void parserReadsLocalTimeWithoutOffset()
    {
        const QDateTime local(QDate(2024, 3, 1), QTime(17, 30));
        const KktSellResult result =
            AtolAnswereParser().sellAnswereParser(fiscal({{"fiscalDocumentDateTime", "2024-03-01T17:30:00"}}));
        QCOMPARE(result.dateTime, local.toSecsSinceEpoch());
    }

    void mockAnswerReadsBackWithLocalOffset()
    {
        QJsonObject task = receipt();
        task["total"] = 12.34;
        // The mock stamps its answer with the current time, so the test brackets the call with two
        // clock readings in whole seconds.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QJsonObject answer = MockKktAtolCommon::answer(QJsonDocument(task));
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        const QString when = answer["fiscalParams"]["fiscalDocumentDateTime"].toString();
        // The suffix is checked on its own because the parser reads a time without an offset as
        // local: an answer that left the offset out would still give the right instant below.
        QVERIFY2(when.endsWith(QLatin1String("+05:30")), qPrintable(when));
        const KktSellResult result = AtolAnswereParser().sellAnswereParser(answer);
        QVERIFY(result.dateTime >= before && result.dateTime <= after);
        QCOMPARE(result.total, 1234.0);
        QCOMPARE(result.receiptNumber, 1);
        QVERIFY(result.documentNumber >= 1000 && result.documentNumber <= 9999);
        QVERIFY(result.shiftNumber >= 10 && result.shiftNumber <= 99);
        QCOMPARE(result.documentSign.size(), 10);
        const QJsonObject errors = MockKktAtolCommon::custom().value("errors").toObject();
        QVERIFY(errors.value("lastSuccessConnectionDateTime").toString().endsWith(QLatin1String("+05:30")));
    }

    // Each row gives one task to both the JSON check and the sum check. The messages are compared
    // letter for letter, so a change of wording in the mock must be repeated here.
    void mockChecks_data()
    {
        QTest::addColumn<QJsonDocument>("task");
        QTest::addColumn<QString>("jsonMessage"); // empty: passes
        QTest::addColumn<QString>("sumMessage");

        const QString noChange = QStringLiteral("Сумма для оплаты превышает чек, сдача невозможна");
        QJsonObject task = receipt();
        QTest::newRow("good cash sale") << QJsonDocument(task) << "" << "";

        task = receipt();
        // In doubles 3 x 0.1 is slightly more than 0.3, so this line passes only if both sides are
        // compared in kopecks.
        task["items"] = QJsonArray{item(3, 0.1, 0.3), item(1, 99.7, 99.7)};
        QTest::newRow("3 x 0.10 is 0.30 in kopecks") << QJsonDocument(task) << "" << "";

        task = receipt();
        // The line should be 0.30, not 0.31, but 0.31 + 99.69 is still 100. The receipt total
        // therefore agrees, and the sum check can complain about the line alone.
        task["items"] = QJsonArray{item(3, 0.1, 0.31), item(1, 99.69, 99.69)};
        task["payments"] = QJsonArray{payment("2", 100)};
        QTest::newRow("wrong line and unknown payment") << QJsonDocument(task) << "Неизвестный тип оплаты"
                                                        << "Сумма позиции неверная";

        task = receipt();
        task["total"] = 100.01;
        QTest::newRow("items differ from total") << QJsonDocument(task) << "" << "Сумма товаров и сумма чека разная";

        task = receipt();
        // 110 is paid for 100, so 10 is due as change, and the 60 in cash covers it. In the next
        // row cash and change are both 10 and the sale is refused: change must be smaller than the
        // cash part.
        task["payments"] = QJsonArray{payment("1", 50), payment("0", 60)};
        QTest::newRow("change out of cash") << QJsonDocument(task) << "" << "";
        task["payments"] = QJsonArray{payment("1", 100), payment("0", 10)};
        QTest::newRow("cash no larger than change") << QJsonDocument(task) << "" << noChange;
        task["payments"] = QJsonArray{payment("1", 110)};
        QTest::newRow("overpaid electronically") << QJsonDocument(task) << "" << noChange;
        // Paying too little passes both checks; they object to excess payment, not to a shortfall.
        task["payments"] = QJsonArray{payment("0", 90)};
        QTest::newRow("underpaid") << QJsonDocument(task) << "" << "";
        task["payments"] = QJsonArray{QJsonObject{{"type", "0"}}};
        QTest::newRow("payment without sum") << QJsonDocument(task) << "" << "Отсутсвует тип оплаты или сумма";
        task["payments"] = QJsonArray{QJsonObject{{"type", 0}, {"sum", 100}}};
        QTest::newRow("numeric payment type") << QJsonDocument(task) << "Неизвестный тип оплаты" << "";
        task["payments"] = QJsonArray{1};
        QTest::newRow("payment not an object") << QJsonDocument(task) << "Ошибка в типе оплаты"
                                               << "Отсутсвует тип оплаты или сумма";

        task = receipt();
        task["items"] = QJsonArray{item(1, 100, 100), 5};
        QTest::newRow("item not an object") << QJsonDocument(task) << "" << "Ошибка в позициях";
        // With no countable items, the total and the payment are set to 0 so that the sum check
        // passes and the JSON message stands alone.
        task["items"] = QJsonObject{};
        task["total"] = 0;
        task["payments"] = QJsonArray{payment("0", 0)};
        QTest::newRow("items not an array") << QJsonDocument(task) << "В items требуется массив" << "";

        // Without items the goods add up to 0 against a total of 100, so that key alone also fails
        // the sum check; the other three do not affect sums.
        for (const char *key : {"operator", "items", "type", "taxationType"}) {
            task = receipt();
            task.remove(QLatin1String(key));
            const bool sums = qstrcmp(key, "items") != 0;
            QTest::addRow("no %s", key) << QJsonDocument(task)
                                        << QStringLiteral("Обязательное поле %1 отсутствует").arg(QLatin1String(key))
                                        << (sums ? QString() : QStringLiteral("Сумма товаров и сумма чека разная"));
        }
        task = receipt();
        task["operator"] = "Кассир";
        QTest::newRow("operator not an object") << QJsonDocument(task) << "В operator требуется объект" << "";

        task = receipt();
        task.remove("payments");
        QTest::newRow("no payments") << QJsonDocument(task) << "Отсутсвует поле оплаты" << "";
        task["payments"] = QJsonArray{};
        QTest::newRow("empty payments") << QJsonDocument(task) << "Не выбраны типы оплат" << "";
        QTest::newRow("not an object") << QJsonDocument(QJsonArray{receipt()}) << "Полученный документ ошибочный" << "";
    }

    // Both checks return a success flag and a message, and the flag must be true exactly when the
    // message is empty.
    void mockChecks()
    {
        QFETCH(QJsonDocument, task);
        QFETCH(QString, jsonMessage);
        QFETCH(QString, sumMessage);
        const auto json = MockKktAtolCommon::checkAtolJson(task);
        QCOMPARE(json.second, jsonMessage);
        QCOMPARE(json.first, jsonMessage.isEmpty());
        const auto sum = MockKktAtolCommon::checkAtolSum(task);
        QCOMPARE(sum.second, sumMessage);
        QCOMPARE(sum.first, sumMessage.isEmpty());
    }

    void mockEntryCarriesTheAtolParser()
    {
        Kkt::DeviceRegistry *registry = Kkt::DeviceRegistry::instance();
        QVERIFY(!registry->parserFor(Kkt::IDevice::Atol));
        Kkt::registerDrivers(); // what start-up calls
        QVERIFY(registry->find(Kkt::DeviceRegistry::ATOL, false));
        // With the real driver's entry removed, the parser fetched next can only come from the
        // mock's entry.
        registry->unregisterDriver(Kkt::DeviceRegistry::ATOL);
        const auto parser = registry->parserFor(Kkt::IDevice::Atol);
        // Comes before the assertion, which returns from the test on failure and would leave the
        // mock registered. The parser is used after this, so it must outlive its entry.
        registry->unregisterMock();
        QVERIFY(parser);
        QCOMPARE(parser->sellAnswereParser(fiscal({{"fiscalDocumentNumber", 5}})).documentNumber, 5);
    }
};

QTEST_GUILESS_MAIN(TestAtolAnswers)
#include "tst_atolanswers.moc"

/*
 * Checks receipt tasks in ATOL's JSON form and makes up the answers a register would give.
 * checkAtolJson looks at the structure and checkAtolSum at the arithmetic; the second leans on
 * what the first has established, such as payment types being text, so it belongs after it. Both
 * stop at the first failure and return its translated message. The answers are put together from
 * the clock, the global random generator and constants, with no state of their own, so the same
 * receipt gets a different answer each time.
 */
#include "mockkktatolcommon.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>

#include <cmath>
#include <limits>

namespace Mock {

namespace {

// An offset of 19800 seconds is 330 minutes and gives "+05:30"; one of -12600 seconds gives
// "-03:30".
QString atolNow()
{
    // Local time with the terminal's own offset, so the moment reads back right anywhere.
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // The sign is taken off before dividing, so it appears once in front and not again in the
    // hours and minutes.
    const int minutes = std::abs(offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+')
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

// Roubles to whole kopecks; false for what is no amount at all (NaN, infinities, out of range).
bool toKopecks(double roubles, qint64 *kopecks)
{
    // Rounding comes before the cast because the cast cuts off: 0.29 * 100.0 is slightly below 29
    // in binary and would otherwise become 28 kopecks.
    const double scaled = std::round(roubles * 100.0);
    // Tested while still a double, since casting a value qint64 can't hold is undefined. Below
    // 9.0e15 a double still represents every whole kopeck exactly. On false the output is left
    // untouched.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e15)
        return false;
    *kopecks = qint64(scaled);
    return true;
}

// The message is also the key for the translation in this class's context; without a translation
// it is shown as it stands.
MockKktAtolCommon::CheckResult failed(const char *message)
{
    return {false, MockKktAtolCommon::tr(message)};
}

} // namespace

MockKktAtolCommon::CheckResult MockKktAtolCommon::checkAtolJson(const QJsonDocument &task)
{
    if (!task.isObject())
        return failed("Полученный документ ошибочный");
    const QJsonObject json = task.object();
    if (!json.contains(QLatin1String("payments")))
        return failed("Отсутсвует поле оплаты");
    // Anything that is not an array reads as an empty one, so "payments": 5 fails the same way as
    // an empty list.
    const QJsonArray payments = json.value(QLatin1String("payments")).toArray();
    if (payments.isEmpty())
        return failed("Не выбраны типы оплат");
    for (const QJsonValue &payment : payments) {
        if (!payment.isObject())
            return failed("Ошибка в типе оплаты");
        // The builder writes payment types as text; a number reads as empty and fails.
        const QString type = payment.toObject().value(QLatin1String("type")).toString();
        // Only cash ("0") and cashless ("1") pass; a receipt with a prepaid or credit payment is
        // refused here.
        if (type != QLatin1String("0") && type != QLatin1String("1"))
            return failed("Неизвестный тип оплаты");
    }
    // Only presence counts for "type" and "taxationType": even a null value passes. The other two
    // have their kind checked below.
    for (const char *key : {"operator", "items", "type", "taxationType"}) {
        if (!json.contains(QLatin1String(key)))
            return {false, tr("Обязательное поле %1 отсутствует").arg(QLatin1String(key))};
    }
    if (!json.value(QLatin1String("operator")).isObject())
        return failed("В operator требуется объект");
    if (!json.value(QLatin1String("items")).isArray())
        return failed("В items требуется массив");
    return {true, QString()};
}

// Expects a task that passed checkAtolJson. A missing "total" reads as 0 and so matches only items
// that add up to 0.
MockKktAtolCommon::CheckResult MockKktAtolCommon::checkAtolSum(const QJsonDocument &task)
{
    const QJsonObject json = task.object();
    qint64 total = 0;
    if (!toKopecks(json.value(QLatin1String("total")).toDouble(), &total))
        return failed("Сумма товаров и сумма чека разная");

    qint64 itemsSum = 0;
    for (const QJsonValue &value : json.value(QLatin1String("items")).toArray()) {
        if (!value.isObject())
            return failed("Ошибка в позициях");
        const QJsonObject item = value.toObject();
        // Text lines carry no amount and add nothing.
        if (!item.contains(QLatin1String("amount")) || !item.contains(QLatin1String("quantity"))
            || !item.contains(QLatin1String("price")))
            continue;
        // The product is rounded once per line: 0.335 at 9.99 is 3.34665, or 335 kopecks, so the
        // line must state 3.35.
        const double quantity = item.value(QLatin1String("quantity")).toDouble();
        const double price = item.value(QLatin1String("price")).toDouble();
        qint64 amount = 0, line = 0;
        // Whole kopecks, so 3 x 0.10 makes 0.30 as on paper.
        if (!toKopecks(item.value(QLatin1String("amount")).toDouble(), &amount)
            || !toKopecks(quantity * price, &line) || line != amount)
            return failed("Сумма позиции неверная");
        itemsSum += amount;
    }
    if (itemsSum != total)
        return failed("Сумма товаров и сумма чека разная");

    // For items of 500.00, 450.00 cashless with 100.00 cash passes: the change is 50.00 and the
    // cash exceeds it. 510.00 cashless with 10.00 cash fails, as change of 20.00 can't come out of
    // 10.00.
    qint64 paid = 0, cash = 0;
    for (const QJsonValue &value : json.value(QLatin1String("payments")).toArray()) {
        const QJsonObject payment = value.toObject();
        qint64 sum = 0;
        if (!payment.contains(QLatin1String("sum")) || !payment.contains(QLatin1String("type"))
            || !toKopecks(payment.value(QLatin1String("sum")).toDouble(), &sum))
            return failed("Отсутсвует тип оплаты или сумма");
        paid += sum;
        if (payment.value(QLatin1String("type")).toString() == QLatin1String("0"))
            cash += sum;
    }
    // Change only comes out of cash, and cash no larger than the change can't give it.
    if (paid > itemsSum && cash <= paid - itemsSum)
        return failed("Сумма для оплаты превышает чек, сдача невозможна");
    return {true, QString()};
}

// Checks nothing: a task without "total" gets an answer with total 0.
QJsonObject MockKktAtolCommon::answer(const QJsonDocument &task)
{
    return answer(task.object().value(QLatin1String("total")).toDouble());
}

QJsonObject MockKktAtolCommon::answer(double total)
{
    // The sign is gathered digit by digit as text, which keeps leading zeros and allows ten
    // digits, more than an int can always hold.
    QRandomGenerator *random = QRandomGenerator::global();
    QString sign;
    for (int i = 0; i < 10; ++i)
        sign += QChar(u'0' + random->bounded(10));
    // The upper bound of bounded() is excluded: document numbers run from 1000 to 9999 and shifts
    // from 10 to 99.
    const QJsonObject fiscalParams{
        {QStringLiteral("fiscalDocumentDateTime"), atolNow()},
        {QStringLiteral("fiscalDocumentNumber"), random->bounded(1000, 10000)},
        {QStringLiteral("fiscalDocumentSign"), sign},
        {QStringLiteral("fiscalReceiptNumber"), 1},
        {QStringLiteral("fnNumber"), QStringLiteral("9999999999992001")},
        {QStringLiteral("fnsUrl"), QStringLiteral("www.nalog.gov.ru")},
        {QStringLiteral("registrationNumber"), QStringLiteral("0000000001046555")},
        {QStringLiteral("shiftNumber"), random->bounded(10, 100)},
        {QStringLiteral("total"), total},
    };
    return {{QStringLiteral("fiscalParams"), fiscalParams}, {QStringLiteral("warnings"), QJsonObject()}};
}

QJsonObject MockKktAtolCommon::custom()
{
    // One object serves "fn", "network" and "ofd" alike; code 0 stands for no error.
    const QJsonObject noErrors{{QStringLiteral("code"), 0}, {QStringLiteral("description"), QStringLiteral("Ошибок нет")}};
    const QJsonObject errors{
        {QStringLiteral("documentNumber"), 0},
        {QStringLiteral("fn"), noErrors},
        {QStringLiteral("fnCommandCode"), 0},
        {QStringLiteral("lastSuccessConnectionDateTime"), atolNow()},
        {QStringLiteral("network"), noErrors},
        {QStringLiteral("ofd"), noErrors},
    };
    // Nothing is waiting to be sent, so the count and the first document's number are 0 and the
    // times are fixed.
    const QJsonObject status{
        {QStringLiteral("lastSuccessKeysUpdate"), QStringLiteral("1970-01-01T00:00:00+03:00")},
        {QStringLiteral("notSentCount"), 0},
        {QStringLiteral("notSentFirstDocDateTime"), QStringLiteral("1970-01-01T00:00:00+03:00")},
        {QStringLiteral("notSentFirstDocNumber"), 0},
    };
    return {
        {QStringLiteral("errors"), errors},
        {QStringLiteral("status"), status},
        {QStringLiteral("warnings"), QJsonObject{{QStringLiteral("dataForSendIsEmpty"), false}}},
    };
}

} // namespace Mock

#include "moc_mockkktatolcommon.cpp"

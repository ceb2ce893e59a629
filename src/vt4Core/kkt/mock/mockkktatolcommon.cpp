#include "mockkktatolcommon.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace Mock {

namespace {

QString atolNow()
{
    // ATOL writes local time with a fixed Moscow offset.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+03:00");
}

} // namespace

QJsonObject MockKktAtolCommon::answer(double total)
{
    QRandomGenerator *random = QRandomGenerator::global();
    QString sign;
    for (int i = 0; i < 10; ++i)
        sign += QChar(u'0' + random->bounded(10));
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
    const QJsonObject noErrors{{QStringLiteral("code"), 0}, {QStringLiteral("description"), QStringLiteral("Ошибок нет")}};
    const QJsonObject errors{
        {QStringLiteral("documentNumber"), 0},
        {QStringLiteral("fn"), noErrors},
        {QStringLiteral("fnCommandCode"), 0},
        {QStringLiteral("lastSuccessConnectionDateTime"), atolNow()},
        {QStringLiteral("network"), noErrors},
        {QStringLiteral("ofd"), noErrors},
    };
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

/*
 * Builds the closing tips block of a printed check from a service name, two codes, a sum and a
 * table name. The service name drives everything: it selects the host, the path and query of the
 * link, the caption, and whether the site and code are also printed as text. build() ties the
 * other methods together, putting the link into the QR code and the same code into the text
 * beneath it. The methods are const and keep no state between calls.
 */
#include "labeltipfactory.h"

#include "kktPrintingShared/money.h"
#include "printing/primitive.h"

#include <QUrl>
#include <QUrlQuery>

namespace Printing {

namespace {

// These keys are compared exactly, case included. A new service needs a branch in host(),
// tipSystem() and buildUrl(), and in isPrintBottom() if its code can be typed in by hand.
const QString netmonet = QStringLiteral("netmonet");
const QString plavno = QStringLiteral("plavno");
const QString yandex = QStringLiteral("yandex");
const QString sber = QStringLiteral("sber");

} // namespace

// The parameters hide the members of the same names, so each initializer moves from the parameter
// into the member.
LabelTipFactory::LabelTipFactory(QString system, QString generalCode, QString userCode, int sum, QString tableName)
    : system(std::move(system)), generalCode(std::move(generalCode)), userCode(std::move(userCode)), sum(sum),
      tableName(std::move(tableName))
{
}

QString LabelTipFactory::host(const QString &system)
{
    if (system == netmonet)
        return QStringLiteral(VT_TIPS_HOST_NETMONET);
    if (system == plavno)
        return QStringLiteral(VT_TIPS_HOST_PLAVNO);
    if (system == yandex)
        return QStringLiteral(VT_TIPS_HOST_YANDEX);
    if (system == sber)
        return QStringLiteral(VT_TIPS_HOST_SBER);
    return {};
}

QString LabelTipFactory::topLabel() const
{
    return QStringLiteral("Чтобы оставить чаевые или отзыв\nнаведите камеру на QR-код");
}

QString LabelTipFactory::tipSystem() const
{
    if (system == netmonet)
        return QStringLiteral("НЕТМОНЕТ");
    if (system == plavno)
        return QStringLiteral("PLAVNO");
    if (system == yandex)
        return QStringLiteral("YANDEX.EDA");
    if (system == sber)
        return QStringLiteral("СБЕРЧАЕВЫЕ");
    return {};
}

// False for "plavno" and for an unknown service, whose block then ends with the caption.
bool LabelTipFactory::isPrintBottom() const
{
    return system == netmonet || system == yandex || system == sber;
}

QString LabelTipFactory::bottomLabel() const
{
    if (!isPrintBottom())
        return {};
    return QStringLiteral("или зайдите на сайт %1\nи введите код сотрудника:").arg(host(system));
}

// Used for both the link and the printed text, so scanning and typing lead to the same code.
QString LabelTipFactory::tipCode() const
{
    return userCode.isEmpty() ? generalCode : userCode;
}

QString LabelTipFactory::buildUrl() const
{
    QString path;
    if (system == netmonet || system == plavno || system == sber)
        path = QStringLiteral("/tip");
    else if (system == yandex)
        path = QStringLiteral("/guest/payment");
    else
        return QStringLiteral("unknown tip system");

    // The code is one path segment: "/", "?" or "#" in it must not change the link.
    const QString base = QStringLiteral("https://") + host(system) + path + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(tipCode()));
    // This link carries neither sum nor table, so it ends at the code, without a query.
    if (system == sber)
        return base;

    const QString money = Money::toString(sum);
    QUrlQuery query;
    if (system == netmonet) {
        // Added unconditionally, so the query of this service is not empty even without a sum and
        // a table.
        query.addQueryItem(QStringLiteral("o"), QStringLiteral("3"));
        if (sum != 0)
            query.addQueryItem(QStringLiteral("s"), money);
        if (!tableName.isEmpty())
            query.addQueryItem(QStringLiteral("Tn"), tableName);
    } else if (system == plavno) {
        if (sum != 0)
            query.addQueryItem(QStringLiteral("orderSum"), money);
        if (!tableName.isEmpty())
            query.addQueryItem(QStringLiteral("Tn"), tableName);
    } else {
        // Only "yandex" gets here: "sber" and unknown services have already returned.
        if (sum != 0)
            query.addQueryItem(QStringLiteral("sum"), money);
        if (!tableName.isEmpty())
            query.addQueryItem(QStringLiteral("table_name"), tableName);
    }
    // FullyEncoded percent-encodes non-ASCII text such as a Cyrillic table name. If both sum and
    // table were left out, a "plavno" or "yandex" link ends with a bare "?".
    return base + QLatin1Char('?') + query.query(QUrl::FullyEncoded);
}

QList<Primitive *> LabelTipFactory::build() const
{
    const QString feed = QStringLiteral("\n");
    // The order of the list is the order on paper. For an unknown service the QR code holds the
    // fallback phrase of buildUrl() and the caption is empty.
    QList<Primitive *> list{
        new Text(feed, Qt::AlignCenter),
        new Text(topLabel(), Qt::AlignCenter),
        new Text(feed, Qt::AlignCenter),
        new QrCode(buildUrl().toUtf8(), 300, 300, Qt::AlignCenter),
        new Text(feed, Qt::AlignCenter),
        new Text(tipSystem(), Qt::AlignCenter, true, true),
    };
    if (isPrintBottom()) {
        list << new Text(bottomLabel(), Qt::AlignCenter);
        list << new Text(tipCode(), Qt::AlignCenter);
    }
    return list;
}

} // namespace Printing

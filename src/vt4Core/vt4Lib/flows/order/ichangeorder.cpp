/*
 * Works out the next order number as text. The point's numbering type is turned into three flags,
 * these choose which stored number the shift logic reads, and the digits of that number are
 * counted up by one.
 */
#include "flows/order/ichangeorder.h"

#include "appenv.h"
#include "services/env/configs/pointconfig.h"
#include "services/logic/logicservice.h"

#include <QRegularExpression>

IChangeOrder::IChangeOrder(AppEnv *env, AppServices services, QJsonObject args, QString name)
    : IFlow(env, services, std::move(args), std::move(name))
{
}

QString IChangeOrder::nextOrderNumber() const
{
    using Type = PointConfig::TypeNumberingOrders;
    QString type = env->pointConfig.get().type_numbering_orders;
    if (type.isEmpty())
        type = Type::NUMBERING_SHIFT_WITHOUT_DELETED;

    const bool withDeleted = type == Type::NUMBERING_POINT_WITH_DELETED || type == Type::NUMBERING_LOOP_100_WITH_DELETED
        || type == Type::NUMBERING_SHIFT_WITH_DELETED;
    const bool byShift = type == Type::NUMBERING_SHIFT_WITHOUT_DELETED || type == Type::NUMBERING_SHIFT_WITH_DELETED;
    const bool loop = type == Type::NUMBERING_LOOP_100_WITHOUT_DELETED || type == Type::NUMBERING_LOOP_100_WITH_DELETED;

    // An empty key: the general shift the environment holds.
    const ShiftLogic shift = logicService->shift(QString());
    // The loop follows the newest order: after a wrap the highest number stays 100.
    QString last = loop ? shift.newestOrderNumber(withDeleted).result() : shift.maxOrderNumber(withDeleted, byShift).result();

    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]"));
    last.remove(nonDigits);
    bool ok = false;
    int value = last.toInt(&ok, 10);
    // The conversion fails on an empty text, as when no order exists yet, and on a number too big
    // for int. Both count as 0, so the next number is 1.
    if (!ok)
        value = 0;
    // 99 gives 100 and 100 gives 1; a larger number, such as 250, also restarts at 1.
    if (loop && value >= 100)
        return QStringLiteral("1");
    // Widened before the addition, because 2147483647 plus 1 would overflow an int.
    return QString::number(qint64(value) + 1);
}

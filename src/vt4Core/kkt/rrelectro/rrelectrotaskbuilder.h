#pragma once

#include "kkt/jsontaskbuilder.h"
#include "kkt/tasks.h"
#include "printing/primitive.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSharedPointer>

namespace RRElectro {

// Turns register tasks into the JSON requests of the RR-Electro driver library. Const and
// stateless after construction; any thread may use it. A task it has no request for gives an
// empty object, which the device answers as unsupported without sending anything.
class TaskBuilder : public Kkt::JsonTaskBuilder
{
public:
    // The register's access password, carried by every request as a number.
    static constexpr int password = 30;

    TaskBuilder();

    QJsonObject fromITask(const QSharedPointer<Kkt::ITask> &task, int lineLengthPix) const;

    QJsonObject _sell(const Kkt::BaseSellTask *task, int lineLengthPix) const;
    QJsonObject buildItems(const Kkt::ReceiptItem *item, Kkt::PaymentOperation operation) const override;
    QJsonObject buildAttributeItem(const Kkt::AttributeItem *item) const override;
    QJsonObject _openShift(const QString &name, const QString &vatin) const;
    QJsonObject _closeShift(const QString &name, const QString &vatin) const;
    QJsonObject _xReport(const QString &name, const QString &vatin) const;
    QJsonObject _cashIn(int amount, const QString &name, const QString &vatin) const;
    QJsonObject _cashOut(int amount, const QString &name, const QString &vatin) const;
    QJsonObject _setDateTime(const QDateTime &dateTime) const;
    QJsonObject beginMarkingCodeValidation(const QByteArray &markCode, Kkt::ITask::EstimatedKmStatus status) const;
    QJsonObject acceptMarkingCode() const;
    QJsonObject declineMarkingCode() const;

    QJsonObject _print(const Kkt::PrintTask &task) const;
    QJsonArray buildPrimitivies(const QList<Printing::Primitive *> &primitives, int lineLengthPix) const override;

private:
    QJsonObject service(const QString &type, const QString &name, const QString &vatin) const;

    QMap<int, QString> paymentObjectNames;
};

} // namespace RRElectro

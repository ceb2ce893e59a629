#pragma once

#include "kkt/jsontaskbuilder.h"
#include "kkt/tasks.h"
#include "printing/primitive.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSharedPointer>

namespace Atol {

// Turns register tasks into ATOL JSON tasks. Immutable once built: every operation is const
// and only reads its tables and arguments, so any thread may use it at any time. Nothing here
// throws; what a table lacks gives the table's default and the register judges the result.
class TaskBuilder : public Kkt::JsonTaskBuilder
{
public:
    // The request for any task; {} for a type with no request of its own (9, 11, unknown),
    // a custom body that is no object, and a print of nothing (no document, no picture).
    // lineWidth is the receipt line width of the device that will run the task, in pixels.
    QJsonObject fromITask(const QSharedPointer<Kkt::ITask> &task, int lineWidth) const;

    QJsonObject _openShift(const QString &operatorName, const QString &operatorVatin) const;
    QJsonObject _closeShift(const QString &operatorName, const QString &operatorVatin) const;
    QJsonObject _xReport(const QString &operatorName, const QString &operatorVatin) const;
    // amount in kopecks.
    QJsonObject _cashIn(int amount, const QString &operatorName, const QString &operatorVatin) const;
    QJsonObject _cashOut(int amount, const QString &operatorName, const QString &operatorVatin) const;
    QJsonObject _openCashDrawer() const;
    QJsonObject _setDateTime(const QDateTime &time) const;

    QJsonObject beginMarkingCodeValidation(const QByteArray &markCode, Kkt::ITask::EstimatedKmStatus status) const;
    QJsonObject getMarkingCodeValidationStatus() const;
    QJsonObject acceptMarkingCode() const;
    QJsonObject declineMarkingCode() const;
    QJsonObject _cancelMarkingCodeValidation() const;
    QJsonObject _clearMarkingCodeValidationResult() const;

    // Elements as items (asJson != 0) or the document as one picture lineWidth wide.
    QJsonObject _print(const Kkt::PrintTask &task) const;
    // The print items of document elements; elements of an unknown kind are skipped.
    QJsonArray buildPrimitivies(const QList<Printing::Primitive *> &elements, int lineWidth) const override;

    // A sale, buy, return or correction receipt; "total" is the sum of the positions.
    QJsonObject _sell(const Kkt::BaseSellTask *task, int lineWidth) const;
    QJsonObject buildItems(const Kkt::ReceiptItem *item, Kkt::PaymentOperation operation) const override;
    QJsonObject buildAttributeItem(const Kkt::AttributeItem *item) const override;

private:
    static QJsonObject typeOnly(const char *type);
};

} // namespace Atol

#pragma once

#include "kkt/tasks.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace Printing {
class Primitive;
}

namespace Kassatka {

// Turns a register task into one Kassatka request: a command name and its JSON body.
// An empty command means the register has no request for the task (or must not get it);
// the device answers such a task "not supported". Stateless after construction.
class TaskBuilder
{
public:
    using Request = QPair<QString, QJsonObject>;

    TaskBuilder();

    Request fromITask(const QSharedPointer<Kkt::ITask> &task, int lineWidthPix) const;

    Request _openShift() const;
    Request _closeShift() const;
    Request _xReport() const;
    Request _openCashDrawer() const;
    Request beginMarkingCodeValidation(const QByteArray &code, Kkt::ITask::EstimatedKmStatus status) const;
    Request declineMarkingCode() const;
    Request _clearMarkingCodeValidationResult() const { return declineMarkingCode(); }
    Request _setDateTime(const QDateTime &dateTime) const;
    Request _print(const Kkt::PrintTask &printTask) const;
    Request _custom(const Kkt::CustomTask &customTask) const;
    Request _sell(const Kkt::BaseSellTask &sellTask, int lineWidthPix) const;

    QJsonObject buildDate(const QDateTime &dateTime) const;
    QJsonObject buildTime(const QDateTime &dateTime) const;
    QJsonObject confirmDateTime(const QDateTime &dateTime) const;

    // Text, separator and table elements as print lines. Other elements are left out;
    // *unprintable (when given) is set when there was one.
    QJsonArray buildPrimitivies(const QList<Printing::Primitive *> &primitives, int width,
                                bool *unprintable = nullptr) const;

    // A raw request that would register a fiscal document outside the sale pipeline.
    static bool registersReceipt(const QString &command, const QJsonObject &body);

private:
    // The tax sums of one correction, "vat20", "vat10", "vat0", "no", "vat120", "vat110".
    using TaxSums = QList<qint64>;
    QJsonObject buildItem(const Kkt::ReceiptItem &receiptItem, const Kkt::IItem &item, TaxSums &taxes,
                          bool first, bool last) const;

    QHash<QString, int> m_taxIds;
    QHash<QString, int> m_taxModes;
    QHash<int, int> m_units;
    QHash<QString, double> m_vatRates;
    QStringList m_taxOrder;
};

} // namespace Kassatka

#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QString>

namespace Mock {

// The fabricated answers of the mock register, in the form ATOL registers give them.
class MockKktAtolCommon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Pass flag and message (empty when the check passes).
    using CheckResult = QPair<bool, QString>;

    // The structure of an ATOL receipt task: payments, then the required keys.
    static CheckResult checkAtolJson(const QJsonDocument &task);
    // The arithmetic of an ATOL receipt task, in whole kopecks: each line, the total, and
    // change, which only cash can give.
    static CheckResult checkAtolSum(const QJsonDocument &task);

    // A registered receipt: fresh document number and sign, receipt 1, the given total
    // (roubles, as the task states it).
    static QJsonObject answer(double total);
    // The same for a receipt task, taking its "total".
    static QJsonObject answer(const QJsonDocument &task);
    // The exchange status of a register with no errors.
    static QJsonObject custom();
};

} // namespace Mock

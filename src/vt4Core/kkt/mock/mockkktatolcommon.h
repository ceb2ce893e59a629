#pragma once

#include <QJsonObject>
#include <QObject>

namespace Mock {

// The fabricated answers of the mock register, in the form ATOL registers give them.
class MockKktAtolCommon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A registered receipt: fresh document number and sign, receipt 1, the given total
    // (roubles, as the task states it).
    static QJsonObject answer(double total);
    // The exchange status of a register with no errors.
    static QJsonObject custom();
};

} // namespace Mock

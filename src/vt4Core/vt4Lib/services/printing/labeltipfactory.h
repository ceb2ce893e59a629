#pragma once

#include <QList>
#include <QString>

namespace Printing {

class Primitive;

// The tips block that ends a pre-check: an instruction, a QR code with the link to the tips
// service's page for the waiter, the service's caption and, for most services, its site
// and the code to enter there. Reads nothing itself.
class LabelTipFactory
{
public:
    // system: "netmonet", "plavno", "yandex" or "sber" (exact); sum in minor units, 0 for none.
    LabelTipFactory(QString system, QString generalCode, QString userCode, int sum, QString tableName);

    QString topLabel() const;
    QString tipSystem() const;
    QString bottomLabel() const;
    // The waiter's own code, else the establishment's.
    QString tipCode() const;
    bool isPrintBottom() const;
    // The QR code's text; "unknown tip system" for an unknown service.
    QString buildUrl() const;
    // A fresh list each call; the caller owns the primitives.
    QList<Primitive *> build() const;

    // The host of a service's links (build configuration), empty for an unknown one.
    static QString host(const QString &system);

private:
    QString system;
    QString generalCode;
    QString userCode;
    int sum;
    QString tableName;
};

} // namespace Printing

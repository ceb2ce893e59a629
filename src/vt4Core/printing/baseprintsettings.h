#pragma once

#include "printing/iprinterdevice.h"

#include "kktPrintingShared/vtrecursivesettingsmodel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QVariant>

class QAbstractItemModel;

namespace Printing {

// The form that creates or edits one printer of any kind: an ESC/POS receipt printer (TCP/IP
// or Bluetooth), a printer of the operating system, a printer that prints through a fiscal
// register, and a ZPL label printer. toJson() gives the printer settings object the printer
// list builds printers from. The choice of departments is a subclass's (loadDepartment).
//
// Main thread only. The register list is read through its roles "uuid", "name" and
// "serialNumber", so this library needs nothing of the fiscal one.
class BasePrintSettings : public KktPrintingShared::VTRecursiveSettingsModel
{
    Q_OBJECT
public:
    // registers: the register list (Kkt::IFactory), not owned; may be null.
    explicit BasePrintSettings(const QAbstractItemModel *registers, QObject *parent = nullptr);
    ~BasePrintSettings() override;

    // Prepares the form for a new printer.
    void reset();
    // A printer of the list other than the one of uuid already has exactly this name.
    bool isExistName(const QList<IPrinterDevice *> &list, const QString &name, const QString &uuid) const;
    // Refill the register choice and the system printer choice.
    void loadKkts();
    void loadSystemPrinter();

    virtual void loadDepartment() = 0;
    virtual void loadDepartment(const IPrinterDevice *device) = 0;

public Q_SLOTS:
    // Checks the form against the printers configured now and marks the offending rows;
    // true when nothing is wrong. Error texts stay until the row is edited, reset or loaded.
    bool validate(QList<Printing::IPrinterDevice *> list);
    bool validate();
    QJsonObject toJson();
    // Fills the form from an existing printer.
    void load(const Printing::IPrinterDevice *device);

private:
    void buildTree();
    void applyDefaults();

    QHash<QString, QVariant> m_defaults;
    const QAbstractItemModel *m_registers;
    QRegularExpression m_departmentKey;
};

} // namespace Printing

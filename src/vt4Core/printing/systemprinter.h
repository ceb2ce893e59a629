#pragma once

#include "printing/queuedprinterdevice.h"

namespace Printing {

// A printer of the operating system, chosen by its exact name (type "system"). Each document
// is rendered 512 pixels wide and painted, scaled to fit and never split, on one page. The
// printer is looked up anew for every document. ok means the print job was begun and ended.
class SystemPrinter : public QueuedPrinterDevice
{
    Q_OBJECT
public:
    static constexpr int renderWidth = 512;

    SystemPrinter(const QJsonObject &settings, QObject *parent = nullptr);

    int actions() const override { return 0; }
    bool openCashdrawer() override { return false; }

    QString printerName() const { return m_printerName; }

protected:
    std::function<bool(SendGate &gate)> printJob(const QSharedPointer<AbstractPrintableDocument> &doc) const override;

private:
    QString m_printerName; // "printer_name"
};

} // namespace Printing

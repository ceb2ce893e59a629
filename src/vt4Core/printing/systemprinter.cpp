#include "systemprinter.h"

#include <QDebug>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace Printing {

namespace {

bool printOnSystem(const QString &printerName, const QSharedPointer<AbstractPrintableDocument> &doc,
                   QueuedPrinterDevice::SendGate &gate)
{
    QPrinterInfo target;
    const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
    for (const QPrinterInfo &info : printers) {
        if (info.printerName() == printerName)
            target = info;
    }
    if (target.isNull()) {
        qWarning().noquote() << QStringLiteral("SystemPrinter: no printer named \"%1\"").arg(printerName);
        return false;
    }
    const QImage image = doc->asImage(SystemPrinter::renderWidth, QImage::Format_RGB16);
    if (image.isNull()) {
        qWarning() << "SystemPrinter: the document could not be rendered";
        return false;
    }

    // The print job is begun by the painter.
    if (!gate.begin())
        return false;
    QPrinter printer(target, QPrinter::ScreenResolution);
    QPainter painter;
    if (!painter.begin(&printer)) {
        qWarning().noquote() << QStringLiteral("SystemPrinter: the print job on \"%1\" could not be started").arg(printerName);
        return false;
    }
    // One page: the picture scaled to fit the printable area, proportions kept, top left.
    const QRect area = painter.viewport();
    const QSize scaled = image.size().scaled(area.size(), Qt::KeepAspectRatio);
    painter.setViewport(QRect(area.topLeft(), scaled));
    painter.setWindow(image.rect());
    painter.drawImage(0, 0, image);
    if (!painter.end()) {
        qWarning().noquote() << QStringLiteral("SystemPrinter: the print job on \"%1\" failed").arg(printerName);
        return false;
    }
    return true;
}

} // namespace

SystemPrinter::SystemPrinter(const QJsonObject &settings, QObject *parent)
    : QueuedPrinterDevice(settings, parent)
    , m_printerName(settings.value(QStringLiteral("printer_name")).toString())
{
    // The platform's print support loads once, here on the printer's thread, rather than
    // racing on the first prints of two printers.
    static const bool loaded = [] {
        QPrinterInfo::defaultPrinterName();
        return true;
    }();
    Q_UNUSED(loaded)
}

std::function<bool(QueuedPrinterDevice::SendGate &)> SystemPrinter::printJob(
    const QSharedPointer<AbstractPrintableDocument> &doc) const
{
    return [name = m_printerName, doc](SendGate &gate) { return printOnSystem(name, doc, gate); };
}

} // namespace Printing

#include "moc_systemprinter.cpp"

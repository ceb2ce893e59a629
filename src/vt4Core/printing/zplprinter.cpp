#include "zplprinter.h"

#include "tcplink.h"

#include <QDebug>

namespace Printing {

namespace {

bool printOnZpl(const ZplPrinter::Settings &s, const QSharedPointer<AbstractPrintableDocument> &doc,
                QueuedPrinterDevice::SendGate &gate)
{
    TcpLink link(QStringLiteral("ZplPrinter"));
    if (!link.open(s.host, s.port, s.connectTimeoutMs))
        return false;
    // The printer may have answered false meanwhile (the program is ending): nothing goes out.
    if (!gate.begin())
        return false;
    QString zpl = doc->asZplDoc(s.tapeType, s.tapeSize);
    // ZPL commands are printable text and the printer skips line ends between them; a control
    // character can only have come with a text from the data.
    zpl.removeIf([](QChar c) { return (c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7F; });
    if (zpl.isEmpty()) {
        qWarning() << "ZplPrinter: the document has no ZPL; nothing printed";
        link.close();
        return false;
    }
    const bool ok = link.send(zpl.toUtf8(), ZplPrinter::writeTimeoutMs);
    link.close();
    return ok;
}

} // namespace

ZplPrinter::ZplPrinter(const QJsonObject &settings, QObject *parent)
    : QueuedPrinterDevice(settings, parent)
{
    m_settings.host = settings.value(QStringLiteral("ip_address")).toString();
    m_settings.port = quint16(settings.value(QStringLiteral("ip_port")).toInt());
    m_settings.connectTimeoutMs = quint16(settings.value(QStringLiteral("connect_timeout_ms")).toInt(4000));
    m_settings.tapeSize = QSize(settings.value(QStringLiteral("tape_width")).toInt(-1),
                                settings.value(QStringLiteral("tape_height")).toInt(-1));
    m_settings.dpi = settings.value(QStringLiteral("dpi")).toInt(203);
}

int ZplPrinter::mmToPoints(float mm) const
{
    return int(double(float(m_settings.dpi) * mm) / 25.4);
}

std::function<bool(QueuedPrinterDevice::SendGate &)> ZplPrinter::printJob(
    const QSharedPointer<AbstractPrintableDocument> &doc) const
{
    return [settings = m_settings, doc](SendGate &gate) { return printOnZpl(settings, doc, gate); };
}

} // namespace Printing

#include "moc_zplprinter.cpp"

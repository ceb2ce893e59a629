/*
 * Prints documents on a receipt printer over TCP and sends the cash drawer pulse. A print task
 * runs printOnPos() with its own copy of the settings: it checks them, connects, passes the gate
 * and then sends the document as an image or as text. The send helpers return nothing, because the
 * link remembers the first failure and printOnPos() asks it at the end. The drawer pulse takes
 * neither the queue nor the gate.
 */
#include "sposprinter.h"

#include "escpos.h"
#include "printingpool.h"
#include "tcplink.h"

#include <QDebug>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace Printing {

namespace {

const QString kImage = QStringLiteral("image");
const QString kText = QStringLiteral("text");

// Text form: the document's printer primitives, then two feeds and the cut.
void sendText(TcpLink &link, const SPosPrinter::Settings &s, const AbstractPrintableDocument &doc)
{
    const int width = s.tapeWidthPix;
    const int timeout = SPosPrinter::writeTimeoutMs;
    link.send(EscPos::textInit(), timeout);
    const QList<QSharedPointer<PosPrimitive>> primitives = doc.asPos(width);
    for (const QSharedPointer<PosPrimitive> &primitive : primitives) {
        // Leaving here saves converting further pictures for a link that would skip them anyway.
        if (!link.ok())
            return;
        switch (primitive->type) {
        case PosPrimitive::TextTag:
            link.send(EscPos::textElement(*primitive.staticCast<PosText>()), timeout);
            break;
        case PosPrimitive::PictureTag: {
            const auto picture = primitive.staticCast<PosPicture>();
            // A missing picture is only left out and the document can still end true, whereas a
            // picture that yields no raster data below fails the whole document.
            if (!picture->image || picture->image->isNull()) {
                qWarning() << "SPosPrinter: a picture of the document could not be decoded and is left out";
                break;
            }
            const QByteArray out = EscPos::picture(*picture->image, picture->align, width);
            if (out.isEmpty()) {
                link.markFailed(QStringLiteral("a picture could not be turned into raster rows"));
                break;
            }
            // Large pictures leave in slices, with the printer given time between them.
            for (qsizetype at = 0; at < out.size() && link.ok(); at += SPosPrinter::pictureSliceBytes) {
                // With slices of 1460 bytes, 4000 bytes leave as 1460, 1460 and 1080, with a pause
                // before the second and the third. qMax turns a negative delay into none, since
                // msleep() takes an unsigned number.
                if (at > 0)
                    QThread::msleep(qMax(0, s.chunksDelayMs));
                link.send(out.mid(at, SPosPrinter::pictureSliceBytes), timeout);
            }
            link.send(EscPos::textInit(), timeout);
            break;
        }
        case PosPrimitive::CommandTag: {
            const auto command = primitive.staticCast<PosCommand>();
            const QByteArray out = EscPos::command(command->command, command->getParam(), width);
            // A command that yields no bytes is skipped without failing the document.
            if (!out.isEmpty())
                link.send(out, timeout);
            break;
        }
        case PosPrimitive::LineTag:
            link.send(EscPos::separatorLine(width), timeout);
            break;
        default:
            break;
        }
    }
    // Needs no check of its own: if the last primitive failed, the link skips this too and no cut
    // is sent.
    link.send(EscPos::documentEnd(), timeout);
}

// Image form: the whole document as raster commands of at most 1600 bytes of data.
void sendImage(TcpLink &link, const SPosPrinter::Settings &s, const AbstractPrintableDocument &doc)
{
    const QImage page = doc.asImage(s.tapeWidthPix, QImage::Format_RGB16);
    const QList<QByteArray> commands = page.isNull() ? QList<QByteArray>() : EscPos::imagePage(page, s.tapeWidthPix);
    // Covers both a page that could not be rendered and one that gave no commands; either way the
    // document fails before its first byte is sent.
    if (commands.isEmpty()) {
        link.markFailed(QStringLiteral("the document could not be turned into raster rows"));
        return;
    }
    const int timeout = SPosPrinter::writeTimeoutMs;
    link.send(EscPos::imagePageStart(), timeout);
    for (const QByteArray &command : commands) {
        if (!link.send(command, timeout))
            return;
    }
    link.send(EscPos::imagePageEnd(), timeout);
    // Reached only when every raster command was written; the connection is still open during this
    // pause.
    QThread::msleep(SPosPrinter::pauseAfterImagePageMs);
}

bool printOnPos(const SPosPrinter::Settings &s, const QSharedPointer<AbstractPrintableDocument> &doc,
                QueuedPrinterDevice::SendGate &gate)
{
    // An Egais document goes out as an image whatever the setting says, so even an unknown print
    // form does not stop it.
    const bool asImage = s.printForm == kImage || doc->type == Egais;
    if (!asImage && s.printForm != kText) {
        qWarning().noquote() << QStringLiteral("SPosPrinter: unknown print form \"%1\"; nothing printed").arg(s.printForm);
        return false;
    }
    // A raster row packs 8 dots into a byte: 576 dots make 72 bytes and pass, 580 leave a
    // remainder of 4 and are refused. A missing setting reads as 0 and is refused too.
    if (s.tapeWidthPix <= 0 || s.tapeWidthPix % 8) {
        qWarning() << "SPosPrinter: tape width" << s.tapeWidthPix
                   << "dots is not a positive multiple of 8; nothing printed";
        return false;
    }
    TcpLink link(QStringLiteral("SPosPrinter"));
    // Connecting comes before the gate, so a printer that is stopped during this wait can still
    // answer false at once instead of waiting for the task.
    if (!link.open(s.host, s.port, s.connectTimeoutMs))
        return false;
    // The printer may have answered false meanwhile (the program is ending): nothing goes out.
    if (!gate.begin())
        return false;
    if (asImage)
        sendImage(link, s, *doc);
    else
        sendText(link, s, *doc);
    // The answer covers the writes only; how the closing goes does not change it.
    const bool ok = link.ok();
    link.close();
    // Sleeping inside the task keeps the printer's status at Printing, which holds back the next
    // document. It also delays this document's own answer, and applies after a failed send as
    // well.
    QThread::msleep(SPosPrinter::pauseAfterDocumentMs);
    return ok;
}

// Uses only the settings it is given, so it can run on the caller's thread or on the pool.
bool pulseDrawer(const SPosPrinter::Settings &s)
{
    TcpLink link(QStringLiteral("SPosPrinter"));
    if (!link.open(s.host, s.port, s.connectTimeoutMs))
        return false;
    const bool ok = link.send(EscPos::drawerPulse(), SPosPrinter::writeTimeoutMs);
    link.close();
    return ok;
}

} // namespace

SPosPrinter::SPosPrinter(const QJsonObject &settings, QObject *parent)
    : QueuedPrinterDevice(settings, parent)
{
    // A key that is missing or of another type gives an empty string, 0 or false here; nothing is
    // checked until a document is printed.
    m_settings.printForm = settings.value(QStringLiteral("type_print")).toString();
    m_settings.host = settings.value(QStringLiteral("ip_address")).toString();
    m_settings.port = quint16(settings.value(QStringLiteral("ip_port")).toInt());
    m_settings.connectTimeoutMs = quint16(settings.value(QStringLiteral("connect_timeout_ms")).toInt());
    m_settings.chunksDelayMs = settings.value(QStringLiteral("chunks_delay_ms")).toInt();
    m_settings.tapeWidth = settings.value(QStringLiteral("tape_width")).toInt();
    m_settings.tapeWidthPix = settings.value(QStringLiteral("tape_width_pix")).toInt();
    m_settings.cashDrawer = settings.value(QStringLiteral("is_have_cashdraw")).toBool(false);
}

int SPosPrinter::actions() const
{
    // Only tells callers what the printer offers; openCashdrawer() does not look at this flag.
    return m_settings.cashDrawer ? CashDrawer : 0;
}

std::function<bool(QueuedPrinterDevice::SendGate &)> SPosPrinter::printJob(
    const QSharedPointer<AbstractPrintableDocument> &doc) const
{
    // Captures copies and not the printer, so the task can outlive it.
    return [settings = m_settings, doc](SendGate &gate) { return printOnPos(settings, doc, gate); };
}

bool SPosPrinter::openCashdrawer()
{
    return pulseDrawer(m_settings);
}

QFuture<bool> SPosPrinter::openCashdrawerAsync()
{
    // Shares the pool with the print tasks, so the pulse may wait for a free thread.
    return QtConcurrent::run(PrintingPool::pool(), [settings = m_settings] { return pulseDrawer(settings); });
}

} // namespace Printing

#include "moc_sposprinter.cpp"

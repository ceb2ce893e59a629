#pragma once

#include "printing/queuedprinterdevice.h"

namespace Printing {

// A receipt printer speaking ESC/POS over TCP (type "pos"), shared by every terminal of the
// point. Each document is printed on a connection of its own, as the document's text
// primitives ("type_print" "text") or as one picture ("image", and always for the
// alcohol-register receipt). ok means every write was done within 1000 ms on a socket still
// connected; a print form neither "image" nor "text", or a tape width that is not a positive
// multiple of 8 dots, is refused before connecting. Each document that reached the printer
// is followed by a 1000 ms pause before the next one.
class SPosPrinter : public QueuedPrinterDevice
{
    Q_OBJECT
public:
    // What a print task copies from the settings.
    struct Settings {
        QString printForm;      // "type_print"
        QString host;           // "ip_address"
        quint16 port = 0;       // "ip_port"
        quint16 connectTimeoutMs = 0; // "connect_timeout_ms"
        int chunksDelayMs = 0;  // "chunks_delay_ms": pause between picture slices
        int tapeWidth = 0;      // "tape_width", millimetres; kept, not used
        int tapeWidthPix = 0;   // "tape_width_pix", dots
        bool cashDrawer = false; // "is_have_cashdraw"
    };

    static constexpr int writeTimeoutMs = 1000;
    static constexpr int pauseAfterDocumentMs = 1000;
    static constexpr int pauseAfterImagePageMs = 250;
    static constexpr int pictureSliceBytes = 1460;

    SPosPrinter(const QJsonObject &settings, QObject *parent = nullptr);

    int actions() const override;
    bool isShared() const override { return true; }
    // Sends the drawer pulse on a connection of its own, never a running print's; true only
    // when its 5 bytes were written. Blocks the caller up to the connect and write time-outs.
    bool openCashdrawer() override;
    // The same on the printing pool.
    QFuture<bool> openCashdrawerAsync() override;

    const Settings &settings() const { return m_settings; }

protected:
    std::function<bool(SendGate &gate)> printJob(const QSharedPointer<AbstractPrintableDocument> &doc) const override;

private:
    Settings m_settings;
};

} // namespace Printing

#pragma once

#include "printing/queuedprinterdevice.h"

#include <QSize>

namespace Printing {

// A label printer taking ZPL on a raw TCP port (type "zpl"). Each document is asked for its
// ZPL (asZplDoc) for the configured tape and sent as UTF-8, without control characters other
// than line feed, on a connection of its own; a document without ZPL (every document of the
// system so far) ends false. A document that writes data text into its ZPL escapes ^ and ~
// there itself (^FH): only it knows where field data begins.
class ZplPrinter : public QueuedPrinterDevice
{
    Q_OBJECT
public:
    struct Settings {
        QString host;                    // "ip_address"
        quint16 port = 0;                // "ip_port"
        quint16 connectTimeoutMs = 4000; // "connect_timeout_ms"
        QSize tapeSize{-1, -1};          // "tape_width", "tape_height"
        int dpi = 203;                   // "dpi"
        TapeType tapeType = FixedLength;
    };

    static constexpr int writeTimeoutMs = 1000;

    ZplPrinter(const QJsonObject &settings, QObject *parent = nullptr);

    int actions() const override { return 0; }
    bool openCashdrawer() override { return false; }

    const Settings &settings() const { return m_settings; }
    // Printer dots for a length in millimetres at the configured resolution.
    int mmToPoints(float mm) const;

protected:
    std::function<bool(SendGate &gate)> printJob(const QSharedPointer<AbstractPrintableDocument> &doc) const override;

private:
    Settings m_settings;
};

} // namespace Printing

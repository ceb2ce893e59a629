#pragma once

#include "printing/primitive.h"

#include <QByteArray>
#include <QImage>

namespace Printing {

// Draws QR codes and barcodes for the renderers, so that the printing library needs no
// barcode library of its own. Called from several printing-pool threads at once: an
// implementation must be safe for concurrent calls. A null image means nothing could be drawn.
class IBarcodeRenderer
{
public:
    virtual ~IBarcodeRenderer();
    // Sizes in pixels; 0 or less keeps the renderer's own size.
    virtual QImage renderQrCode(const QByteArray &data, int width, int height) = 0;
    virtual QImage renderBarcode(const QByteArray &data, Barcode::Type type, int width, int height) = 0;
};

// The one process-wide renderer; null at start, and then barcodes and QR codes are left out
// of every rendering. Not owned: whoever sets a renderer clears it before deleting it, and
// only while nothing is being printed.
class BarcodeRendererRegistry
{
public:
    static void setRenderer(IBarcodeRenderer *renderer);
    static IBarcodeRenderer *renderer();
};

} // namespace Printing

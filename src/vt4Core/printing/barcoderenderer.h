#pragma once

#include "printing/primitive.h"

#include <QByteArray>
#include <QImage>

#include <memory>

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
// of every rendering. Each rendering holds the renderer it started with (shared()), so a
// renderer set with setShared dies with its last use after it is cleared or replaced.
class BarcodeRendererRegistry
{
public:
    // Not owned: whoever sets it clears it before deleting it, and only while nothing prints.
    static void setRenderer(IBarcodeRenderer *renderer);
    // Shared: the registry and every running rendering hold it.
    static void setShared(std::shared_ptr<IBarcodeRenderer> renderer);
    static IBarcodeRenderer *renderer();
    static std::shared_ptr<IBarcodeRenderer> shared();
};

} // namespace Printing

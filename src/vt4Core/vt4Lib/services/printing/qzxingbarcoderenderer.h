#pragma once

#include "printing/barcoderenderer.h"

namespace Printing {

// Draws every code as a QR code (error correction L, no margin) of 240 by 240 pixels,
// scaled without smoothing to fit the size asked for. Stateless: safe on any thread.
class QZXingBarcodeRenderer : public IBarcodeRenderer
{
public:
    // The decoder format numbers of the barcode kinds.
    enum DecoderFormat : int {
        DecoderFormat_None = 0,
        DecoderFormat_CODABAR = 4,
        DecoderFormat_CODE_39 = 8,
        DecoderFormat_CODE_93 = 16,
        DecoderFormat_CODE_128 = 32,
        DecoderFormat_EAN_8 = 128,
        DecoderFormat_EAN_13 = 256,
        DecoderFormat_ITF = 512,
        DecoderFormat_UPC_A = 32768,
        DecoderFormat_UPC_E = 65536,
    };

    ~QZXingBarcodeRenderer() override;

    QImage renderQrCode(const QByteArray &data, int width, int height) override;
    // The QR code of the data, whatever the type.
    QImage renderBarcode(const QByteArray &data, Barcode::Type type, int width, int height) override;
    DecoderFormat mapFormat(Barcode::Type type) const;
};

} // namespace Printing

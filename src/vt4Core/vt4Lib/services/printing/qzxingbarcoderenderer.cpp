#include "qzxingbarcoderenderer.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <exception>

namespace Printing {

namespace {

constexpr int codeSize = 240;

} // namespace

QZXingBarcodeRenderer::~QZXingBarcodeRenderer() = default;

QImage QZXingBarcodeRenderer::renderQrCode(const QByteArray &data, int width, int height)
{
    QImage image;
    try {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setEncoding(ZXing::CharacterSet::UTF8);
        writer.setEccLevel(1); // L, the lowest
        writer.setMargin(0);
        // The module matrix, one pixel a module.
        const ZXing::BitMatrix matrix = writer.encode(data.toStdString(), 0, 0);
        QImage modules(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
        for (int y = 0; y < matrix.height(); ++y) {
            uchar *line = modules.scanLine(y);
            for (int x = 0; x < matrix.width(); ++x)
                line[x] = matrix.get(x, y) ? 0 : 255;
        }
        image = modules.scaled(codeSize, codeSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } catch (const std::exception &) {
        return QImage();
    }
    if (!image.isNull() && width > 0 && height > 0)
        image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::FastTransformation);
    return image;
}

QImage QZXingBarcodeRenderer::renderBarcode(const QByteArray &data, Barcode::Type type, int width, int height)
{
    Q_UNUSED(type)
    return renderQrCode(data, width, height);
}

QZXingBarcodeRenderer::DecoderFormat QZXingBarcodeRenderer::mapFormat(Barcode::Type type) const
{
    switch (type) {
    case Barcode::EAN8: return DecoderFormat_EAN_8;
    case Barcode::EAN13: return DecoderFormat_EAN_13;
    case Barcode::UPCA: return DecoderFormat_UPC_A;
    case Barcode::UPCE: return DecoderFormat_UPC_E;
    case Barcode::CODE39: return DecoderFormat_CODE_39;
    case Barcode::CODE93: return DecoderFormat_CODE_93;
    case Barcode::CODE128: return DecoderFormat_CODE_128;
    case Barcode::CODABAR: return DecoderFormat_CODABAR;
    case Barcode::ITF: return DecoderFormat_ITF;
    }
    return DecoderFormat_None;
}

} // namespace Printing

#include "qzxingbarcoderenderer.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <exception>
#include <vector>

namespace Printing {

namespace {

constexpr int codeSize = 240;

// Nearest-neighbour scaling of a grey image, each target pixel taking the source pixel under
// its centre. By hand: QImage::scaled cuts the work into pieces for the global pool and waits
// for them, and the global pool may be full of flows waiting on this very print.
QImage scaledNearest(const QImage &source, int width, int height)
{
    QImage target(width, height, QImage::Format_Grayscale8);
    if (target.isNull() || source.isNull())
        return QImage();
    const qint64 sw = source.width();
    const qint64 sh = source.height();
    std::vector<int> fromColumn(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        fromColumn[size_t(x)] = int((2 * x + 1) * sw / (2 * qint64(width)));
    for (int y = 0; y < height; ++y) {
        const uchar *from = source.constScanLine(int((2 * y + 1) * sh / (2 * qint64(height))));
        uchar *to = target.scanLine(y);
        for (int x = 0; x < width; ++x)
            to[x] = from[fromColumn[size_t(x)]];
    }
    return target;
}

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
        image = scaledNearest(modules, codeSize, codeSize);
    } catch (const std::exception &) {
        return QImage();
    }
    if (!image.isNull() && width > 0 && height > 0) {
        const QSize fitted = image.size().scaled(width, height, Qt::KeepAspectRatio);
        image = scaledNearest(image, qMax(1, fitted.width()), qMax(1, fitted.height()));
    }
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

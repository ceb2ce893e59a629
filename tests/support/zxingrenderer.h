/*
 * Draws QR codes and barcodes as 8-bit grey images and counts the attempts. Both public render
 * methods settle the size and format, then share render(), which turns ZXing's bit matrix into
 * pixels. ScopedBarcodeRenderer hands the registry a raw pointer that it does not own, so the
 * renderer has to outlive the scope.
 */
#pragma once

#include "printing/barcoderenderer.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QImage>

#include <atomic>
#include <exception>
#include <string>

// A QR code and barcode renderer on zxing-cpp for tests and benchmarks. Install it with
// ScopedBarcodeRenderer (or BarcodeRendererRegistry::setRenderer) before printing.
class ZXingTestRenderer : public Printing::IBarcodeRenderer
{
public:
    QImage renderQrCode(const QByteArray &data, int width, int height) override
    {
        // Each dimension falls back by itself: a width of 0 with a height of 50 asks for 200 by
        // 50.
        return render(ZXing::BarcodeFormat::QRCode, data, width > 0 ? width : 200, height > 0 ? height : 200);
    }

    QImage renderBarcode(const QByteArray &data, Printing::Barcode::Type type, int width, int height) override
    {
        return render(format(type), data, width > 0 ? width : 300, height > 0 ? height : 80);
    }

    // Calls so far (all threads).
    int calls() const { return m_calls; }

private:
    static ZXing::BarcodeFormat format(Printing::Barcode::Type type)
    {
        switch (type) {
        case Printing::Barcode::EAN8: return ZXing::BarcodeFormat::EAN8;
        case Printing::Barcode::EAN13: return ZXing::BarcodeFormat::EAN13;
        case Printing::Barcode::UPCA: return ZXing::BarcodeFormat::UPCA;
        case Printing::Barcode::UPCE: return ZXing::BarcodeFormat::UPCE;
        case Printing::Barcode::CODE39: return ZXing::BarcodeFormat::Code39;
        case Printing::Barcode::CODE93: return ZXing::BarcodeFormat::Code93;
        case Printing::Barcode::CODABAR: return ZXing::BarcodeFormat::Codabar;
        case Printing::Barcode::ITF: return ZXing::BarcodeFormat::ITF;
        // CODE128 shares the default branch, so a type without a case of its own is also drawn as
        // Code 128.
        case Printing::Barcode::CODE128:
        default: return ZXing::BarcodeFormat::Code128;
        }
    }

    QImage render(ZXing::BarcodeFormat format, const QByteArray &data, int width, int height)
    {
        // Counted before encoding, so calls that fail are included.
        ++m_calls;
        try {
            ZXing::MultiFormatWriter writer(format);
            writer.setMargin(4);
            const ZXing::BitMatrix matrix = writer.encode(data.toStdString(), width, height);
            // Sized from the matrix rather than the request, because the writer may return other
            // dimensions when the code does not fit.
            QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
            for (int y = 0; y < matrix.height(); ++y) {
                // Fetched for each row because QImage pads its lines to 4 bytes, so pixel rows
                // need not be contiguous.
                uchar *line = image.scanLine(y);
                for (int x = 0; x < matrix.width(); ++x)
                    line[x] = matrix.get(x, y) ? 0 : 255;
            }
            return image;
        } catch (const std::exception &) {
            // Data the format cannot encode makes the writer throw; the caller gets a null image
            // instead of an exception.
            return QImage();
        }
    }

    std::atomic<int> m_calls{0};
};

// Installs a renderer for the lifetime of the object.
class ScopedBarcodeRenderer
{
public:
    explicit ScopedBarcodeRenderer(Printing::IBarcodeRenderer *renderer)
    {
        Printing::BarcodeRendererRegistry::setRenderer(renderer);
    }
    // Sets null rather than the renderer installed before, so the end of an inner scope also
    // removes the outer scope's renderer.
    ~ScopedBarcodeRenderer() { Printing::BarcodeRendererRegistry::setRenderer(nullptr); }
    ScopedBarcodeRenderer(const ScopedBarcodeRenderer &) = delete;
    ScopedBarcodeRenderer &operator=(const ScopedBarcodeRenderer &) = delete;
};

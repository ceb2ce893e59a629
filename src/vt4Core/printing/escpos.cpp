#include "escpos.h"

#include <QDebug>
#include <QTextCodec>

#include <array>
#include <cstring>
#include <vector>

namespace Printing::EscPos {

namespace {

QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    out.reserve(qsizetype(list.size()));
    for (unsigned char c : list)
        out.append(char(c));
    return out;
}

QByteArray separatorRun(int widthDots)
{
    return QByteArray(qMax(0, widthDots / 12), char(0xC4)) + char(0x13);
}

// Text prints as text: a control byte in a name or a comment would reach the printer as a
// command (a drawer pulse, a cut). Line feeds stay; the code page's own control bytes go
// too, whatever character the codec mapped to them.
QByteArray printable(QByteArray encoded)
{
    encoded.removeIf([](char c) {
        const uchar b = uchar(c);
        return (b < 0x20 && b != 0x0A) || b == 0x7F;
    });
    return encoded;
}

bool blackIsZero(const QImage &mono)
{
    // Qt's own conversion puts white at index 0; an image made elsewhere may not.
    return mono.colorCount() >= 2 && qGray(mono.color(0)) < qGray(mono.color(1));
}

} // namespace

QByteArray textInit()
{
    return bytes({0x1B, 0x40, 0x1B, 0x52, 0x00, 0x1B, 0x74, 0x11, 0x1B, 0x63, 0x33, 0x04, 0x1B, 0x63, 0x34, 0x00, 0x1D,
                  0x21, 0x00});
}

QByteArray documentEnd()
{
    return bytes({0x0A, 0x0A}) + cut();
}

QByteArray cut()
{
    return bytes({0x1B, 0x69});
}

QByteArray drawerPulse()
{
    return bytes({0x1B, 0x70, 0x00, 0x19, 0xFA});
}

QByteArray imagePageStart()
{
    return bytes({0x1B, 0x40, 0x1B, 0x3D, 0x01, 0x1D, 0x50, 0xB4, 0xB4, 0x1B, 0x52, 0x00, 0x1B, 0x74, 0x02, 0x1B,
                  0x63, 0x33, 0x04, 0x1B, 0x63, 0x34, 0x00, 0x1B, 0x32, 0x1B, 0x4A, 0x09, 0x1B, 0x4A, 0x00});
}

QByteArray imagePageEnd()
{
    return bytes({0x0A, 0x1D, 0x56, 0x01});
}

QByteArray pictureStart()
{
    return bytes({0x1B, 0x40, 0x1B, 0x3D, 0x01, 0x1D, 0x50, 0xB4, 0xB4, 0x1B, 0x52, 0x00, 0x1B, 0x74, 0x11,
                  0x1B, 0x63, 0x33, 0x04, 0x1B, 0x63, 0x34, 0x00, 0x1B, 0x32, 0x1B, 0x4A, 0x09, 0x00, 0x0D,
                  0x1B, 0x4A, 0x00});
}

QByteArray separatorLine(int widthDots)
{
    return bytes({0x1B, 0x4D, 0x00, 0x1B, 0x61, 0x00, 0x1D, 0x21, 0x00}) + separatorRun(widthDots) + char(0x0A);
}

QByteArray textElement(const PosText &text)
{
    static QTextCodec *const codec = QTextCodec::codecForName("IBM 866");
    QByteArray out = bytes({0x1B, 0x4D, 0x00});
    QString line = text.text();
    switch (text.textAlign()) {
    case PosText::TextAlign::Center:
        out += bytes({0x1B, 0x61, 0x01});
        break;
    case PosText::TextAlign::Right:
        line += QLatin1String("  ");
        out += bytes({0x1B, 0x61, 0x02});
        break;
    default:
        out += bytes({0x1B, 0x61, 0x00});
        break;
    }
    out += bytes({0x1B, 0x47, uchar(text.style() == PosText::FontStyle::Emphasized ? 0x01 : 0x00)});
    switch (text.fontType()) {
    case PosText::FontSizeType::DoubleWidthHeight: out += bytes({0x1D, 0x21, 0x11}); break;
    case PosText::FontSizeType::DoubleWidth: out += bytes({0x1D, 0x21, 0x10}); break;
    case PosText::FontSizeType::DoubleHeight: out += bytes({0x1D, 0x21, 0x01}); break;
    default: out += bytes({0x1D, 0x21, 0x00}); break;
    }
    out += printable(codec ? codec->fromUnicode(line) : line.toLatin1());
    out += char(0x0A);
    return out;
}

QByteArray command(PosCommand::Command command, const QMap<QString, QVariant> &params, int widthDots)
{
    switch (command) {
    case PosCommand::Cut:
    case PosCommand::CutPaper:
        return cut();
    case PosCommand::OpenCashDrawer:
        return drawerPulse();
    case PosCommand::PrintLine:
        return bytes({0x1B, 0x4D, 0x00}) + separatorRun(widthDots);
    case PosCommand::SetCodePage:
        return bytes({0x1B, 0x74}) + char(params.value(QStringLiteral("codePageByte"), 0).toInt());
    }
    return QByteArray();
}

QByteArray packRows(const QImage &mono)
{
    if (mono.isNull() || mono.format() != QImage::Format_Mono || mono.width() <= 0 || mono.height() <= 0)
        return QByteArray();
    const int rowBytes = (mono.width() + 7) / 8;
    if (mono.bytesPerLine() < rowBytes) {
        qWarning() << "Invalid QImage line padding";
        return QByteArray();
    }
    const bool invert = blackIsZero(mono);
    // Dots past the width in the last byte of a row stay white.
    const int tail = mono.width() % 8;
    const uchar lastMask = tail ? uchar(0xFF << (8 - tail)) : uchar(0xFF);
    QByteArray out(qsizetype(rowBytes) * mono.height(), Qt::Uninitialized);
    uchar *dst = reinterpret_cast<uchar *>(out.data());
    for (int y = 0; y < mono.height(); ++y, dst += rowBytes) {
        std::memcpy(dst, mono.constScanLine(y), size_t(rowBytes));
        if (invert) {
            for (int i = 0; i < rowBytes; ++i)
                dst[i] = uchar(~dst[i]);
        }
        dst[rowBytes - 1] &= lastMask;
    }
    return out;
}

namespace {

// Brightness of every RGB565 value, as qGray weighs the channels.
const std::array<uchar, 65536> &rgb16Gray()
{
    static const std::array<uchar, 65536> table = [] {
        std::array<uchar, 65536> t{};
        for (int p = 0; p < 65536; ++p) {
            const int r = ((p >> 11) & 0x1F) * 255 / 31;
            const int g = ((p >> 5) & 0x3F) * 255 / 63;
            const int b = (p & 0x1F) * 255 / 31;
            t[size_t(p)] = uchar((r * 11 + g * 16 + b * 5) / 32);
        }
        return t;
    }();
    return table;
}

// The four shares of an error passed on (7, 3, 5 and 1 sixteenths, rounded toward zero),
// for every error a dot can make.
struct Shares {
    int right, belowLeft, below, belowRight;
};
constexpr int maxError = 255;

const std::array<Shares, 2 * maxError + 1> &errorShares()
{
    static const std::array<Shares, 2 * maxError + 1> table = [] {
        std::array<Shares, 2 * maxError + 1> t{};
        for (int e = -maxError; e <= maxError; ++e)
            t[size_t(e + maxError)] = Shares{(e * 7) / 16, (e * 3) / 16, (e * 5) / 16, e / 16};
        return t;
    }();
    return table;
}

// The picture over the white RGB565 canvas from column x on, clipped to the canvas. By hand:
// QPainter draws a picture of another pixel format in pieces on the global pool and waits for
// them, and every global thread may be waiting on this print.
void placeOnWhite(QImage &canvas, const QImage &image, int x)
{
    const int from = qMax(0, -x);
    const int to = qMin(image.width(), canvas.width() - x);
    const bool gray = image.format() == QImage::Format_Grayscale8;
    const int rows = qMin(image.height(), canvas.height());
    for (int y = 0; y < rows; ++y) {
        auto *out = reinterpret_cast<quint16 *>(canvas.scanLine(y));
        const uchar *grays = gray ? image.constScanLine(y) : nullptr;
        for (int i = from; i < to; ++i) {
            const QRgb c = gray ? qRgb(grays[i], grays[i], grays[i]) : image.pixel(i, y);
            // Blended over white: what the picture lets through shows the paper.
            const int a = qAlpha(c);
            const int r = (qRed(c) * a + 255 * (255 - a)) / 255;
            const int g = (qGreen(c) * a + 255 * (255 - a)) / 255;
            const int b = (qBlue(c) * a + 255 * (255 - a)) / 255;
            out[x + i] = quint16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        }
    }
}

} // namespace

QByteArray ditherRows(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return QByteArray();
    const int width = image.width();
    const int rowBytes = (width + 7) / 8;
    // Receipts are rendered in RGB16; anything else goes through Qt's grey first.
    const bool rgb16 = image.format() == QImage::Format_RGB16;
    const QImage gray = rgb16 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    const std::array<uchar, 65536> &lut = rgb16Gray();
    const Shares *shares = errorShares().data() + maxError;

    QByteArray out(qsizetype(rowBytes) * image.height(), '\0');
    // Errors carried to this row and the next, with one guard cell on each side (a dot's
    // error is bounded by 255, so its shares fit in 16 bits).
    std::vector<qint16> here(size_t(width) + 2, 0), next(size_t(width) + 2, 0);
    bool carried = false;
    for (int y = 0; y < image.height(); ++y) {
        const auto *pixels = reinterpret_cast<const quint16 *>(gray.constScanLine(y));
        const uchar *grays = gray.constScanLine(y);
        uchar *dst = reinterpret_cast<uchar *>(out.data()) + qsizetype(y) * rowBytes;
        qint16 *err = here.data() + 1;
        qint16 *below = next.data() + 1;
        bool passing = false; // this row has handed an error down
        // Shares on their way, kept in registers: to the next dot of this row, and to the
        // dots of the next row below the previous dot and below this one.
        int carry = 0, belowPrevious = 0, belowHere = 0;
        int x = 0;
        while (x < width) {
            // White dots with nothing carried into them: nothing to print or pass on.
            if (rgb16 && (carry | belowPrevious | belowHere) == 0 && x + 8 <= width) {
                quint64 dots[2], errors[2];
                std::memcpy(dots, pixels + x, sizeof(dots));
                std::memcpy(errors, err + x, sizeof(errors));
                if ((dots[0] & dots[1]) == ~quint64(0) && (errors[0] | errors[1]) == 0) {
                    x += 8;
                    continue;
                }
            }
            for (const int end = std::min(x + 8, width); x < end; ++x) {
                const int incoming = err[x] + carry;
                int belowNext = 0;
                carry = 0;
                if (!rgb16 || pixels[x] != 0xFFFF || incoming != 0) {
                    const int value = (rgb16 ? lut[pixels[x]] : grays[x]) + incoming;
                    int error = value;
                    if (value < 128)
                        dst[x >> 3] |= uchar(0x80 >> (x & 7));
                    else
                        error = value - 255;
                    // What a dot can take is bounded: one already black or white passes on no more.
                    error = std::clamp(error, -maxError, maxError);
                    if (error != 0) {
                        const Shares &share = shares[error];
                        carry = share.right;
                        belowPrevious += share.belowLeft;
                        belowHere += share.below;
                        belowNext = share.belowRight;
                        passing = true;
                    }
                }
                // The cell below the previous dot takes nothing more from this row.
                below[x - 1] = qint16(belowPrevious);
                belowPrevious = belowHere;
                belowHere = belowNext;
            }
        }
        below[width - 1] = qint16(belowPrevious);
        below[width] = qint16(belowHere);
        here.swap(next);
        if (carried || passing)
            std::fill(next.begin(), next.end(), qint16(0));
        carried = passing;
    }
    return out;
}

QByteArray rasterCommand(const QByteArray &data, int widthDots, int rows)
{
    const int x = widthDots / 8;
    return bytes({0x1D, 0x76, 0x30, 0x00, uchar(x % 256), uchar(x / 256), uchar(rows % 256), uchar(rows / 256)})
        + data;
}

QList<QByteArray> imagePage(const QImage &page, int widthDots)
{
    const int rowBytes = widthDots / 8;
    if (rowBytes <= 0 || page.isNull())
        return {};
    const QByteArray rows = ditherRows(page);
    if (rows.isEmpty() || rows.size() % rowBytes)
        return {};
    const int chunkRows = qMax(1, 1600 / rowBytes);
    const qsizetype chunk = qsizetype(chunkRows) * rowBytes;
    QList<QByteArray> commands;
    for (qsizetype at = 0; at < rows.size(); at += chunk) {
        const QByteArray part = rows.mid(at, chunk);
        commands.append(rasterCommand(part, widthDots, int(part.size() / rowBytes)));
    }
    return commands;
}

QByteArray picture(const QImage &image, PosPicture::Align align, int widthDots)
{
    const int rowBytes = widthDots / 8;
    if (rowBytes <= 0 || image.isNull())
        return QByteArray();
    QImage canvas(widthDots, image.height(), QImage::Format_RGB16);
    if (canvas.isNull())
        return QByteArray();
    canvas.fill(Qt::white);
    int x = 0;
    if (align == PosPicture::Align::Center)
        x = (widthDots - image.width()) / 2;
    else if (align == PosPicture::Align::Right)
        x = widthDots - image.width();
    placeOnWhite(canvas, image, x);
    const QByteArray rows = ditherRows(canvas);
    if (rows.isEmpty() || rows.size() % rowBytes)
        return QByteArray();
    const qsizetype band = qsizetype(24) * rowBytes;
    QByteArray out = pictureStart();
    for (qsizetype at = 0; at < rows.size(); at += band) {
        const QByteArray part = rows.mid(at, band);
        out += rasterCommand(part, widthDots, int(part.size() / rowBytes));
    }
    return out;
}

} // namespace Printing::EscPos

/*
 * Turns the texts, pictures and barcodes of a non-fiscal document into the data of JSON print
 * items. Text from callers goes through printableText before it is stored or measured, so lengths
 * and positions count what the register prints. The text line and the picture write their JSON
 * here, while the text block and the barcode only gather fields for a driver's toJSON(). Setters
 * take effect only when they run before toJSON(), which reads the fields as they stand at that
 * moment.
 */
#include "jsonprintitems.h"

#include "kktPrintingShared/printabletext.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>

namespace Kkt::JsonPrint {

using KktPrintingShared::printableText;

namespace {

// Trailing zeros are not kept: 12.50 gives "12.5" and 3.0 gives "3". Both text classes use this,
// so a number looks the same in a line and in a block.
QString formatNumber(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

QString alignmentName(Qt::Alignment alignment)
{
    // The whole flag value is compared, not its horizontal part. Qt::AlignCenter is AlignHCenter
    // and AlignVCenter together, so AlignHCenter alone falls to the default.
    switch (int(alignment)) {
    case Qt::AlignLeft:
        return QStringLiteral("left");
    case Qt::AlignRight:
        return QStringLiteral("right");
    case Qt::AlignCenter:
        return QStringLiteral("center");
    default:
        return QString();
    }
}

// --- TextLine ---

TextLine::TextLine(bool doubleWidth, bool doubleHeight)
    : m_width(doubleWidth ? 32 : 64)
    , m_line(m_width, QChar(u' '))
    , m_doubleWidth(doubleWidth)
    , m_doubleHeight(doubleHeight)
{
}

TextLine &TextLine::insert(int position, const QString &raw)
{
    const QString text = printableText(raw);
    // A start before the line (a text longer than it, aligned right or centred) drops the
    // characters that would fall before position 0.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The sum is taken in 64 bits, so a position near the int limit cannot overflow. With
        // position -3, "ABCDEF" leaves "DEF" at positions 0 to 2.
        const qint64 at = qint64(position) + i;
        if (at >= m_width)
            break;
        if (at >= 0)
            m_line[qsizetype(at)] = text.at(i);
    }
    return *this;
}

TextLine &TextLine::insert(const QString &raw, Aligment alignment)
{
    // Laid out by the length the register prints.
    const QString text = printableText(raw);
    // The cap keeps the length within int for the subtractions below. On a 64-character line a
    // text of 5 starts at 64 - 5 = 59 when aligned right and at 32 - 2 = 30 when centred.
    const int length = int(qMin<qsizetype>(text.size(), 1 << 24));
    int start = 0;
    if (alignment == Right)
        start = m_width - length;
    else if (alignment == Center)
        start = m_width / 2 - length / 2;
    return insert(start, text);
}

TextLine &TextLine::insert(double value, Aligment alignment)
{
    return insert(formatNumber(value), alignment);
}

TextLine &TextLine::insert(int value, Aligment alignment)
{
    return insert(QString::number(value), alignment);
}

TextLine &TextLine::font(int font)
{
    m_font = font;
    return *this;
}

TextLine &TextLine::fill(char c)
{
    // Going through uchar makes the byte 0xE9 U+00E9 whether or not char is signed on the
    // platform.
    m_line.fill(QChar(uchar(c)));
    return *this;
}

QJsonObject TextLine::toJSON() const
{
    // The padding spaces go out with the text, which is how the item keeps its columns without an
    // alignment member.
    return {
        {QStringLiteral("type"), QStringLiteral("text")},
        {QStringLiteral("text"), m_line},
        {QStringLiteral("wrap"), QStringLiteral("none")},
        {QStringLiteral("doubleWidth"), m_doubleWidth},
        {QStringLiteral("doubleHeight"), m_doubleHeight},
    };
}

// --- TextBlock ---

TextBlock::TextBlock(bool doubleWidth, bool doubleHeight)
    : m_doubleWidth(doubleWidth)
    , m_doubleHeight(doubleHeight)
{
}

// The wrap mode is not taken from the element: it stays None until wrap() is called, as ItemList
// does with Words.
TextBlock::TextBlock(const Printing::Text &text)
    : m_alignment(text.alignment)
    , m_text(printableText(text.text))
    , m_doubleWidth(text.doubleWidth)
    , m_doubleHeight(text.doubleHeight)
{
}

TextBlock &TextBlock::insert(const QString &text)
{
    m_text += printableText(text);
    return *this;
}

TextBlock &TextBlock::insert(int position, const QString &text)
{
    insertAt(position, printableText(text));
    return *this;
}

void TextBlock::insertAt(int position, const QString &text)
{
    // The clamp puts a negative position at the front and one past the end at the end;
    // QString::insert would fill the gap up to a far position with spaces.
    m_text.insert(qBound(qsizetype(0), qsizetype(position), m_text.size()), text);
}

TextBlock &TextBlock::insert(int value)
{
    m_text += QString::number(value);
    return *this;
}

TextBlock &TextBlock::insert(double value)
{
    m_text += formatNumber(value);
    return *this;
}

TextBlock &TextBlock::aligment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    return *this;
}

TextBlock &TextBlock::wrap(WrapMode mode)
{
    m_wrap = mode;
    return *this;
}

TextBlock &TextBlock::font(int font)
{
    m_font = font;
    return *this;
}

TextBlock &TextBlock::fill(char c, int count)
{
    // A zero or negative count adds nothing.
    if (count > 0)
        m_text += QString(count, QChar(uchar(c)));
    return *this;
}

QString TextBlock::wrapName(WrapMode mode)
{
    switch (mode) {
    case None:
        return QStringLiteral("none");
    case Chars:
        return QStringLiteral("chars");
    case Words:
        return QStringLiteral("words");
    }
    // Reached only by a number cast to WrapMode that matches none of its enumerators.
    return QString();
}

// --- ImageLine ---

ImageLine::ImageLine(const QImage &image, int maxWidth, Qt::Alignment alignment)
    : m_image(image)
    , m_alignment(alignment)
    , m_maxWidth(maxWidth)
{
}

QImage ImageLine::fromDataUrl(const QByteArray &dataUrl, std::optional<qint64> maxPixels)
{
    // What stands before the comma is not examined: the rest is decoded as Base64 whatever the
    // prefix says, and QImageReader detects the picture format from the bytes.
    const qsizetype comma = dataUrl.indexOf(',');
    if (comma < 0)
        return QImage();
    QByteArray bytes = QByteArray::fromBase64(dataUrl.mid(comma + 1));
    // The buffer works on bytes through a pointer, so bytes has to stay alive and unchanged until
    // the reader is done.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (maxPixels) {
        // The size is asked for before decoding. The product is 64-bit because 70000 x 70000 is
        // 4.9 billion, more than an int holds.
        const QSize size = reader.size();
        if (!size.isValid() || qint64(size.width()) * size.height() > *maxPixels) {
            qWarning().noquote() << "image not printed, size" << size;
            return QImage();
        }
    }
    return reader.read();
}

QJsonObject ImageLine::pixelsItem(int scale) const
{
    if (isNull())
        return TextLine(false, false).toJSON();

    // Pictures are only scaled down, with the height following: 800 x 400 at a maximum of 400
    // becomes 400 x 200. A narrower picture keeps its size.
    QImage copy = m_image.width() > m_maxWidth ? m_image.scaledToWidth(m_maxWidth, Qt::SmoothTransformation)
                                               : m_image;
    // Only the colour channels are read: a transparent pixel counts by its colour.
    copy = copy.convertToFormat(QImage::Format_RGB32);
    const int width = copy.width();
    const int height = copy.height();
    // Rows follow one another without padding, so the width alone is enough to split the bytes
    // into rows.
    QByteArray pixels(qsizetype(width) * height, '\0');
    char *out = pixels.data();
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(copy.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // The weights add up to 32, so grey 128 gives 4096 and is light, while grey 127 gives
            // 4064 and is dark. Pure green gives 16 * 255 = 4080 and is dark too.
            const QRgb p = row[x];
            // Grey level on 11/32, 16/32, 5/32; 128 or more is light.
            *out++ = 11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p) > 4095 ? '\0' : char(0xFF);
        }
    }
    return {
        {QStringLiteral("type"), QStringLiteral("pixels")},
        {QStringLiteral("pixels"), QString::fromLatin1(pixels.toBase64())},
        {QStringLiteral("width"), width},
        {QStringLiteral("scale"), scale},
        {QStringLiteral("alignment"), alignmentName(m_alignment)},
    };
}

// --- Barcode ---

namespace {

Barcode::Type fromPrintingType(int type)
{
    // QR, number 9, is outside the range as well, so a linear barcode element cannot turn into a
    // QR code; those come through their own constructor.
    return type >= Barcode::EAN8 && type <= Barcode::ITF ? Barcode::Type(type) : Barcode::EAN8;
}

} // namespace

Barcode::Barcode(const Printing::Barcode &barcode)
    : m_data(barcode.data)
    , m_type(fromPrintingType(int(barcode.barcodeType)))
    , m_alignment(barcode.alignment)
    , m_height(barcode.height)
{
}

Barcode::Barcode(const Printing::QrCode &qrCode)
    : m_data(qrCode.data)
    , m_type(QR)
    , m_alignment(qrCode.alignment)
    , m_height(qrCode.height)
{
}

Barcode::Barcode(const QByteArray &data, const Type &type, int height, Qt::Alignment alignment)
    : m_data(data)
    , m_type(type)
    , m_alignment(alignment)
    , m_height(height)
{
}

Barcode &Barcode::printText()
{
    m_printText = true;
    return *this;
}

Barcode &Barcode::scale(int scale)
{
    m_scale = scale;
    return *this;
}

QString Barcode::typeName(Type type)
{
    // The order must follow the numbers of Type, because the type is used as the index: CODE128 is
    // 6 and finds the seventh name.
    static const char *const names[] = {"EAN8",   "EAN13",   "UPCA",    "UPCE", "CODE39",
                                        "CODE93", "CODE128", "CODABAR", "ITF",  "QR"};
    const int index = int(type);
    return index >= 0 && index < int(std::size(names)) ? QString::fromLatin1(names[index]) : QString();
}

} // namespace Kkt::JsonPrint

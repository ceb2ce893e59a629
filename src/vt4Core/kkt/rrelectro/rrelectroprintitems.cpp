#include "rrelectroprintitems.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>

namespace RRElectro {

namespace {

QMap<int, QString> alignmentNames()
{
    return {{int(Qt::AlignLeft), QStringLiteral("left")},
            {int(Qt::AlignRight), QStringLiteral("right")},
            {int(Qt::AlignCenter), QStringLiteral("center")}};
}

constexpr int lineWidth = 64;

} // namespace

TextLine::TextLine(bool doubleWidth, bool doubleHeight)
    : m_width(doubleWidth ? lineWidth / 2 : lineWidth), m_line(m_width, QLatin1Char(' ')),
      m_doubleWidth(doubleWidth), m_doubleHeight(doubleHeight)
{
}

TextLine &TextLine::insert(int position, const QString &text)
{
    for (int i = 0; i < text.size() && position + i < m_width; ++i) {
        if (position + i >= 0)
            m_line[position + i] = text[i];
    }
    return *this;
}

TextLine &TextLine::insert(const QString &text, Aligment aligment)
{
    const int length = int(text.size());
    int start = 0;
    if (aligment == Right)
        start = m_width - length;
    else if (aligment == Center)
        start = m_width / 2 - length / 2;
    return insert(start, text);
}

TextLine &TextLine::insert(int number, Aligment aligment)
{
    return insert(QString::number(number), aligment);
}

TextLine &TextLine::insert(double number, Aligment aligment)
{
    return insert(QString::number(number, 'g', 6), aligment);
}

TextLine &TextLine::font(int font)
{
    m_font = font;
    return *this;
}

TextLine &TextLine::fill(char c)
{
    m_line.fill(QChar(uchar(c)));
    return *this;
}

QJsonObject TextLine::toJSON() const
{
    return {{"type", "text"}, {"text", m_line}, {"wrap", "none"},
            {"doubleWidth", m_doubleWidth}, {"doubleHeight", m_doubleHeight}};
}

TextBlock::TextBlock(bool doubleWidth, bool doubleHeight)
    : m_doubleWidth(doubleWidth), m_doubleHeight(doubleHeight)
{
    fillNames();
}

TextBlock::TextBlock(const Printing::Text &text)
    : m_aligment(text.alignment), m_text(text.text), m_doubleWidth(text.doubleWidth), m_doubleHeight(text.doubleHeight)
{
    fillNames();
}

void TextBlock::fillNames()
{
    m_aligmentNames = alignmentNames();
    m_wrapNames = {{None, QStringLiteral("none")}, {Chars, QStringLiteral("chars")}, {Words, QStringLiteral("words")}};
}

TextBlock &TextBlock::insert(const QString &text)
{
    m_text.append(text);
    return *this;
}

TextBlock &TextBlock::insert(int position, const QString &text)
{
    m_text.insert(position, text);
    return *this;
}

TextBlock &TextBlock::insert(int number)
{
    return insert(QString::number(number));
}

TextBlock &TextBlock::insert(double number)
{
    return insert(QString::number(number, 'g', 6));
}

TextBlock &TextBlock::fill(char c, int count)
{
    if (count > 0)
        m_text.append(QString(count, QChar(uchar(c))));
    return *this;
}

TextBlock &TextBlock::aligment(Qt::Alignment aligment)
{
    m_aligment = aligment;
    return *this;
}

TextBlock &TextBlock::wrap(WrapMode wrap)
{
    m_wrap = wrap;
    return *this;
}

TextBlock &TextBlock::font(int font)
{
    m_font = font;
    return *this;
}

QJsonObject TextBlock::toJSON() const
{
    QJsonObject item{{"type", "text"},
                     {"text", m_text},
                     {"aligment", m_aligmentNames.value(int(m_aligment))},
                     {"wrap", m_wrapNames.value(m_wrap)},
                     {"doubleWidth", m_doubleWidth},
                     {"doubleHeight", m_doubleHeight}};
    if (m_font >= 1)
        item.insert(QStringLiteral("font"), m_font);
    return item;
}

ImageLine::ImageLine(const QImage &image, Qt::Alignment alignment)
    : m_image(image), m_alignment(alignment), m_alignmentNames(alignmentNames())
{
}

ImageLine::ImageLine(const QByteArray &encoded, Qt::Alignment alignment)
    : m_alignment(alignment), m_alignmentNames(alignmentNames())
{
    decode(encoded);
}

ImageLine::ImageLine(const Printing::Image &image)
    : m_alignment(image.alignment), m_alignmentNames(alignmentNames())
{
    decode(image.data);
}

void ImageLine::decode(const QByteArray &data)
{
    const qsizetype comma = data.indexOf(',');
    if (comma < 0)
        return; // a file path or garbage: never opened
    const QByteArray bytes = QByteArray::fromBase64(data.mid(comma + 1));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > maxPixels) {
        qWarning().noquote() << Q_FUNC_INFO << "image not printed, size" << size;
        return;
    }
    m_image = reader.read();
}

QJsonObject ImageLine::toJSON() const
{
    if (m_image.isNull())
        return TextLine(false, false).toJSON();
    QImage image = m_image.width() > m_widthLimit
                       ? m_image.scaledToWidth(m_widthLimit, Qt::SmoothTransformation)
                       : m_image;
    image = image.convertToFormat(QImage::Format_RGB32); // channels only; alpha is not read
    QByteArray dots;
    dots.reserve(qsizetype(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int level = 11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p);
            dots.append(level > 4095 ? '\x00' : '\xff');
        }
    }
    return {{"type", "pixels"},
            {"pixels", QString::fromLatin1(dots.toBase64())},
            {"width", image.width()},
            {"scale", 1},
            {"alignment", m_alignmentNames.value(int(m_alignment))}};
}

Barcode::Barcode(const Printing::Barcode &barcode)
    : m_data(barcode.data), m_type(EAN8), m_alignment(barcode.alignment), m_height(barcode.height)
{
    fillNames();
    m_type = m_typeMap.value(int(barcode.barcodeType), EAN8);
}

Barcode::Barcode(const Printing::QrCode &qrCode)
    : m_data(qrCode.data), m_type(QR), m_alignment(qrCode.alignment), m_height(qrCode.height)
{
    fillNames();
}

Barcode::Barcode(const QByteArray &data, const Type &type, int height, Qt::Alignment alignment)
    : m_data(data), m_type(type), m_alignment(alignment), m_height(height)
{
    fillNames();
}

void Barcode::fillNames()
{
    for (int i = EAN8; i <= ITF; ++i)
        m_typeMap.insert(i, Type(i));
    const char *names[] = {"EAN8", "EAN13", "UPCA", "UPCE", "CODE39", "CODE93", "CODE128", "CODABAR", "ITF", "QR"};
    for (int i = EAN8; i <= QR; ++i)
        m_typeNames.insert(i, QString::fromLatin1(names[i]));
    const QMap<int, QString> alignments = alignmentNames();
    for (auto it = alignments.cbegin(); it != alignments.cend(); ++it)
        m_alignmentNames.insert(it.key(), it.value());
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

QJsonObject Barcode::toJSON() const
{
    return {{"type", "barcode"},
            {"text", QString::fromUtf8(m_data)},
            {"barcodeType", m_typeNames.value(m_type, QStringLiteral("EAN8"))},
            {"height", m_height},
            {"alignment", m_alignmentNames.value(int(m_alignment))},
            {"scale", m_scale},
            {"printText", m_printText}};
}

} // namespace RRElectro

/*
 * Turns text, picture and barcode items into the JSON objects of a print request. The shared base
 * classes hold the data, and the toJSON methods here choose the key names and defaults for this
 * register.
 */
#include "rrelectroprintitems.h"

namespace RRElectro {

using Kkt::JsonPrint::alignmentName;

namespace {

constexpr int widthLimit = 512;

} // namespace

QJsonObject TextBlock::toJSON() const
{
    QJsonObject item{{"type", "text"},
                     {"text", m_text},
                     {"aligment", alignmentName(m_alignment)},
                     {"wrap", wrapName(m_wrap)},
                     {"doubleWidth", m_doubleWidth},
                     {"doubleHeight", m_doubleHeight}};
    if (m_font >= 1)
        item.insert(QStringLiteral("font"), m_font);
    return item;
}

void TextBlock::insertAt(int position, const QString &text)
{
    m_text.insert(position, text);
}

ImageLine::ImageLine(const QImage &image, Qt::Alignment alignment)
    : Kkt::JsonPrint::ImageLine(image, widthLimit, alignment)
{
}

// The pixel limit, 4096 * 4096 = 16777216, is handed to the decoder, apart from the width limit
// that the base class receives.
ImageLine::ImageLine(const QByteArray &encoded, Qt::Alignment alignment)
    : Kkt::JsonPrint::ImageLine(fromDataUrl(encoded, maxPixels), widthLimit, alignment)
{
}

ImageLine::ImageLine(const Printing::Image &image)
    : Kkt::JsonPrint::ImageLine(fromDataUrl(image.data, maxPixels), widthLimit, image.alignment)
{
}

QJsonObject ImageLine::toJSON() const
{
    return pixelsItem(1);
}

// A type outside EAN8 to QR is sent as "EAN8", so the range test depends on the order of the enum.
// The key is "alignment" here, unlike in text blocks.
QJsonObject Barcode::toJSON() const
{
    return {{"type", "barcode"},
            {"text", QString::fromUtf8(m_data)},
            {"barcodeType", m_type >= EAN8 && m_type <= QR ? typeName(m_type) : QStringLiteral("EAN8")},
            {"height", m_height},
            {"alignment", alignmentName(m_alignment)},
            {"scale", m_scale.value_or(1)},
            {"printText", m_printText}};
}

} // namespace RRElectro

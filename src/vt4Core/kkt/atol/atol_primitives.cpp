/*
 * Turns text, pictures and barcodes into the JSON items of a print task. The data sits in the
 * Kkt::JsonPrint bases; the classes here add the key names and defaults, and ImageLine also makes
 * a QImage of whatever form its input has.
 */
#include "atol_primitives.h"

namespace Atol {

using Kkt::JsonPrint::alignmentName;

QJsonObject TextBlock::toJSON() const
{
    return {
        {QStringLiteral("type"), QStringLiteral("text")},
        {QStringLiteral("text"), m_text},
        {QStringLiteral("font"), m_font},
        {QStringLiteral("wrap"), wrapName(m_wrap)},
        {QStringLiteral("alignment"), alignmentName(m_alignment)},
        {QStringLiteral("doubleWidth"), m_doubleWidth},
        {QStringLiteral("doubleHeight"), m_doubleHeight},
    };
}

ImageLine::ImageLine(const QImage &image, int maxWidth, Qt::Alignment alignment)
    : Kkt::JsonPrint::ImageLine(image, maxWidth, alignment)
{
}

ImageLine::ImageLine(const QByteArray &dataUrl, int maxWidth, Qt::Alignment alignment)
    : Kkt::JsonPrint::ImageLine(fromDataUrl(dataUrl), maxWidth, alignment)
{
}

// The base starts with a null picture, which stays when the data is empty. "logo.png" is loaded as
// a file, "data:image/png;base64,..." is decoded.
ImageLine::ImageLine(const Printing::Image &image)
    : Kkt::JsonPrint::ImageLine(QImage(), image.width, image.alignment)
{
    // A data URL replaces whatever a file of that name would give, so it is not looked up.
    if (image.data.contains(','))
        m_image = fromDataUrl(image.data);
    else if (!image.data.isEmpty())
        m_image = QImage(QString::fromUtf8(image.data));
}

QJsonObject ImageLine::toJSON() const
{
    return pixelsItem(100);
}

QJsonObject Barcode::toJSON() const
{
    // A QR code ignores a scale that was set: 6 goes out as 10, while another type sends 6.
    return {
        {QStringLiteral("type"), QStringLiteral("barcode")},
        {QStringLiteral("barcode"), QString::fromUtf8(m_data)},
        {QStringLiteral("barcodeType"), typeName(m_type)},
        {QStringLiteral("height"), m_height},
        {QStringLiteral("alignment"), alignmentName(m_alignment)},
        {QStringLiteral("scale"), m_type == QR ? 10 : m_scale.value_or(2)},
        {QStringLiteral("printText"), m_printText},
    };
}

} // namespace Atol

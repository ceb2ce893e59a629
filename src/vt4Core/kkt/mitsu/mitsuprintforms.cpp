/*
 * Turns print primitives into the XML commands that put them on paper. Each builder object is
 * filled from a primitive or through chained setters that return the object itself, and
 * toByteArray() then writes it as one ADD element in UTF-8. Nothing is sent from here: the caller
 * queues the bytes. Text that comes from a document is made printable first and escaped
 * afterwards, so the entities written by xmlEscape() stay as they are.
 */
#include "mitsuprintforms.h"

#include "kktPrintingShared/printabletext.h"

#include <algorithm>

namespace Mitsu {

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again: a<b becomes a&lt;b. Text that is already escaped gets a second layer, so callers pass raw
// text.
QString xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QByteArray TextLine::toByteArray() const
{
    return QStringLiteral("<ADD LINE='%1'/>").arg(int(lineType)).toUtf8();
}

// The content is kept raw here; conversion and escaping wait until toByteArray().
TextBlock::TextBlock(const Printing::Text &text)
    : alignmentFlags(text.alignment)
    , widthFactor(text.doubleWidth ? 2 : 1)
    , heightFactor(text.doubleHeight ? 2 : 1)
    , content(text.text)
    , doubleWidth(text.doubleWidth)
    , doubleHeight(text.doubleHeight)
{
}

TextBlock::TextBlock(bool doubleWidth, bool doubleHeight)
    : widthFactor(doubleWidth ? 2 : 1)
    , heightFactor(doubleHeight ? 2 : 1)
    , doubleWidth(doubleWidth)
    , doubleHeight(doubleHeight)
{
}

TextBlock &TextBlock::underline(int mode)
{
    // The mode becomes a single digit of the form, so it is held to 0..2.
    underlineMode = std::clamp(mode, 0, 2);
    return *this;
}

TextBlock &TextBlock::insert(int position, const QString &text)
{
    // A position outside the text, including one equal to its length, appends.
    if (position < 0 || position >= content.size())
        content += text;
    else
        content.insert(position, text);
    return *this;
}

// Six digits in fixed places: inversion, width, height, font, underline, alignment. Double-width
// centred text with the other defaults gives 021101.
QString TextBlock::buildForm() const
{
    QString form = QStringLiteral("000000");
    form[0] = inverted ? QLatin1Char('1') : QLatin1Char('0');
    // The factor counts only while its flag is set, and the range 2..8 keeps it to one digit.
    form[1] = QChar(u'0' + (doubleWidth ? std::clamp(widthFactor, 2, 8) : 1));
    form[2] = QChar(u'0' + (doubleHeight ? std::clamp(heightFactor, 2, 8) : 1));
    form[3] = QString::number(fontNumber).at(0);
    form[4] = QString::number(underlineMode).at(0);
    // Any other combination of flags keeps the 0 set above, which stands for left.
    if (alignmentFlags == Qt::AlignCenter)
        form[5] = QLatin1Char('1');
    else if (alignmentFlags == Qt::AlignRight)
        form[5] = QLatin1Char('2');
    return form;
}

QByteArray TextBlock::toByteArray() const
{
    QString command = QStringLiteral("<ADD FORM='%1'><TEXT>%2</TEXT></ADD>")
                          .arg(buildForm(), xmlEscape(KktPrintingShared::printableText(content)));
    // The register's code page has no rouble sign.
    command.replace(QChar(0x20BD), QChar(0x0440));
    return command.toUtf8();
}

Barcode::Barcode(const Printing::Barcode &barcode)
    : data(barcode.data)
    , typeCode(mapType(barcode.barcodeType))
{
    // A zero or negative height keeps the default of 60.
    if (barcode.height > 0)
        height = std::min(barcode.height, 255);
}

int Barcode::mapType(Printing::Barcode::Type type)
{
    switch (type) {
    case Printing::Barcode::EAN8: return 3;
    case Printing::Barcode::EAN13: return 2;
    case Printing::Barcode::UPCA: return 0;
    case Printing::Barcode::UPCE: return 1;
    case Printing::Barcode::CODE39: return 4;
    case Printing::Barcode::CODE93: return 7;
    case Printing::Barcode::CODE128: return 8;
    case Printing::Barcode::CODABAR: return 6;
    case Printing::Barcode::ITF: return 5;
    }
    // Reached for a value outside the enumeration, which is then treated as CODE128.
    return 8;
}

Barcode &Barcode::barWidth(int value)
{
    width = std::clamp(value, 1, 6);
    return *this;
}

Barcode &Barcode::barHeight(int value)
{
    height = std::clamp(value, 1, 255);
    return *this;
}

QByteArray Barcode::toByteArray() const
{
    // The data is substituted last, so a percent sign followed by a digit in it is not taken for a
    // placeholder.
    return QStringLiteral("<ADD BAR='%1' X='%2' Y='%3'><VAL>%4</VAL></ADD>")
        .arg(typeCode)
        .arg(width)
        .arg(height)
        .arg(xmlEscape(QString::fromUtf8(data)))
        .toUtf8();
}

QrCode::QrCode(const Printing::QrCode &qrCode)
    : data(qrCode.data)
    , alignCode(qrCode.alignment == Qt::AlignLeft ? 0 : qrCode.alignment == Qt::AlignRight ? 2 : 1)
{
}

QrCode &QrCode::dotSize(int value)
{
    moduleSize = std::clamp(value, 1, 16);
    return *this;
}

QByteArray QrCode::toByteArray() const
{
    // BAR 9 marks a QR code, and the size attributes change meaning with it: X carries the error
    // correction level and Y the module size.
    QString command = QStringLiteral("<ADD BAR='9' X='%1' Y='%2' ALIGN='%3'><VAL>%4</VAL>")
                          .arg(int(correction))
                          .arg(moduleSize)
                          .arg(alignCode)
                          .arg(xmlEscape(QString::fromUtf8(data)));
    if (!caption.isEmpty())
        command += QStringLiteral("<TEXT>%1</TEXT>").arg(xmlEscape(KktPrintingShared::printableText(caption)));
    command += QLatin1String("</ADD>");
    return command.toUtf8();
}

} // namespace Mitsu

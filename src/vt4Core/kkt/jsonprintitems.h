#pragma once

#include "printing/primitive.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <Qt>

#include <optional>

// Print items of the registers whose drivers take a non-fiscal document as a JSON list of
// text, picture and barcode items. The layout is shared; each driver gives the JSON shape
// of its items. Each item is built for one document element, turned into one JSON object
// by toJSON() and dropped; setters return the object so calls chain. Alignment names exist
// only for exactly Qt::AlignLeft, Qt::AlignRight and Qt::AlignCenter; any other flags go
// out as "".
namespace Kkt::JsonPrint {

QString alignmentName(Qt::Alignment alignment);

// A fixed line of 64 characters (32 in double width). Text overwrites; the line never
// changes length and nothing is written outside it.
class TextLine
{
public:
    enum Aligment : int {
        Left = 0,
        Right = 1,
        Center = 2,
    };

    TextLine(bool doubleWidth = false, bool doubleHeight = false);

    TextLine &insert(int position, const QString &text);
    TextLine &insert(const QString &text, Aligment alignment);
    // Six significant digits, exponent form for very small or large values ("1.23457e+06").
    TextLine &insert(double value, Aligment alignment);
    TextLine &insert(int value, Aligment alignment);
    // Kept for callers; the item carries no font.
    TextLine &font(int font);
    // Every position becomes the Latin-1 character of the byte.
    TextLine &fill(char c);

    QJsonObject toJSON() const;

private:
    int m_width;
    QString m_line;
    int m_font = 0;
    bool m_doubleWidth;
    bool m_doubleHeight;
};

// Free text that the register wraps and aligns itself.
class TextBlock
{
public:
    enum WrapMode : int {
        None = 0,
        Chars = 1,
        Words = 2,
    };

    TextBlock(bool doubleWidth = false, bool doubleHeight = false);
    explicit TextBlock(const Printing::Text &text);
    virtual ~TextBlock() = default;

    TextBlock &insert(const QString &text);
    TextBlock &insert(int position, const QString &text);
    TextBlock &insert(int value);
    TextBlock &insert(double value);
    TextBlock &aligment(Qt::Alignment alignment);
    TextBlock &wrap(WrapMode mode);
    TextBlock &font(int font);
    TextBlock &fill(char c, int count);

    virtual QJsonObject toJSON() const = 0;

protected:
    // insert(position, text): by default at a position clamped to the text.
    virtual void insertAt(int position, const QString &text);
    static QString wrapName(WrapMode mode);

    Qt::Alignment m_alignment = Qt::AlignLeft;
    WrapMode m_wrap = None;
    int m_font = 0;
    QString m_text;
    bool m_doubleWidth = false;
    bool m_doubleHeight = false;
};

// A raster picture, one byte a dot (0x00 light, 0xFF dark), scaled down to the maximum
// width. A picture that could not be loaded prints as a blank line.
class ImageLine
{
public:
    bool isNull() const { return m_image.isNull() || m_maxWidth <= 0; }

protected:
    ImageLine(const QImage &image, int maxWidth, Qt::Alignment alignment);

    // The picture of a data URL (the Base64 text after its first comma). Null without a
    // comma, for no picture, and, with a limit, for a picture of unknown size or more
    // than maxPixels pixels (it is not decoded).
    static QImage fromDataUrl(const QByteArray &dataUrl, std::optional<qint64> maxPixels = std::nullopt);
    // The "pixels" item of the picture, or a blank line when there is none.
    QJsonObject pixelsItem(int scale) const;

    QImage m_image;
    Qt::Alignment m_alignment;
    int m_maxWidth;
};

// A linear barcode or a QR code; the register draws it.
class Barcode
{
public:
    enum Type : int {
        EAN8 = 0,
        EAN13 = 1,
        UPCA = 2,
        UPCE = 3,
        CODE39 = 4,
        CODE93 = 5,
        CODE128 = 6,
        CODABAR = 7,
        ITF = 8,
        QR = 9,
    };

    // The printing library's types share the numbers 0 to 8; anything else is EAN8.
    explicit Barcode(const Printing::Barcode &barcode);
    explicit Barcode(const Printing::QrCode &qrCode);
    Barcode(const QByteArray &data, const Type &type, int height, Qt::Alignment alignment);
    virtual ~Barcode() = default;

    Barcode &printText();
    Barcode &scale(int scale);

    virtual QJsonObject toJSON() const = 0;

protected:
    // "EAN8" to "QR"; "" for a number out of the list.
    static QString typeName(Type type);

    QByteArray m_data;
    Type m_type;
    Qt::Alignment m_alignment;
    int m_height;
    std::optional<int> m_scale; // the driver's default when unset
    bool m_printText = false;
};

// The items of document elements in order; elements of an unknown kind are skipped. A line
// is a rule of '_'; a table gives each row's left text (indented two spaces a level) and
// right text as word-wrapped blocks, then its children. The driver gives its own classes of
// text blocks, pictures and barcodes.
template <class Text, class Image, class Code>
class ItemList
{
public:
    static QJsonArray build(const QList<Printing::Primitive *> &elements)
    {
        QJsonArray out;
        for (const Printing::Primitive *element : elements) {
            if (!element)
                continue;
            switch (element->type) {
            case Printing::PrimitiveType::Text:
                out.append(Text(static_cast<const Printing::Text &>(*element))
                               .wrap(TextBlock::Words)
                               .toJSON());
                break;
            case Printing::PrimitiveType::Line:
                out.append(TextLine(false, false).fill('_').toJSON());
                break;
            case Printing::PrimitiveType::Table:
                for (const Printing::Table::Item &row : static_cast<const Printing::Table &>(*element).items)
                    appendTableRow(out, row, 0);
                break;
            case Printing::PrimitiveType::Image:
                out.append(Image(static_cast<const Printing::Image &>(*element)).toJSON());
                break;
            case Printing::PrimitiveType::Barcode:
                out.append(Code(static_cast<const Printing::Barcode &>(*element)).toJSON());
                break;
            case Printing::PrimitiveType::QrCode:
                out.append(Code(static_cast<const Printing::QrCode &>(*element)).toJSON());
                break;
            }
        }
        return out;
    }

    static void appendTableRow(QJsonArray &out, const Printing::Table::Item &row, int depth)
    {
        if (!row.left.isEmpty())
            out.append(side(row, QString(2 * depth, QChar(u' ')) + row.left, Qt::AlignLeft));
        if (!row.right.isEmpty())
            out.append(side(row, row.right, Qt::AlignRight));
        for (const Printing::Table::Item &child : row.children)
            appendTableRow(out, child, depth + 1);
    }

private:
    static QJsonObject side(const Printing::Table::Item &row, const QString &text, Qt::Alignment alignment)
    {
        return Text(row.doubleWidth, row.doubleHeight)
            .insert(text)
            .aligment(alignment)
            .wrap(TextBlock::Words)
            .toJSON();
    }
};

} // namespace Kkt::JsonPrint

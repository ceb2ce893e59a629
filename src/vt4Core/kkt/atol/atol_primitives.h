#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <Qt>

namespace Printing {
class Text;
class Image;
class Barcode;
class QrCode;
} // namespace Printing

// Items of an ATOL register's "nonFiscal" print task. Each is built for one document element,
// turned into one JSON item by toJSON() and dropped; setters return the object so calls chain.
// Alignment names exist only for exactly Qt::AlignLeft, Qt::AlignRight and Qt::AlignCenter;
// any other flags go out as "".
namespace Atol {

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

    TextLine(bool doubleWidth, bool doubleHeight);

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

// Free text that the register wraps itself.
class TextBlock
{
public:
    enum WrapMode : int {
        None = 0,
        Chars = 1,
        Words = 2,
    };

    TextBlock(bool doubleWidth, bool doubleHeight);
    explicit TextBlock(const Printing::Text &text);

    TextBlock &insert(const QString &text);
    // Inserts at a character position of the text, clamped to the text.
    TextBlock &insert(int position, const QString &text);
    TextBlock &insert(int value);
    TextBlock &insert(double value);
    TextBlock &aligment(Qt::Alignment alignment);
    TextBlock &wrap(WrapMode mode);
    TextBlock &font(int font);
    TextBlock &fill(char c, int count);

    QJsonObject toJSON() const;

private:
    Qt::Alignment m_alignment = Qt::AlignLeft;
    WrapMode m_wrap = None;
    int m_font = 0;
    QString m_text;
    bool m_doubleWidth = false;
    bool m_doubleHeight = false;
};

// A raster picture, one byte a pixel (0x00 light, 0xFF dark), scaled down to the maximum
// width. A picture that could not be loaded prints as a blank line.
class ImageLine
{
public:
    ImageLine(const QImage &image, int maxWidth, Qt::Alignment alignment);
    // A data URL: the Base64 text after the first comma.
    ImageLine(const QByteArray &dataUrl, int maxWidth, Qt::Alignment alignment);
    // The element's data is an image file name, or a data URL when it holds a comma.
    explicit ImageLine(const Printing::Image &image);

    bool isNull() const { return m_image.isNull() || m_maxWidth <= 0; }
    QJsonObject toJSON() const;

private:
    static QImage fromDataUrl(const QByteArray &dataUrl);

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

    explicit Barcode(const Printing::Barcode &barcode);
    explicit Barcode(const Printing::QrCode &qrCode);
    Barcode(const QByteArray &data, const Type &type, int height, Qt::Alignment alignment);

    Barcode &printText();
    // A QR code always goes out with scale 10.
    Barcode &scale(int scale);

    QJsonObject toJSON() const;

private:
    QByteArray m_data;
    Type m_type;
    Qt::Alignment m_alignment;
    int m_height;
    int m_scale = 2;
    bool m_printText = false;
};

} // namespace Atol

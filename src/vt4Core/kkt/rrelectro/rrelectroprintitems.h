#pragma once

#include "printing/primitive.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace RRElectro {

// One line of fixed width composed here: 64 characters, 32 in double width.
class TextLine
{
public:
    enum Aligment : int { Left = 0, Right = 1, Center = 2 };

    TextLine(bool doubleWidth = false, bool doubleHeight = false);

    TextLine &insert(int position, const QString &text);
    TextLine &insert(const QString &text, Aligment aligment);
    TextLine &insert(int number, Aligment aligment);
    TextLine &insert(double number, Aligment aligment);
    TextLine &font(int font);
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
    enum WrapMode : int { None = 0, Chars = 1, Words = 2 };

    TextBlock(bool doubleWidth = false, bool doubleHeight = false);
    explicit TextBlock(const Printing::Text &text);

    TextBlock &insert(const QString &text);
    TextBlock &insert(int position, const QString &text);
    TextBlock &insert(int number);
    TextBlock &insert(double number);
    TextBlock &fill(char c, int count);
    TextBlock &aligment(Qt::Alignment aligment);
    TextBlock &wrap(WrapMode wrap);
    TextBlock &font(int font);
    QJsonObject toJSON() const;

private:
    void fillNames();

    Qt::Alignment m_aligment = Qt::AlignLeft;
    WrapMode m_wrap = None;
    int m_font = 0;
    QString m_text;
    bool m_doubleWidth = false;
    bool m_doubleHeight = false;
    QMap<int, QString> m_aligmentNames;
    QMap<int, QString> m_wrapNames;
};

// A monochrome raster at most 512 dots wide. Only data URLs are decoded: a path is never
// opened, since document data may come from elsewhere.
class ImageLine
{
public:
    // Decoded pictures beyond this many pixels are not printed.
    static constexpr qint64 maxPixels = 4096LL * 4096LL;

    ImageLine(const QImage &image, Qt::Alignment alignment);
    ImageLine(const QByteArray &encoded, Qt::Alignment alignment);
    explicit ImageLine(const Printing::Image &image);
    QJsonObject toJSON() const;

    bool isNull() const { return m_image.isNull(); }

private:
    void decode(const QByteArray &data);

    QImage m_image;
    Qt::Alignment m_alignment;
    QMap<int, QString> m_alignmentNames;
    int m_widthLimit = 512;
};

class Barcode
{
public:
    enum Type : int { EAN8 = 0, EAN13, UPCA, UPCE, CODE39, CODE93, CODE128, CODABAR, ITF, QR };

    explicit Barcode(const Printing::Barcode &barcode);
    explicit Barcode(const Printing::QrCode &qrCode);
    Barcode(const QByteArray &data, const Type &type, int height, Qt::Alignment alignment);

    Barcode &printText();
    Barcode &scale(int scale);
    QJsonObject toJSON() const;

private:
    void fillNames();

    QHash<int, Type> m_typeMap;
    QByteArray m_data;
    Type m_type;
    Qt::Alignment m_alignment;
    int m_height;
    int m_scale = 1;
    bool m_printText = false;
    QHash<int, QString> m_typeNames;
    QHash<int, QString> m_alignmentNames;
};

} // namespace RRElectro

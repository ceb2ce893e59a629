/*
 * Declares small builder types, each holding the settings of one print command and writing it with
 * toByteArray(). The setters return the object, so a command can be built in a single expression
 * from a primitive. The fields are public and can be set directly, in which case the clamping done
 * by some setters does not apply.
 */
#pragma once

#include "printing/primitive.h"

#include <QByteArray>
#include <QString>
#include <Qt>

namespace Mitsu {

// The five XML entities, so a value never closes its element or attribute.
QString xmlEscape(const QString &text);

// A rule across the paper.
class TextLine
{
public:
    // The numbers go into the LINE attribute as they are, so they must not be reordered.
    enum LineType : int { Thin = 0, Plain = 1, Double = 2, Document = 3 };

    explicit TextLine(LineType lineType = Thin) : lineType(lineType) {}
    explicit TextLine(const Printing::Text &) : lineType(Plain) {}

    QByteArray toByteArray() const;

    LineType lineType;
};

// A text in one print form (font, size, alignment).
class TextBlock
{
public:
    enum WrapMode : int { NoWrap = 0, WrapChars = 1, WrapWords = 2 };

    explicit TextBlock(const Printing::Text &text);
    // Starts with empty content, to be filled through insert() and fill().
    TextBlock(bool doubleWidth, bool doubleHeight);

    TextBlock &alignment(Qt::Alignment flags) { alignmentFlags = flags; return *this; }
    TextBlock &wrap(WrapMode mode) { wrapMode = mode; return *this; }
    TextBlock &font(int number) { fontNumber = number; return *this; }
    TextBlock &underline(int mode);
    TextBlock &inversion(bool on) { inverted = on; return *this; }
    TextBlock &insert(const QString &text) { content += text; return *this; }
    TextBlock &insert(int position, const QString &text);
    TextBlock &insert(int number) { content += QString::number(number); return *this; }
    // Written with two decimals, so 2.5 becomes 2.50.
    TextBlock &insert(double number) { content += QString::number(number, 'f', 2); return *this; }
    TextBlock &fill(char c, int count) { content += QString(count, QLatin1Char(c)); return *this; }

    QString buildForm() const;
    QByteArray toByteArray() const;

    Qt::Alignment alignmentFlags = Qt::AlignLeft;
    WrapMode wrapMode = NoWrap;
    int fontNumber = 1;
    int underlineMode = 0;
    bool inverted = false;
    // Read by buildForm() only while the matching double flag is set.
    int widthFactor = 1;
    int heightFactor = 1;
    QString content;
    bool doubleWidth = false;
    bool doubleHeight = false;
};

// A one-dimensional barcode, with its type held as the register's number instead of the
// primitive's enumeration.
class Barcode
{
public:
    explicit Barcode(const Printing::Barcode &barcode);

    static int mapType(Printing::Barcode::Type type);
    Barcode &barWidth(int value);
    Barcode &barHeight(int value);
    QByteArray toByteArray() const;

    QByteArray data;
    // The code mapType() gives for CODE128.
    int typeCode = 8;
    int width = 2;
    int height = 60;
};

// A QR code with an optional caption, sent in the same element as the code.
class QrCode
{
public:
    // The values are written to the command as numbers.
    enum ErrorCorrection : int { L = 0, M = 1, Q = 2, H = 3 };

    explicit QrCode(const Printing::QrCode &qrCode);

    QrCode &errorCorrection(ErrorCorrection value) { correction = value; return *this; }
    QrCode &dotSize(int value);
    QrCode &text(const QString &value) { caption = value; return *this; }
    QByteArray toByteArray() const;

    QByteArray data;
    QString caption;
    ErrorCorrection correction = Q;
    int moduleSize = 13;
    // 0 is left, 1 centre and 2 right; an alignment other than left or right becomes centre.
    int alignCode = 1;
};

} // namespace Mitsu

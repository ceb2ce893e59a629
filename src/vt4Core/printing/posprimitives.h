#pragma once

#include "printing/primitive.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

namespace Printing {

// What a receipt printer prints in its text form, as AbstractPrintableDocument::asPos lays
// a document out; the ESC/POS printer turns each into commands by its tag.
class PosPrimitive
{
public:
    enum Tag : int {
        TextTag = 1,
        LineTag = 2,
        PictureTag = 5,
        CommandTag = 6,
    };

    explicit PosPrimitive(int type)
        : type(type)
    {
    }
    virtual ~PosPrimitive();

    int type;
};

// One line of text in the printer's 12-dot font (24 dots when double width).
class PosText : public PosPrimitive
{
public:
    enum class TextAlign : int { Left = 0, Center = 1, Right = 2 };
    enum class FontSizeType : int { Normal = 0, DoubleWidth = 1, DoubleHeight = 2, DoubleWidthHeight = 3 };
    // The printer prints Emphasized double-strike and everything else plain.
    enum class FontStyle : int { Normal = 0, Emphasized = 1 };
    enum FontWeight : int { NormalWeight = 0 };

    PosText(QString text, TextAlign align, FontSizeType size, FontStyle style);
    // Right for Qt::AlignRight, centre for exactly Qt::AlignCenter, else left.
    explicit PosText(const Text &text);

    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    int fontSize() const { return m_fontSize; }
    void setFontSize(int size) { m_fontSize = size; }
    TextAlign textAlign() const { return m_textAlign; }
    void setTextAlign(TextAlign align) { m_textAlign = align; }
    FontSizeType fontType() const { return m_fontType; }
    void setFontType(FontSizeType type) { m_fontType = type; }
    FontStyle style() const { return m_style; }
    void setStyle(FontStyle style) { m_style = style; }
    // fontSize, fontBright and fontWeight travel for other consumers; the printer ignores them.
    int fontBright() const { return m_fontBright; }
    void setFontBright(int bright) { m_fontBright = bright; }
    FontWeight fontWeight() const { return m_fontWeight; }
    void setFontWeight(FontWeight weight) { m_fontWeight = weight; }

private:
    QString m_text;
    int m_fontSize = 1;
    TextAlign m_textAlign = TextAlign::Left;
    FontSizeType m_fontType = FontSizeType::Normal;
    FontStyle m_style = FontStyle::Normal;
    int m_fontBright = 1;
    FontWeight m_fontWeight = NormalWeight;
};

// A separator across the whole paper width.
class PosLine : public PosPrimitive
{
public:
    PosLine()
        : PosPrimitive(LineTag)
    {
    }
};

// A picture printed at its own pixel size, placed by align on a canvas as wide as the paper.
class PosPicture : public PosPrimitive
{
public:
    enum class Align : int { Left = 0, Center = 1, Right = 2 };
    enum SourceKind : int { FromData = 1, FromNumber = 2 };

    // Decodes what follows the first "base64," of data (the marker must not open the data);
    // image is never null as a pointer, and holds a null image when nothing decodes.
    PosPicture(const QByteArray &data, Align align);
    // Right for Qt::AlignRight, centre for exactly Qt::AlignCenter, else left. The image's
    // asked-for width and height are not applied.
    explicit PosPicture(const Image &image);
    // A picture drawn in memory (a rendered code): kept as it is, with no source text.
    PosPicture(const QImage &image, Align align);
    // A picture stored in the printer; keeps no image and no printer here prints it.
    PosPicture(unsigned int number, Align align);

    QString source;
    QSharedPointer<QImage> image;
    Align align = Align::Left;
    unsigned int number = 0;
    int sourceKind = FromData;

    // The image of a data URI as described above.
    static QImage decodeDataUri(const QByteArray &data);
};

// A printer command. asPos never makes one; other producers may.
class PosCommand : public PosPrimitive
{
public:
    enum Command : int {
        Cut = 1,
        CutPaper = 2,
        OpenCashDrawer = 3,
        PrintLine = 4,
        SetCodePage = 5, // the parameter "codePageByte" is the character table number
    };

    explicit PosCommand(Command command, QMap<QString, QVariant> params = {});

    QMap<QString, QVariant> getParam() const { return m_params; }
    void setParam(const QMap<QString, QVariant> &params) { m_params = params; }

    Command command;

private:
    QMap<QString, QVariant> m_params;
};

} // namespace Printing

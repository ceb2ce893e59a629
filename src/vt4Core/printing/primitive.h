#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <Qt>

namespace Printing {

// The kinds of document element. The values travel to the register drivers and never change;
// a tag outside this list is no element, and every renderer skips it.
enum class PrimitiveType : int {
    Text = 0,
    Line = 1, // a bare Primitive: a separator across the full width
    Table = 2,
    Image = 3,
    Barcode = 4,
    QrCode = 5,
};

// One device-independent element of a printed document, created with new; the document
// that lists it owns it. Read-only once the document's init() has finished.
class Primitive
{
public:
    explicit Primitive(PrimitiveType type)
        : type(type)
    {
    }
    virtual ~Primitive();

    Primitive(const Primitive &) = delete;
    Primitive &operator=(const Primitive &) = delete;

    const PrimitiveType type;
};

// Alignments: documents write Qt::AlignLeft, Qt::AlignRight or Qt::AlignCenter. A text or an
// image is centred only for exactly Qt::AlignCenter (0x84); Qt::AlignHCenter alone is left.

// A text, possibly of several lines. doubleWidth and doubleHeight select the receipt
// printer's large characters (bold and 200 % in the image rendering).
class Text : public Primitive
{
public:
    explicit Text(QString text = QString(), Qt::Alignment alignment = Qt::AlignLeft, bool doubleWidth = false,
                  bool doubleHeight = false);

    QString text;
    Qt::Alignment alignment;
    bool doubleWidth;
    bool doubleHeight;
};

// Rows of a left and a right text, nested to any depth.
class Table : public Primitive
{
public:
    enum Layout : int {
        Cascade = 0, // the left text on one line, the right text right-aligned on the next
        Inline = 1,  // both on one line, the right text pushed to the right edge
    };

    struct Item {
        Item() = default;
        Item(const QString &left, const QString &right, bool doubleWidth = false, bool doubleHeight = false);

        QString left;
        QString right;
        QList<Item> children; // printed indented under this row
        bool doubleWidth = false;
        bool doubleHeight = false;
    };

    explicit Table(Layout layout = Cascade, QList<Item> items = {});

    Layout layout;
    QList<Item> items;
};

// A picture as a data URI: anything up to and including the first "base64," (as
// imageToBase64Png writes it), then the base64 text of an image file QImage can load. Data
// without that marker is no picture. width and height (pixels) are the size asked for.
class Image : public Primitive
{
public:
    explicit Image(QByteArray data = QByteArray(), int width = 0, int height = 0,
                   Qt::Alignment alignment = Qt::AlignLeft);

    QByteArray data;
    int width;
    int height;
    Qt::Alignment alignment;
};

// A barcode of the payload data (UTF-8 text), drawn by the registered barcode renderer;
// width or height 0 or less leaves the renderer's own size.
class Barcode : public Primitive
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
    };

    explicit Barcode(QByteArray data = QByteArray(), Type barcodeType = CODE128, int width = 0, int height = 0,
                     Qt::Alignment alignment = Qt::AlignCenter);

    QByteArray data;
    Type barcodeType;
    int width;
    int height;
    Qt::Alignment alignment;
};

// A QR code of the payload data (UTF-8 text), drawn by the registered barcode renderer.
class QrCode : public Primitive
{
public:
    explicit QrCode(QByteArray data = QByteArray(), int width = 0, int height = 0,
                    Qt::Alignment alignment = Qt::AlignCenter);

    QByteArray data;
    int width;
    int height;
    Qt::Alignment alignment;
};

} // namespace Printing

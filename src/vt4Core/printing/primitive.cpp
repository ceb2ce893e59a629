/*
 * Builds the document elements and the receipt printer's primitives, and holds the barcode
 * renderer shared by the process. Each constructor fixes the type tag by which renderers tell
 * elements apart, so the tag and the class must agree. Text and Image elements pass into PosText
 * and PosPicture, which translate alignment and size and decode the picture at once. The renderer
 * sits behind a mutex, and callers on other threads take a counted reference through shared().
 */
#include "primitive.h"

#include "barcoderenderer.h"
#include "posprimitives.h"

#include <QBuffer>

#include <QMutex>

#include <atomic>
#include <memory>
#include <utility>

namespace Printing {

// Out of line so that the classes' type information lives in this library.
Primitive::~Primitive() = default;

// Inside the initialisers the repeated names mean the parameters; the text is taken by value and
// moved, so a temporary is not copied.
Text::Text(QString text, Qt::Alignment alignment, bool doubleWidth, bool doubleHeight)
    : Primitive(PrimitiveType::Text)
    , text(std::move(text))
    , alignment(alignment)
    , doubleWidth(doubleWidth)
    , doubleHeight(doubleHeight)
{
}

Table::Item::Item(const QString &left, const QString &right, bool doubleWidth, bool doubleHeight)
    : left(left)
    , right(right)
    , doubleWidth(doubleWidth)
    , doubleHeight(doubleHeight)
{
}

// The items bring their nested children along in the move.
Table::Table(Layout layout, QList<Item> items)
    : Primitive(PrimitiveType::Table)
    , layout(layout)
    , items(std::move(items))
{
}

// The data is not checked here; a bad picture shows only when it is decoded, as a null image.
Image::Image(QByteArray data, int width, int height, Qt::Alignment alignment)
    : Primitive(PrimitiveType::Image)
    , data(std::move(data))
    , width(width)
    , height(height)
    , alignment(alignment)
{
}

Barcode::Barcode(QByteArray data, Type barcodeType, int width, int height, Qt::Alignment alignment)
    : Primitive(PrimitiveType::Barcode)
    , data(std::move(data))
    , barcodeType(barcodeType)
    , width(width)
    , height(height)
    , alignment(alignment)
{
}

QrCode::QrCode(QByteArray data, int width, int height, Qt::Alignment alignment)
    : Primitive(PrimitiveType::QrCode)
    , data(std::move(data))
    , width(width)
    , height(height)
    , alignment(alignment)
{
}

// --- Barcode renderer registry ---

namespace {
// Guards registeredRenderer; each access below takes it.
QMutex registryMutex;
std::shared_ptr<IBarcodeRenderer> registeredRenderer;
} // namespace

IBarcodeRenderer::~IBarcodeRenderer() = default;

void BarcodeRendererRegistry::setRenderer(IBarcodeRenderer *renderer)
{
    // Not owned: the caller keeps it alive while it is registered.
    setShared(std::shared_ptr<IBarcodeRenderer>(renderer, [](IBarcodeRenderer *) {}));
}

void BarcodeRendererRegistry::setShared(std::shared_ptr<IBarcodeRenderer> renderer)
{
    // A shared pointer may hold null and still own a deleter, as after setRenderer(nullptr).
    // Resetting it leaves a plain empty pointer in the registry.
    if (!renderer.get())
        renderer.reset();
    QMutexLocker locker(&registryMutex);
    // The old renderer is kept in a local so that its destructor runs after unlock(). Under the
    // lock, a destructor that called back into the registry would deadlock, as QMutex is not
    // recursive.
    std::shared_ptr<IBarcodeRenderer> old = std::exchange(registeredRenderer, std::move(renderer));
    locker.unlock();
    // Released outside the lock; a running rendering may still hold it.
}

// Gives no ownership: the pointer holds only while something else keeps the renderer alive. Use
// shared() where it may be replaced during the work.
IBarcodeRenderer *BarcodeRendererRegistry::renderer()
{
    QMutexLocker locker(&registryMutex);
    return registeredRenderer.get();
}

// The copy is made under the lock, so a renderer registered through setShared() outlives its
// replacement until the caller lets go. One set through setRenderer() has an empty deleter, and
// holding the copy does not prolong its life.
std::shared_ptr<IBarcodeRenderer> BarcodeRendererRegistry::shared()
{
    QMutexLocker locker(&registryMutex);
    return registeredRenderer;
}

// --- Printer primitives ---

PosPrimitive::~PosPrimitive() = default;

PosText::PosText(QString text, TextAlign align, FontSizeType size, FontStyle style)
    : PosPrimitive(TextTag)
    , m_text(std::move(text))
    , m_textAlign(align)
    , m_fontType(size)
    , m_style(style)
{
}

PosText::PosText(const Text &text)
    : PosPrimitive(TextTag)
    , m_text(text.text)
{
    // These are exact comparisons, not bit tests: Qt::AlignRight combined with a vertical flag
    // falls through to left.
    if (text.alignment == Qt::AlignRight)
        m_textAlign = TextAlign::Right;
    else if (text.alignment == Qt::AlignCenter)
        m_textAlign = TextAlign::Center;
    else
        m_textAlign = TextAlign::Left;
    // Width is bit 1 and height bit 2, matching the FontSizeType values: height alone gives 2,
    // both give 1 | 2 = 3. Renumbering that enum would break this cast.
    m_fontType = FontSizeType(int(text.doubleWidth) | (int(text.doubleHeight) << 1));
}

PosPicture::PosPicture(const QByteArray &data, Align align)
    : PosPrimitive(PictureTag)
    , source(QString::fromUtf8(data))
    , image(new QImage(decodeDataUri(data)))
    , align(align)
    , sourceKind(FromData)
{
}

PosPicture::PosPicture(const Image &picture)
    : PosPicture(picture.data, picture.alignment == Qt::AlignRight    ? Align::Right
                               : picture.alignment == Qt::AlignCenter ? Align::Center
                                                                      : Align::Left)
{
}

PosPicture::PosPicture(const QImage &picture, Align align)
    : PosPrimitive(PictureTag)
    , image(new QImage(picture))
    , align(align)
    , sourceKind(FromData)
{
}

// The image pointer stays null here, unlike in the other constructors, so check sourceKind before
// dereferencing it.
PosPicture::PosPicture(unsigned int number, Align align)
    : PosPrimitive(PictureTag)
    , align(align)
    , number(number)
    , sourceKind(FromNumber)
{
}

QImage PosPicture::decodeDataUri(const QByteArray &data)
{
    static const QByteArray marker("base64,");
    const qsizetype at = data.indexOf(marker);
    // Covers both a missing marker (-1) and one that opens the data (0). In
    // "data:image/png;base64,..." the marker is at 15 and is 7 long, so decoding starts at 22.
    if (at <= 0)
        return QImage();
    // Characters outside the base64 alphabet are skipped.
    return QImage::fromData(QByteArray::fromBase64(data.mid(at + marker.size())));
}

// Parameters are stored unchecked; whoever carries out the command must cope with a missing one.
PosCommand::PosCommand(Command command, QMap<QString, QVariant> params)
    : PosPrimitive(CommandTag)
    , command(command)
    , m_params(std::move(params))
{
}

} // namespace Printing

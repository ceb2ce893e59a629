/*
 * Turns a document's list of primitives into receipt-printer primitives, HTML or an image, and
 * supplies the text formatting for documents. asPos() walks the list itself, while asHtml() and
 * asImage() share htmlPage(), which builds the page text together with the decoded pictures it
 * names; asImage() then lays that page out and paints it. Both walks skip null entries and leave
 * out barcodes and QR codes when no renderer is registered. The list has to be filled before
 * rendering starts, since rendering only reads it.
 */
#include "abstractprintabledocument.h"

#include "barcoderenderer.h"
#include "htmlelements.h"

#include <QBuffer>
#include <QDateTime>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>

#include <cstdlib>

namespace Printing {

namespace {

// Zeros go first and the point second: "12.50" becomes "12.5", and "100.00" becomes "100." and
// then "100". The text must have a decimal part, which both callers give it; a bare "100" would
// shrink to "1".
QString trimmed(QString text)
{
    static const QRegularExpression zeros(QStringLiteral("0+$"));
    static const QRegularExpression point(QStringLiteral("\\.$"));
    return text.remove(zeros).remove(point);
}

PosPicture::Align pictureAlign(Qt::Alignment alignment)
{
    if (alignment == Qt::AlignLeft)
        return PosPicture::Align::Left;
    if (alignment == Qt::AlignRight)
        return PosPicture::Align::Right;
    return PosPicture::Align::Center;
}

// The comparisons are exact: centre needs both the horizontal and the vertical part of
// Qt::AlignCenter, and a combination that matches none of the three gives an empty string.
QString cssAlign(Qt::Alignment alignment)
{
    if (alignment == Qt::AlignLeft)
        return QStringLiteral("left");
    if (alignment == Qt::AlignCenter)
        return QStringLiteral("center");
    if (alignment == Qt::AlignRight)
        return QStringLiteral("right");
    return QString();
}

// A text document that reads nothing from outside: every picture it shows was decoded
// beforehand and handed to it as a resource.
class SealedTextDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    // Reached only for names without a registered resource, where the base version would try to
    // read a local file.
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

// The HTML of a document and the pictures its <img> elements name.
struct HtmlPage {
    QString html;
    QList<std::pair<QString, QImage>> images;
};

HtmlImage *imageElement(const QString &src, int width, int height, Qt::Alignment alignment)
{
    auto *element = new HtmlImage;
    element->src = src;
    element->width = width;
    element->height = height;
    element->align = cssAlign(alignment);
    return element;
}

HtmlPage htmlPage(const QList<Primitive *> &primitives)
{
    // Held for the whole rendering: the registry may be cleared meanwhile.
    const std::shared_ptr<IBarcodeRenderer> held = BarcodeRendererRegistry::shared();
    IBarcodeRenderer *renderer = held.get();
    HtmlPage page;
    HtmlDocument document;
    // The PNG data URI serves both as the element's source and as the key the image is registered
    // under, so the two match. A code that could not be drawn leaves no element behind.
    auto addCode = [&](const QImage &image, int width, int height, Qt::Alignment alignment) {
        if (image.isNull())
            return;
        const QString src = QString::fromLatin1(AbstractPrintableDocument::imageToBase64Png(image));
        page.images.append({src, image});
        document.elements.append(imageElement(src, width, height, alignment));
    };

    for (const Primitive *primitive : primitives) {
        if (!primitive)
            continue;
        switch (primitive->type) {
        case PrimitiveType::Text: {
            const auto *text = static_cast<const Text *>(primitive);
            auto *element = new HtmlText;
            element->tag = QStringLiteral("div");
            element->text = text->text;
            element->align = cssAlign(text->alignment);
            // Double width shows as bold weight and double height as a 200 percent font size, so
            // both flags together give large bold text.
            element->fontWeight = text->doubleWidth ? 700 : 400;
            element->fontSizePercent = text->doubleHeight ? 200 : 100;
            document.elements.append(element);
            break;
        }
        case PrimitiveType::Line:
            document.elements.append(new HtmlLine);
            break;
        case PrimitiveType::Table: {
            const auto *table = static_cast<const Table *>(primitive);
            auto *element = new HtmlTable;
            element->layout = table->layout;
            element->items = table->items;
            document.elements.append(element);
            break;
        }
        case PrimitiveType::Image: {
            // Only a picture that decodes gets an element: the rich-text engine would
            // otherwise go looking for the source on its own (a file: source, say).
            const auto *image = static_cast<const Image *>(primitive);
            const QImage decoded = PosPicture::decodeDataUri(image->data);
            const QString src = QString::fromUtf8(image->data);
            if (decoded.isNull() || !src.startsWith(QLatin1String("data:")))
                break;
            // The decoded picture is keyed by the same text the element uses as its source, so the
            // layout finds it without decoding it again.
            page.images.append({src, decoded});
            document.elements.append(imageElement(src, image->width, image->height, image->alignment));
            break;
        }
        case PrimitiveType::Barcode:
            if (renderer) {
                const auto *code = static_cast<const Barcode *>(primitive);
                addCode(renderer->renderBarcode(code->data, code->barcodeType, code->width, code->height),
                        code->width, code->height, code->alignment);
            }
            break;
        case PrimitiveType::QrCode:
            if (renderer) {
                const auto *code = static_cast<const QrCode *>(primitive);
                addCode(renderer->renderQrCode(code->data, code->width, code->height), code->width, code->height,
                        code->alignment);
            }
            break;
        }
    }

    page.html = QStringLiteral("<html>")
        + QStringLiteral("<style>  hr { height: 2px; background-color: #000000; width: 100%;}  body { "
                         "font-family: Helvetica; font-size: 23px;} </style>")
        + QStringLiteral("<body>") + document.toHtml() + QStringLiteral("</body></html>");
    return page;
}

} // namespace

AbstractPrintableDocument::AbstractPrintableDocument(DocType type, const QString &currency)
    : type(type)
    , currency(currency)
{
}

AbstractPrintableDocument::~AbstractPrintableDocument()
{
    // Null entries, which the renderers skip, are harmless to delete.
    qDeleteAll(primitives);
}

QString AbstractPrintableDocument::asZplDoc(TapeType, const QSize &) const
{
    return QString();
}

// --- Formatting ---

QString AbstractPrintableDocument::formatMoney(int amount) const
{
    // Widened before the absolute value is taken, since the most negative int has no positive int
    // counterpart.
    const qint64 value = std::llabs(qint64(amount));
    // The remainder is padded to two digits: 1205 gives 12 and 05, so "12.05". The sign is added
    // separately, because -5 / 100 is 0 and would lose it.
    const QString number = QStringLiteral("%1.%2").arg(value / 100).arg(value % 100, 2, 10, QLatin1Char('0'));
    return (amount < 0 ? QStringLiteral("-") : QString()) + number + currency;
}

QString AbstractPrintableDocument::formatMoney(double value, bool trim)
{
    const QString text = QString::number(value, 'f', 2);
    return trim ? trimmed(text) : text;
}

QString AbstractPrintableDocument::formatQty(double quantity, bool trim)
{
    const QString text = QString::number(quantity, 'f', 3);
    return trim ? trimmed(text) : text;
}

QString AbstractPrintableDocument::formatDate(unsigned long long seconds, const QString &format)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(format);
}

QString AbstractPrintableDocument::formatDate(const QVariant &value, const QString &format)
{
    const QString text = value.toString();
    if (text == QLatin1String("now"))
        return QDateTime::currentDateTime().toString(format);
    // The patterns must match the whole text, so the cut first removes seconds, fractions and any
    // zone suffix. A QDateTime value also gets through, as QVariant writes it in ISO form with a
    // T.
    const QString head = text.left(16);
    QDateTime parsed = QDateTime::fromString(head, QStringLiteral("yyyy-MM-dd'T'hh:mm"));
    if (!parsed.isValid())
        parsed = QDateTime::fromString(head, QStringLiteral("yyyy-MM-dd hh:mm"));
    return parsed.isValid() ? parsed.toString(format) : text;
}

int AbstractPrintableDocument::posCharsForWidth(int widthDots, bool doubleWidth)
{
    // Integer division drops a partial character: 384 dots give 32 characters, or 16 in double
    // width, and 380 dots give 31. The minimum covers a width of zero or less.
    return qMax(1, widthDots / (doubleWidth ? 24 : 12));
}

PosText::FontSizeType AbstractPrintableDocument::posFontSizeFor(bool doubleWidth, bool doubleHeight)
{
    // Bit 0 is double width and bit 1 double height, so height alone gives 2 and both give 3; the
    // values of FontSizeType have to follow this layout.
    return PosText::FontSizeType(int(doubleWidth) | (int(doubleHeight) << 1));
}

PosText::TextAlign AbstractPrintableDocument::toPosAlign(Qt::Alignment alignment)
{
    if (alignment == Qt::AlignLeft)
        return PosText::TextAlign::Left;
    if (alignment == Qt::AlignRight)
        return PosText::TextAlign::Right;
    return PosText::TextAlign::Center;
}

QByteArray AbstractPrintableDocument::imageToBase64Png(const QImage &image)
{
    QByteArray png;
    // The buffer writes straight into png, so the bytes can be read without closing it. A null
    // image would leave just the prefix; htmlPage() checks for that before calling.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QByteArrayLiteral("data:image/png;base64,") + png.toBase64();
}

// --- Receipt printer layout ---

QList<QSharedPointer<PosPrimitive>> AbstractPrintableDocument::asPos(int widthDots) const
{
    // Held for the whole rendering: the registry may be cleared meanwhile.
    const std::shared_ptr<IBarcodeRenderer> held = BarcodeRendererRegistry::shared();
    IBarcodeRenderer *renderer = held.get();
    QList<QSharedPointer<PosPrimitive>> result;
    for (const Primitive *primitive : primitives) {
        if (!primitive)
            continue;
        switch (primitive->type) {
        case PrimitiveType::Text:
            result.append(QSharedPointer<PosText>::create(*static_cast<const Text *>(primitive)));
            break;
        case PrimitiveType::Line:
            result.append(QSharedPointer<PosLine>::create());
            break;
        case PrimitiveType::Table: {
            const auto *table = static_cast<const Table *>(primitive);
            // Only inline rows need the paper width, for the padding between left and right;
            // cascade rows rely on text alignment instead.
            for (const Table::Item &item : table->items) {
                if (table->layout == Table::Inline)
                    appendInlineItem(result, item, widthDots, 0);
                else
                    appendCascadeItem(result, item, 0);
            }
            break;
        }
        case PrimitiveType::Image:
            result.append(QSharedPointer<PosPicture>::create(*static_cast<const Image *>(primitive)));
            break;
        case PrimitiveType::Barcode:
            if (renderer) {
                const auto *code = static_cast<const Barcode *>(primitive);
                const QImage image = renderer->renderBarcode(code->data, code->barcodeType, code->width, code->height);
                // Handed over as drawn: a trip through PNG text would cost more than the layout.
                if (!image.isNull())
                    result.append(QSharedPointer<PosPicture>::create(image, pictureAlign(code->alignment)));
            }
            break;
        case PrimitiveType::QrCode:
            if (renderer) {
                const auto *code = static_cast<const QrCode *>(primitive);
                const QImage image = renderer->renderQrCode(code->data, code->width, code->height);
                if (!image.isNull())
                    result.append(QSharedPointer<PosPicture>::create(image, pictureAlign(code->alignment)));
            }
            break;
        }
    }
    return result;
}

// Writes one row as a single text line, then its children depth-first, each level indented by two
// more spaces. At 384 dots a line holds 32 characters: "Total" and "100.00" take 11, so 21 spaces
// push the right text to the edge.
void AbstractPrintableDocument::appendInlineItem(QList<QSharedPointer<PosPrimitive>> &list, const Table::Item &item,
                                                 int widthDots, int depth)
{
    const int length = posCharsForWidth(widthDots, item.doubleWidth);
    const QString head = QString(2 * depth, QLatin1Char(' ')) + item.left;
    QString line;
    if (item.right.isEmpty()) {
        line = head;
    } else if (head.isEmpty()) {
        // Only a row at depth 0 without left text gets here, since deeper rows have at least their
        // indent in head.
        line = item.right;
    } else {
        // The result may be negative: a head of 30 and a right text of 6 on a 32-character line
        // give -4. The minimum of one space still keeps them apart, and the line, now 37
        // characters, is not cut here.
        const qsizetype padding = length - head.size() - item.right.size();
        line = head + QString(qMax<qsizetype>(1, padding), QLatin1Char(' ')) + item.right;
    }
    list.append(QSharedPointer<PosText>::create(line, PosText::TextAlign::Left,
                                                posFontSizeFor(item.doubleWidth, item.doubleHeight),
                                                PosText::FontStyle::Normal));
    for (const Table::Item &child : item.children)
        appendInlineItem(list, child, widthDots, depth + 1);
}

// Gives left and right text a line each, so they don't compete for width. Only the left line is
// indented by depth. A row with both texts empty adds no line, yet its children still follow.
void AbstractPrintableDocument::appendCascadeItem(QList<QSharedPointer<PosPrimitive>> &list, const Table::Item &item,
                                                  int depth)
{
    const PosText::FontSizeType size = posFontSizeFor(item.doubleWidth, item.doubleHeight);
    if (!item.left.isEmpty())
        list.append(QSharedPointer<PosText>::create(QString(2 * depth, QLatin1Char(' ')) + item.left,
                                                    PosText::TextAlign::Left, size, PosText::FontStyle::Normal));
    if (!item.right.isEmpty())
        list.append(
            QSharedPointer<PosText>::create(item.right, PosText::TextAlign::Right, size, PosText::FontStyle::Normal));
    for (const Table::Item &child : item.children)
        appendCascadeItem(list, child, depth + 1);
}

// --- Image rendering ---

QString AbstractPrintableDocument::asHtml() const
{
    // The picture list can be dropped, since each image source already carries its picture as a
    // data URI.
    return htmlPage(primitives).html;
}

QImage AbstractPrintableDocument::asImage(int width, QImage::Format format) const
{
    const HtmlPage page = htmlPage(primitives);
    SealedTextDocument document;
    document.setDocumentMargin(0);
    document.setTextWidth(width);
    for (const auto &[src, image] : page.images)
        document.addResource(QTextDocument::ImageResource, QUrl(src), image);
    document.setHtml(page.html);

    // The height comes from the finished layout at this width. A width of zero or less produces a
    // null image, which is returned before a painter is opened on it.
    QImage image(qMax(0, width), int(40.0 + document.size().height()), format);
    if (image.isNull())
        return image;
    // A new QImage holds uninitialised pixels, so the background has to be filled before the text
    // is drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    document.drawContents(&painter);
    painter.end();
    return image;
}

} // namespace Printing

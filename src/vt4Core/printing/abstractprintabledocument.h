#pragma once

#include "printing/posprimitives.h"
#include "printing/primitive.h"

#include <QFlags>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVariant>

namespace Printing {

// The kind of a document, as a bit pattern: a printer takes a document when it holds every
// bit of the document's type (0x81 contains 0x80, 0xff contains every bit).
enum DocType : int {
    Predcheck = 0x02,
    Department = 0x04,
    XReport = 0x08,
    Acquiring = 0x10,
    FakeFiscal = 0x80,
    Egais = 0x81,
    Test = 0xff,
};
Q_DECLARE_FLAGS(DocTypes, DocType)

// Label tapes; the label printer always asks for the first.
enum TapeType : int {
    FixedLength = 0,
    Continuous = 1,
};

// A printed document: a typed list of primitives in print order. A subclass fills the list
// once in init(); the document is then shared read-only (QSharedPointer) and several printers
// may render it at the same time on their own threads. Rendering and the helpers only read
// the document and the barcode renderer registry, and never change either.
class AbstractPrintableDocument
{
public:
    // currency: the text formatMoney(int) appends (the point's currency, "Р" by default).
    AbstractPrintableDocument(DocType type, const QString &currency);
    virtual ~AbstractPrintableDocument();

    AbstractPrintableDocument(const AbstractPrintableDocument &) = delete;
    AbstractPrintableDocument &operator=(const AbstractPrintableDocument &) = delete;

    // Fills primitives; the document is handed on only once the future has finished.
    virtual QFuture<void> init() = 0;
    // ZPL text for a label tape of the given size; no document of the system has any.
    virtual QString asZplDoc(TapeType tapeType, const QSize &tapeSize) const;

    // The document laid out for a receipt printer's text form, widthDots wide (12 dots a
    // character, 24 in double width). Text, line and picture primitives only; no command,
    // cut or feed. Never fails: what cannot be drawn is left out.
    QList<QSharedPointer<PosPrimitive>> asPos(int widthDots) const;
    // The document as HTML, painted into an image exactly width pixels wide and 40 pixels
    // taller than the laid-out text. Loads no resource but data: images.
    QImage asImage(int width, QImage::Format format) const;
    // The whole HTML page asImage lays out.
    QString asHtml() const;

    // --- Formatting helpers for documents ---
    // Minor units (hundredths) as "123.45" followed by the currency, "-0.05" for -5.
    QString formatMoney(int amount) const;
    // Whole units with two decimals; trim drops trailing zeros and then a trailing point.
    static QString formatMoney(double value, bool trim);
    // Three decimals; trim as for money.
    static QString formatQty(double quantity, bool trim);
    // The local time of seconds since the epoch in Qt's date-time format.
    static QString formatDate(unsigned long long seconds, const QString &format);
    // "now", or the first 16 characters read as "yyyy-MM-ddThh:mm" or "yyyy-MM-dd hh:mm";
    // text that neither reads comes back unchanged.
    static QString formatDate(const QVariant &value, const QString &format);
    // Characters on a line widthDots wide (at least 1).
    static int posCharsForWidth(int widthDots, bool doubleWidth);
    static PosText::FontSizeType posFontSizeFor(bool doubleWidth, bool doubleHeight);
    // Left for exactly Qt::AlignLeft, right for exactly Qt::AlignRight, centre otherwise.
    static PosText::TextAlign toPosAlign(Qt::Alignment alignment);
    // "data:image/png;base64," and the image as PNG.
    static QByteArray imageToBase64Png(const QImage &image);

    // One table row with its children, appended to list.
    static void appendInlineItem(QList<QSharedPointer<PosPrimitive>> &list, const Table::Item &item, int widthDots,
                                 int depth);
    static void appendCascadeItem(QList<QSharedPointer<PosPrimitive>> &list, const Table::Item &item, int depth);

    const DocType type;
    const QString currency;
    // Owned; destroyed with the document.
    QList<Primitive *> primitives;
    // The department a department ticket is for; 0 for every other document.
    int departmentId = 0;
};

} // namespace Printing

Q_DECLARE_OPERATORS_FOR_FLAGS(Printing::DocTypes)

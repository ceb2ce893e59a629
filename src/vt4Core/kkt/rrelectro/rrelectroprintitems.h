#pragma once

#include "kkt/jsonprintitems.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <Qt>

// Items of an RR-Electro "nonFiscal" request (see kkt/jsonprintitems.h).
namespace RRElectro {

using TextLine = Kkt::JsonPrint::TextLine;

// Free text that the register wraps and aligns itself. The library reads its alignment
// under "aligment" and a font only from 1 up.
class TextBlock : public Kkt::JsonPrint::TextBlock
{
public:
    using Kkt::JsonPrint::TextBlock::TextBlock;
    QJsonObject toJSON() const override;

protected:
    // As QString::insert: past the end pads with spaces, before the start inserts nothing.
    void insertAt(int position, const QString &text) override;
};

// A monochrome raster at most 512 dots wide. Only data URLs are decoded: a path is never
// opened, since document data may come from elsewhere.
class ImageLine : public Kkt::JsonPrint::ImageLine
{
public:
    // Decoded pictures beyond this many pixels are not printed.
    static constexpr qint64 maxPixels = 4096LL * 4096LL;

    ImageLine(const QImage &image, Qt::Alignment alignment);
    ImageLine(const QByteArray &encoded, Qt::Alignment alignment);
    explicit ImageLine(const Printing::Image &image);

    QJsonObject toJSON() const;
};

// The data goes out as "text"; scale 1 unless set.
class Barcode : public Kkt::JsonPrint::Barcode
{
public:
    using Kkt::JsonPrint::Barcode::Barcode;
    QJsonObject toJSON() const override;
};

} // namespace RRElectro

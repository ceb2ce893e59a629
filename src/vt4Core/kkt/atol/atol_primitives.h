#pragma once

#include "kkt/jsonprintitems.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <Qt>

// Items of an ATOL register's "nonFiscal" print task (see kkt/jsonprintitems.h).
namespace Atol {

using TextLine = Kkt::JsonPrint::TextLine;

// Free text that the register wraps itself; the item always names its font.
class TextBlock : public Kkt::JsonPrint::TextBlock
{
public:
    using Kkt::JsonPrint::TextBlock::TextBlock;
    QJsonObject toJSON() const override;
};

// A picture scaled down to a maximum width given with it. A file name is read.
class ImageLine : public Kkt::JsonPrint::ImageLine
{
public:
    ImageLine(const QImage &image, int maxWidth, Qt::Alignment alignment);
    // A data URL: the Base64 text after the first comma.
    ImageLine(const QByteArray &dataUrl, int maxWidth, Qt::Alignment alignment);
    // The element's data is an image file name, or a data URL when it holds a comma.
    explicit ImageLine(const Printing::Image &image);

    QJsonObject toJSON() const;
};

// The data goes out as "barcode"; scale 2 unless set, and a QR code always with scale 10.
class Barcode : public Kkt::JsonPrint::Barcode
{
public:
    using Kkt::JsonPrint::Barcode::Barcode;
    QJsonObject toJSON() const override;
};

} // namespace Atol

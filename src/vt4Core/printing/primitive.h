#pragma once

namespace Printing {

// One element of a printed document, created with new and held by pointer; the tag tells
// the printers and the registers which kind it is.
class Primitive
{
public:
    enum Type : int {
        Text = 0,
        Line = 1,
        Table = 2,
        Image = 3,
        Barcode = 4,
        QrCode = 5,
    };

    explicit Primitive(int type)
        : type(type)
    {
    }
    virtual ~Primitive();

    Primitive(const Primitive &) = delete;
    Primitive &operator=(const Primitive &) = delete;

    const int type;
};

} // namespace Printing

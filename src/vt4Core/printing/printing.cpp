#include "abstractprintabledocument.h"
#include "primitive.h"

namespace Printing {

// Out of line so that the classes' type information lives in this library.
Primitive::~Primitive() = default;
AbstractPrintableDocument::~AbstractPrintableDocument() = default;

} // namespace Printing

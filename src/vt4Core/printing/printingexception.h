#pragma once

#include "kktPrintingShared/appexception.h"

// The printing library's error: a code whose texts are derived when asked for. Part of the
// AppException family, so it keeps its type across futures and every AppException handler
// takes it.
class PrintingException : public KktPrintingShared::AppException
{
public:
    enum PrinterError : int {
        PrinterNotSelected = 0,    // a document sent to a printer uuid not in the list
        PrinterNotConnected = 1,
        SettingsNotFound = 2,      // a cash drawer asked of an empty printer list
        StatusRequestFailed = 3,
        DocumentDataCorrupted = 4, // a document's data cannot be read
        UnknownError = 5,
        NoItemsToPrint = 6,        // a kitchen ticket with nothing on it
    };

    explicit PrintingException(PrinterError code);

    void raise() const override { throw *this; }
    PrintingException *clone() const override { return new PrintingException(*this); }
    QString message() const override;
    QString description() const override;

    PrinterError code() const { return m_code; }

private:
    PrinterError m_code;
};

namespace Printing {
using PrintingException = ::PrintingException;
} // namespace Printing

#pragma once

namespace Printing {

enum DocType : int {
    PreCheck = 0x02,
    DepartmentTicket = 0x04,
    Report = 0x08,
    BankSlip = 0x10,
    ReceiptCopy = 0x80,
    AlcoholReceipt = 0x81,
    TestPage = 0xff,
};

// A printable document, held by QSharedPointer; its type decides which printers take it.
class AbstractPrintableDocument
{
public:
    explicit AbstractPrintableDocument(DocType type)
        : type(type)
    {
    }
    virtual ~AbstractPrintableDocument();

    AbstractPrintableDocument(const AbstractPrintableDocument &) = delete;
    AbstractPrintableDocument &operator=(const AbstractPrintableDocument &) = delete;

    const DocType type;
    // The department a department ticket is for; 0 for every other document.
    int departmentId = 0;
};

} // namespace Printing

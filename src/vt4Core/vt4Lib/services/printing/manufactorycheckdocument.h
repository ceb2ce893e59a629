#pragma once

#include "printing/abstractprintabledocument.h"
#include "services/printing/printorder.h"

#include <QMap>

class AppEnv;

namespace Printing {

// The ticket that tells one department what to prepare (or, as a cancel ticket, what to
// stop preparing), built from that department's subset of an order.
class ManufactoryCheckDocument : public AbstractPrintableDocument
{
public:
    ManufactoryCheckDocument(const AppEnv *env, const PrintOrder &order, int departmentId,
                             const QString &departmentName, bool cancel);

    // Lays the ticket out; an empty subset fails with PrintingException (6). Runs at once.
    QFuture<void> init() override;

    // Total quantity per full name of the lines that may be merged.
    QMap<QString, double> groupItems() const;

private:
    PrintOrder m_order;
    QString m_departmentName;
    QList<PrintReceiptItem> m_items;
    bool m_cancel;
};

} // namespace Printing

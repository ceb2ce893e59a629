#pragma once

#include "printing/abstractprintabledocument.h"

#include <QAbstractListModel>
#include <QSharedPointer>
#include <QString>

namespace Printing {

class IPrinterDevice;

// The point's printers as the rest of the system sees them: a list model for QML and two
// questions. Main thread.
class IPrintFactory : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The first printer with exactly this uuid, or null.
    virtual IPrinterDevice *byUuid(const QString &uuid) const = 0;
    // Its row, or -1.
    virtual int indexOf(const QString &uuid) const = 0;
    // The printer of a row, or null outside the list.
    virtual IPrinterDevice *at(int row) const = 0;

public Q_SLOTS:
    // Some printer would take the document.
    virtual bool canPrintDoc(QSharedPointer<Printing::AbstractPrintableDocument> doc) const = 0;
    // Some printer has a cash drawer.
    virtual bool canOpenCashdraw() const = 0;
};

} // namespace Printing

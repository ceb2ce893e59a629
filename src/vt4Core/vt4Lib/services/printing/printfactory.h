#pragma once

#include "printing/baseprintfactory.h"

class SyncModel;

namespace Printing {

// The point's printer list over the table `printer`. Every write goes through the journal's
// one write path (the row and its journal row in one transaction) and changes the list
// afterwards on the list's thread; a failed write changes nothing and fails its future.
class PrintFactory : public BasePrintFactory
{
    Q_OBJECT
public:
    PrintFactory(SyncModel *syncModel, Kkt::IFactory *kktFactory, QObject *parent = nullptr);

    // Drops the removed rows, then loads this terminal's printers and the shared ones. A
    // printer whose row is unchanged keeps its object (and what it is printing); the others
    // are rebuilt and the old objects retired.
    QFuture<void> update() override;

protected:
    QFuture<IPrinterDevice *> upsertInsert(IPrinterDevice *printer) override;
    QFuture<IPrinterDevice *> upsertUpdate(IPrinterDevice *printer, int row) override;
    void updateDevice(IPrinterDevice *printer) override;
    QFuture<void> removeDevice(IPrinterDevice *printer) override;

private:
    // The row and its journal row through SyncModel::store.
    QFuture<void> store(IPrinterDevice *printer, bool update);
    IPrinterDevice *fromRow(const QSqlQuery &row);

    SyncModel *m_syncModel;
};

} // namespace Printing

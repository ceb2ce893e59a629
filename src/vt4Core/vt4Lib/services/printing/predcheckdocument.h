#pragma once

#include "printing/abstractprintabledocument.h"
#include "services/printing/printorder.h"

#include <QSqlQuery>

class AppEnv;

namespace Printing {

// The guest's bill before payment: the order's particulars, its live lines with their
// recipe changes, the totals, optionally the point's address, the Wi-Fi line and a tips QR
// block.
class PredCheckDocument : public AbstractPrintableDocument
{
public:
    PredCheckDocument(QString orderUuid, const AppEnv *env);

    // Lays the document out on the global pool. Fails with the order's load failure, or with
    // "Нет элементов для печати" when the order has no live line.
    QFuture<void> init() override;

    void setOrderSelectResult(QSqlQuery query) { m_orderQuery = std::move(query); }
    void setItemsSelectResult(QSqlQuery query) { Q_UNUSED(query) }

    // The layout on the calling thread (a pool thread); throws.
    void layout();

private:
    const AppEnv *m_env;
    QString m_orderUuid;
    PrintOrder m_order;
    QSqlQuery m_orderQuery;
    QSqlQuery m_itemsQuery;
};

} // namespace Printing

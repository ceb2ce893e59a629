#pragma once

#include "printing/abstractprintabledocument.h"

#include <QJsonObject>

class AppEnv;

namespace Printing {

// A titled list of stock items with their quantities, laid out from the caller's JSON
// ({"title", "items": [{"name", "categoryName", "quantity", "measurement"}]}).
class WarehouseReportDocument : public AbstractPrintableDocument
{
public:
    WarehouseReportDocument(const AppEnv *env, const QJsonObject &report);

    // Lays the report out at once; any shape of object gives a report.
    QFuture<void> init() override;

private:
    QJsonObject m_report;
};

} // namespace Printing

#pragma once

#include "flows/iflow.h"

#include <QJsonObject>

// Prints a warehouse report that the caller hands in whole: {"title", "items": [...]}.
class PrintWarehouseReportFlow : public IFlow
{
public:
    // The most stock lines one report may carry.
    static constexpr int kMaxItems = 10000;

    PrintWarehouseReportFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Hands the document to the print service before it returns; the future ends with the print.
    QFuture<QList<QJSValue>> run() override;

private:
    QJsonObject m_report;
};

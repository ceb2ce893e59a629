#pragma once

#include "printing/abstractprintabledocument.h"

#include <QList>
#include <QMap>

class AppEnv;

namespace Printing {

// The shift's non-fiscal interim report: receipts, revenue by department, payments and
// returns by type, bonuses, cash transactions, the cash in the drawer and the revenue.
class XReportDocument : public AbstractPrintableDocument
{
public:
    XReportDocument(QString shiftUuid, const AppEnv *env);

    // Reads the figures and lays the report out on the global pool. An unknown shift fails
    // with PrintingException (4); nothing is appended unless every statement ran.
    QFuture<void> init() override;

    // The job on the calling thread; throws.
    void build();

    struct DepartmentRevenue
    {
        int id = 0;
        QString name;
        int revenue = 0;
    };

private:
    const AppEnv *m_env;
    QString m_shiftUuid;
    int m_shiftNumber = -1;
    QString m_author;
    QString m_printTime;
    int m_receiptCount = 0;
    // By name, then id: two departments of one name keep a row each.
    QList<DepartmentRevenue> m_departments;
    int m_deliveryRevenue = 0;
    QMap<QString, int> m_payments;
    int m_cashIn = 0;
    int m_cashOut = 0;
    int m_bonusAccrued = 0;
    int m_bonusSpent = 0;
    QMap<QString, int> m_returns;
};

} // namespace Printing

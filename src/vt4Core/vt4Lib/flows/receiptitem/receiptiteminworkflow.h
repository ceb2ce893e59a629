#pragma once

#include "flows/iflow.h"

#include <QString>

// Sends the new lines of one order to the kitchen: a ticket per department (and a cancel
// ticket for lines removed with a write-off reason), printed first; only the lines whose
// ticket printed are then marked in work. Runs of one order queue, so a line is ticketed once.
class ReceiptItemInWorkFlow : public IFlow
{
public:
    ReceiptItemInWorkFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_orderUuid;
};

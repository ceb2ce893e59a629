#pragma once

#include "flows/iflow.h"

#include <QJsonArray>
#include <QString>

// Closes the environment's general shift, and every personal shift still open under it, with
// the closing cash of each legal entity; the closed shift stays the environment's general shift.
class CloseGeneralShiftFlow : public IFlow
{
public:
    CloseGeneralShiftFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_userId;
    qint64 m_closeDate;
    QString m_comment;
    QJsonArray m_balances;
};

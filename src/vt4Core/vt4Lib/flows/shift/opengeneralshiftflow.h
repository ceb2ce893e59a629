#pragma once

#include "flows/iflow.h"

#include <QJsonArray>
#include <QString>

// Opens the general shift of the point with the opening cash of each legal entity; the new
// shift becomes the environment's general shift and no personal shift stays current.
class OpenGeneralShiftFlow : public IFlow
{
public:
    OpenGeneralShiftFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_userId;
    QString m_uuid;
    qint64 m_openDate;
    QString m_comment;
    QJsonArray m_balances;
};

#pragma once

#include "flows/iflow.h"

#include <QString>

// Opens a staff member's personal shift under the general shift; it becomes the environment's
// personal shift.
class OpenPersonalShiftFlow : public IFlow
{
public:
    OpenPersonalShiftFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_userId;
    QString m_parentUuid;
    QString m_uuid;
    qint64 m_openDate;
};

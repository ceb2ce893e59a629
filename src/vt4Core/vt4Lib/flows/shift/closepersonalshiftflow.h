#pragma once

#include "flows/iflow.h"

#include <QString>

// Closes one open personal shift (the environment's own unless "uuid" names another).
class ClosePersonalShiftFlow : public IFlow
{
public:
    ClosePersonalShiftFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
    qint64 m_closeDate;
};

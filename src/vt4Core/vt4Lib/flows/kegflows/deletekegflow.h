#pragma once

#include "flows/iflow.h"

// "delete_keg_flow": soft-deletes a stored keg ("keg_uuid"); deleting again moves the time.
// A deleted keg keeps its tap id but no longer takes the tap. Answers [] or
// ["Не удалось найти кегу", ""]. Announces "keg" after the commit.
class DeleteKegFlow : public IFlow
{
public:
    DeleteKegFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_kegUuid;
};

#pragma once

#include "flows/iflow.h"

#include <QJsonArray>
#include <QString>

// Writes one comment onto receipt lines of the edited order (soft-deleted ones too).
class ReceiptItemCommentFlow : public IFlow
{
public:
    ReceiptItemCommentFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_comment;
    QJsonArray m_uuids;
};

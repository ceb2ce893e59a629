#pragma once

#include "entities/kegaction.h"

#include <QFuture>
#include <QString>

// Reads one entry of a keg's history by its uuid, soft-deleted ones included.
class KegActionLogic
{
public:
    explicit KegActionLogic(const QString &uuid) : m_uuid(uuid) {}

    QFuture<KegAction> kegAction();

private:
    QString m_uuid;
};

#pragma once

#include "entities/keg.h"

#include <QFuture>
#include <QString>

// Reads one keg by its uuid, soft-deleted ones included.
class KegLogic
{
public:
    explicit KegLogic(const QString &uuid) : m_uuid(uuid) {}

    QFuture<Keg> keg();

private:
    QString m_uuid;
};

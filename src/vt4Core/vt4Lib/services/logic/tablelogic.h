#pragma once

#include "entities/table.h"

#include <QFuture>
#include <QString>

// Reads one table of a hall by its uuid.
class TableLogic
{
public:
    explicit TableLogic(const QString &uuid) : m_uuid(uuid) {}

    QFuture<Table> tableLogic();

private:
    QString m_uuid;
};

#pragma once

#include <QSqlDatabase>
#include <QString>

// One named schema step with its way forward and back.
class IMigration
{
public:
    virtual ~IMigration() = default;
    virtual QString name() const = 0;
    virtual bool up(const QSqlDatabase &db) = 0;
    virtual bool down(const QSqlDatabase &db) = 0;
};

#pragma once

#include "services/db/imigration.h"

// The only schema step of logs.db: the migrations register and the logs table.
class InitLogMigration : public IMigration
{
public:
    QString name() const override;
    bool up(const QSqlDatabase &db) override;
    bool down(const QSqlDatabase &db) override;
};

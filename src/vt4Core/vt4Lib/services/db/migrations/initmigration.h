#pragma once

#include "services/db/imigration.h"

// The first schema: the tables every database had before any later step.
class InitMigration : public IMigration
{
public:
    QString name() const override;
    bool up(const QSqlDatabase &db) override;
    bool down(const QSqlDatabase &db) override;
};

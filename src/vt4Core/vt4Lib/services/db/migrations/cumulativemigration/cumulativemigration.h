#pragma once

#include "services/db/imigration.h"

// The whole current schema in one pass, for a database that records no step.
// Its own name is never recorded.
class CumulativeMigration : public IMigration
{
public:
    QString name() const override;
    bool up(const QSqlDatabase &db) override;
    bool down(const QSqlDatabase &db) override;
    // The same drops, stopping and reporting at the first one that fails.
    bool downChecked(const QSqlDatabase &db);
};

/*
 * Declares the step that takes ChangeOrderSql's columns to an older database and back.
 */
#pragma once

#include "services/db/imigration.h"

class ChangeOrderMigration : public IMigration
{
public:
    QString name() const override;
    bool up(const QSqlDatabase &db) override;
    bool down(const QSqlDatabase &db) override;
};

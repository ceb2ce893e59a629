#pragma once

#include "services/db/imigration.h"

#include <QString>

class JournalCountMigration : public IMigration
{
public:
    QString name() const override;
    bool up(const QSqlDatabase &db) override;
    bool down(const QSqlDatabase &db) override;

    // Checks the count's table, row and triggers against the rows, on the caller's connection
    // and inside the caller's transaction; the database service does so at every start, after
    // the schema steps. A count that is right with all its triggers is left untouched, so an
    // ordinary start writes and logs nothing; the cost is one pass over the unsent rows' index.
    // A count lost or set by hand, a trigger lost, or the count's name taken by a view or an
    // index in its place, is made again from the rows and logged.
    // A file without the journal tables is logged and left as it is. False, with the reason,
    // when the repair fails.
    static bool recount(const QSqlDatabase &db, QString *error);
};

/*
 * Selects every department row whose deleted_at is NULL, binding no parameters.
 */
#include "departmentlogic.h"

#include "shared/querylogic.h"

QFuture<QList<Department>> DepartmentLogic::departments()
{
    return QueryLogic::list<Department>(QStringLiteral("SELECT * FROM department d WHERE d.deleted_at IS NULL"));
}

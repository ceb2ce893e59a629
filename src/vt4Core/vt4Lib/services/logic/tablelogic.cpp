#include "tablelogic.h"

#include "shared/querylogic.h"

QFuture<Table> TableLogic::tableLogic()
{
    // "table" is a keyword; the quoted word stands for the table's name.
    return QueryLogic::record<Table>(QStringLiteral(" SELECT t.*  FROM 'table' t  WHERE t.uuid = ?"),
                                     {QueryLogic::text(m_uuid)});
}

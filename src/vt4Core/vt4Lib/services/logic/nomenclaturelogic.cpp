/*
 * Looks up a nomenclature row by binding the id given at construction.
 */
#include "nomenclaturelogic.h"

#include "shared/querylogic.h"

QFuture<Nomenclature> NomenclatureLogic::nomenclature()
{
    return QueryLogic::record<Nomenclature>(QStringLiteral(" SELECT n.*  FROM nomenclature n  WHERE n.id = ? "),
                                            {m_id});
}

#pragma once

#include "entities/nomenclature.h"

#include <QFuture>

// Reads one stock item by its id, soft-deleted ones included.
class NomenclatureLogic
{
public:
    explicit NomenclatureLogic(int id) : m_id(id) {}

    QFuture<Nomenclature> nomenclature();

private:
    int m_id;
};

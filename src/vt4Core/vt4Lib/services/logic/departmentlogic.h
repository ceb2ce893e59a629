#pragma once

#include "entities/department.h"

#include <QFuture>
#include <QList>

// Lists the live departments; the key is not used by the read.
class DepartmentLogic
{
public:
    explicit DepartmentLogic(int id) : m_id(id) {}

    QFuture<QList<Department>> departments();

private:
    int m_id;
};

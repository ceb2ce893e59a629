#pragma once

#include "services/iservice.h"

// Marking documents: nothing in this edition.
class DocsInBoxMarkingService : public IService
{
public:
    explicit DocsInBoxMarkingService(QObject *parent = nullptr) : IService(parent) {}

    void run() override {}
    void stop() override {}
};

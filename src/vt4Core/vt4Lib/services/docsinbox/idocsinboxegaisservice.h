#pragma once

#include "services/iservice.h"

// Alcohol documents of the state system.
class IDocsInBoxEgaisService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

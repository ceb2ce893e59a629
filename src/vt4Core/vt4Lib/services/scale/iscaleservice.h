#pragma once

#include "services/iservice.h"

// Scales.
class IScaleService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

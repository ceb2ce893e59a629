#pragma once

#include "services/iservice.h"

// Card payment terminals.
class IAcquiringService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

#pragma once

#include "services/iservice.h"

// Online checks of marking codes.
class ICodeCheckService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

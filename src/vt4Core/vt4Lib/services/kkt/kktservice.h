#pragma once

#include "services/iservice.h"

class AppEnv;

namespace Kkt {

// The fiscal register service as the sale pipeline and the cash drawer see it.
class AbstractService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

// The fiscal registers of the point. In this build it configures no register: run() and
// stop() do nothing and no notice is emitted.
class Service : public AbstractService
{
    Q_OBJECT
public:
    explicit Service(AppEnv *env, QObject *parent = nullptr) : AbstractService(parent), m_env(env) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}

protected:
    AppEnv *m_env;
};

} // namespace Kkt

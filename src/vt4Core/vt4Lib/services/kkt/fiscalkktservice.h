#pragma once

#include "services/iservice.h"

class AppEnv;
class ICodeCheckService;
class LogicService;
namespace Kkt {
class AbstractService;
}

// The fiscal sale of paid receipts.
class IFiscalKktService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

// In this build it sells nothing: run() and stop() do nothing.
class FiscalKktService : public IFiscalKktService
{
    Q_OBJECT
public:
    FiscalKktService(AppEnv *env, Kkt::AbstractService *kkt, ICodeCheckService *codeCheck, LogicService *logic,
                     QObject *parent = nullptr)
        : IFiscalKktService(parent), m_env(env), m_kkt(kkt), m_codeCheck(codeCheck), m_logic(logic)
    {
    }

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    AppEnv *m_env;
    Kkt::AbstractService *m_kkt;
    ICodeCheckService *m_codeCheck;
    LogicService *m_logic;
};

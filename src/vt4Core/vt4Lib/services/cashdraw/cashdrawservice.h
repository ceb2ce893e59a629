#pragma once

#include "services/iservice.h"

namespace Kkt {
class AbstractService;
}
namespace Printing {
class IPrintService;
}

// The cash drawer.
class ICashdrawService : public IService
{
    Q_OBJECT
public:
    using IService::IService;
};

// In this build no drawer is configured: run() and stop() do nothing.
class CashdrawService : public ICashdrawService
{
    Q_OBJECT
public:
    CashdrawService(Kkt::AbstractService *kkt, Printing::IPrintService *print, QObject *parent = nullptr)
        : ICashdrawService(parent), m_kkt(kkt), m_print(print)
    {
    }

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    Kkt::AbstractService *m_kkt;
    Printing::IPrintService *m_print;
};

#pragma once

#include "services/iservice.h"

#include <QString>

class AppEnv;
namespace Kkt {
class Service;
}

namespace Printing {

// Printing as the cash drawer and the card terminals see it.
class IPrintService : public IService
{
    Q_OBJECT
public:
    using IService::IService;

public Q_SLOTS:
    virtual void printAcquiringSlip(QString slip) = 0;
};

// The printers of the point. In this build it configures no printer: nothing is printed and
// no notice is emitted.
class PrintService : public IPrintService
{
    Q_OBJECT
public:
    PrintService(AppEnv *env, Kkt::Service *kkt, QObject *parent = nullptr)
        : IPrintService(parent), m_env(env), m_kkt(kkt)
    {
    }

public Q_SLOTS:
    void run() override {}
    void stop() override {}
    void printAcquiringSlip(QString slip) override { Q_UNUSED(slip) }

private:
    AppEnv *m_env;
    Kkt::Service *m_kkt;
};

} // namespace Printing

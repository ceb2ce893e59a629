#pragma once

#include "services/iservice.h"

class AppEnv;

// The self-updater. In this build it looks for no update: run() and stop() do nothing.
class UpdateTerminalService : public IService
{
    Q_OBJECT
public:
    explicit UpdateTerminalService(AppEnv *env, QObject *parent = nullptr) : IService(parent), m_env(env) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    AppEnv *m_env;
};

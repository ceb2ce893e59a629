#pragma once

#include "services/iservice.h"

class AppEnv;

// The hourly data retention of the point and log databases. In this build it purges nothing:
// run() and stop() do nothing.
class RotationDBService : public IService
{
    Q_OBJECT
public:
    explicit RotationDBService(AppEnv *env, QObject *parent = nullptr) : IService(parent), m_env(env) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    AppEnv *m_env;
};

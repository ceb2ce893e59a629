#pragma once

#include "services/iservice.h"

class AppEnv;

// Remote support sessions. Built but never started in this edition.
class RemoteControlService : public IService
{
    Q_OBJECT
public:
    explicit RemoteControlService(AppEnv *env, QObject *parent = nullptr) : IService(parent), m_env(env) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    AppEnv *m_env;
};

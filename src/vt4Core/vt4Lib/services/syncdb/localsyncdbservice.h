#pragma once

#include "services/syncdb/ilocalsyncdbservice.h"

class AppEnv;
class LogicService;

// The link to the other terminals of the point. In this build it opens no link: run() and
// stop() do nothing and no signal is emitted.
class LocalSyncDBService : public ILocalSyncDbService
{
    Q_OBJECT
public:
    LocalSyncDBService(AppEnv *env, LogicService *logic, QObject *parent = nullptr);

    bool isConnect() const override { return false; }

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    LogicService *m_logic;
};

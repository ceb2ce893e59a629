#pragma once

#include "services/iservice.h"

// Barcode scanners: nothing in this edition (run, stop and the signals are inert).
class ScanService : public IService
{
    Q_OBJECT
public:
    explicit ScanService(QObject *parent = nullptr) : IService(parent) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}
};

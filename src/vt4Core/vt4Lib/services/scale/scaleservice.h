#pragma once

#include "services/scale/iscaleservice.h"

#include <QJSValue>
#include <QString>

// Scales: nothing in this edition. The slots accept their arguments and never call back;
// testScaleChanged() is never emitted.
class ScaleService : public IScaleService
{
    Q_OBJECT
public:
    explicit ScaleService(QObject *parent = nullptr) : IScaleService(parent) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}
    void edit(QString uuid, QJSValue cb) { Q_UNUSED(uuid) Q_UNUSED(cb) }
    void add() {}
    void save(bool needCheck, QJSValue cb) { Q_UNUSED(needCheck) Q_UNUSED(cb) }
    void remove(QString uuid, QJSValue cb) { Q_UNUSED(uuid) Q_UNUSED(cb) }

Q_SIGNALS:
    void testScaleChanged();
};

#pragma once

#include "services/acquiring/iacquiringservice.h"

#include <QJSValue>
#include <QString>

// Card payment terminals: nothing in this edition. The slots accept their arguments and never
// call back; the signals are never emitted (print(slip) is wired to the print service's slip
// printing all the same).
class AcquiringService : public IAcquiringService
{
    Q_OBJECT
public:
    explicit AcquiringService(QObject *parent = nullptr) : IAcquiringService(parent) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}
    void runActions(QString uuid, QString type, QJSValue cb) { Q_UNUSED(uuid) Q_UNUSED(type) Q_UNUSED(cb) }
    void callBack(QString code) { Q_UNUSED(code) }
    void edit(QString uuid, QJSValue cb) { Q_UNUSED(uuid) Q_UNUSED(cb) }
    void add() {}
    void save(QJSValue cb) { Q_UNUSED(cb) }
    void remove(QString uuid, QJSValue cb) { Q_UNUSED(uuid) Q_UNUSED(cb) }

Q_SIGNALS:
    void pushMessage(QString action, int amount, QString body);
    void closeDialog();
    void pushCodeInput();
    void print(QString slip);
};

#pragma once

#include "services/codecheck/icodecheckservice.h"
#include "shared/flowresult.h"

#include <QJsonObject>
#include <QPromise>
#include <QSharedPointer>

// Marking-code checks: nothing in this edition; addReceitItem is never emitted.
class CodeCheckService : public ICodeCheckService
{
    Q_OBJECT
public:
    explicit CodeCheckService(QObject *parent = nullptr) : ICodeCheckService(parent) {}

public Q_SLOTS:
    void run() override {}
    void stop() override {}

Q_SIGNALS:
    // Asks the core to add a checked item ("create_receipt_item"); the promise gets the answer.
    void addReceitItem(QSharedPointer<QPromise<FlowResult>> promise, QJsonObject data);
};

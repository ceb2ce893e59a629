#pragma once

#include "entities/legalentity.h"
#include "entities/user.h"
#include "flows/iflow.h"

#include <QList>
#include <QString>

// Has the register of every legal entity print its own X-report, all at once, signed by the
// current user. Each register's outcome is kept apart; the failures are joined, in
// legal-entity order, once every register has answered.
class PrintXReportKktFlow : public IFlow
{
public:
    PrintXReportKktFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Call on the environment's thread: the legal entities, the user and the register count
    // are copied there before the body starts on the pool.
    QFuture<QList<QJSValue>> run() override;

    // "Last First Patronymic" without surrounding spaces; an empty middle part leaves two
    // spaces inside.
    static QString cashierName(const User &user);

private:
    QList<QJSValue> body(const QList<LegalEntity> &legalEntities, const User &cashier, int registerCount) const;
};

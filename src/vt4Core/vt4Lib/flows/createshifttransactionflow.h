#pragma once

#include "flows/iflow.h"

#include <QString>

class User;

// Records one cash movement of the open general shift, a replenishment or an expense; a fiscal
// one goes through the legal entity's register first and is recorded only once the register
// has carried it out.
class CreateShiftTransactionFlow : public IFlow
{
public:
    CreateShiftTransactionFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    // The register's cash-in or cash-out; throws when the register did not confirm it.
    void moveCashOnRegister(const User &cashier) const;

    QString m_type;
    int m_categoryId;
    int m_amount;
    QString m_comment;
    bool m_isFiscal;
    int m_legalEntityId;
    qint64 m_processedAt;
    int m_paymentTypeId;
};

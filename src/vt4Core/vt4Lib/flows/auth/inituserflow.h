#pragma once

#include "flows/iflow.h"

class UserModel;

// "init_user_flow": makes a member of staff the current user of a waiter terminal and
// remembers them in the stored waiter link.
//
// On the global pool, without a transaction of its own: the user list is reloaded; with a
// "code" the first active, live user with that PIN is taken ([true] and nothing written when
// there is none) and their id is written into the `config` row "waiter-config"; without one
// the user the environment's waiter link names is taken, or the empty user when that user is
// unknown or not usable (inactive, deleted, no PIN). Then the user becomes current and the
// shifts are brought up to date as the PIN login does. Answers [false]; an AppException
// answers [message, description] with the critical "[FLOW][INIT]" line. The code is never
// logged.
class InitUserFlow : public IFlow
{
public:
    InitUserFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QList<QJSValue> body();
    void rememberUser(int userId);

    QString m_code;
    UserModel *m_users;
};

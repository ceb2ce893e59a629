#pragma once

#include "flows/iflow.h"

// "logout_user": empties the environment's current user. Nothing else changes: the shifts,
// the current order and the configuration stay, logOut is not emitted, nothing is written
// or logged. Always answers [].
class LogoutUserFlow : public IFlow
{
public:
    LogoutUserFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Ready answer; the user variable changes (and announces) on the calling thread.
    QFuture<QList<QJSValue>> run() override;
};

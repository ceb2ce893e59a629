#pragma once

#include "flows/iflow.h"

class UserModel;

// "auth_pin_code": unlocks the terminal for the member of staff whose PIN is "code".
//
// The first active, live user with exactly that PIN becomes the current user; then the
// general shift (read only when the environment holds none) and the user's personal shift
// under it are brought into the environment. Answers [false]; a code no usable user has
// answers [true] and changes nothing. A failed shift read answers [message, description]
// with the user already set. Ready answer: the reads are waited for on the calling thread.
// The code is a secret: never logged.
class AuthPinCodeFlow : public IFlow
{
public:
    AuthPinCodeFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_code;
    UserModel *m_users;
};

#pragma once

#include <QJsonObject>

// The one masking of secrets in argument objects before they are logged (flow dispatch,
// remote runs, flow commands). The value of every member named "code", "pin", "pin_code",
// "password", "token", "access_token" or "refresh_token" becomes "***", whatever its type;
// a text member named "domain" keeps what stands before its first "/" and the rest becomes
// "***" (a terminal uuid typed for support mode). Names match in any letter case, at any
// depth, inside arrays too. Everything else is copied unchanged.
QJsonObject maskSecrets(const QJsonObject &object);

/*
 * Copies a JSON object member by member, replacing secret values on the way. maskSecrets() decides
 * by member name, and masked() sends nested objects back to it and arrays through maskedArray(),
 * so the walk reaches every depth while the input stays unchanged.
 */
#include "shared/secretmask.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

namespace {

const QLatin1String kMask("***");

bool isSecretName(const QString &name)
{
    static const QLatin1String secrets[] = {
        QLatin1String("code"),         QLatin1String("pin"),
        QLatin1String("pin_code"),     QLatin1String("password"),
        QLatin1String("token"),        QLatin1String("access_token"),
        QLatin1String("refresh_token"),
    };
    for (const QLatin1String secret : secrets) {
        if (name.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Needed ahead of its definition because maskedArray() and masked() call each other.
QJsonValue masked(const QJsonValue &value);

QJsonArray maskedArray(const QJsonArray &array)
{
    QJsonArray out;
    for (const QJsonValue &item : array)
        out.append(masked(item));
    return out;
}

QJsonValue masked(const QJsonValue &value)
{
    if (value.isObject())
        return maskSecrets(value.toObject());
    if (value.isArray())
        return maskedArray(value.toArray());
    return value;
}

QString maskedDomain(const QString &domain)
{
    const qsizetype slash = domain.indexOf(QLatin1Char('/'));
    return slash < 0 ? domain : domain.left(slash + 1) + kMask;
}

} // namespace

QJsonObject maskSecrets(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = it.key();
        // The name is tested before the value's type, so an object under "token" is replaced whole
        // and never walked.
        if (isSecretName(name))
            out.insert(name, QString(kMask));
        else if (it.value().isString() && name.compare(QLatin1String("domain"), Qt::CaseInsensitive) == 0)
            out.insert(name, maskedDomain(it.value().toString()));
        else
            out.insert(name, masked(it.value()));
    }
    return out;
}

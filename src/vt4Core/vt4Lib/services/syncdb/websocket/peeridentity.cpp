#include "services/syncdb/websocket/peeridentity.h"

#include "appenv.h"

namespace PeerIdentity {

QString messageId(const AppEnv *env)
{
    return QStringLiteral("%1-%2").arg(env->shortAppName.get(), env->terminalUuid.get());
}

QString peerId(const AppEnv *env)
{
    return QStringLiteral("%1-%2").arg(env->terminalUuid.get(), env->shortAppName.get());
}

bool sameTerminal(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = a.indexOf(QLatin1Char('-')); i >= 0; i = a.indexOf(QLatin1Char('-'), i + 1)) {
        const QStringView left = QStringView(a).left(i);
        const QStringView right = QStringView(a).mid(i + 1);
        if (QStringView(b).startsWith(right) && b.at(right.size()) == QLatin1Char('-') && QStringView(b).endsWith(left))
            return true;
    }
    return false;
}

} // namespace PeerIdentity

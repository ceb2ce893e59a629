#include "services/syncdb/websocket/peeridentity.h"

#include "appenv.h"

namespace PeerIdentity {

QString terminalUuid(const AppEnv *env)
{
    // Outside a support session the two are the same; before the command line is read the own
    // uuid is not known yet.
    const QString own = env->ownTerminalUuid();
    if (env->isSupportMode.get() && !own.isEmpty())
        return own;
    return env->terminalUuid.get();
}

QString messageId(const AppEnv *env)
{
    return QStringLiteral("%1-%2").arg(env->shortAppName.get(), terminalUuid(env));
}

QString peerId(const AppEnv *env)
{
    return QStringLiteral("%1-%2").arg(terminalUuid(env), env->shortAppName.get());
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

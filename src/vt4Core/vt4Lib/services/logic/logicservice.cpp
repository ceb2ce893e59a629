/*
 * Resolves a shift key: a given uuid is used as it is, and an empty one becomes the current
 * general shift's uuid.
 */
#include "logicservice.h"

#include "appenv.h"

#include <QMutexLocker>

LogicService::LogicService(AppEnv *env, QObject *parent) : IService(parent), m_env(env)
{
    // The environment's general shift, copied under its own lock on whichever thread asks.
    if (env)
        m_generalShift = [env] { return env->generalShift.get(); };
}

void LogicService::setGeneralShiftSource(GeneralShiftSource source)
{
    QMutexLocker lock(&m_shiftSourceLock);
    m_generalShift = std::move(source);
}

ShiftLogic LogicService::shift(const QString &uuid) const
{
    if (!uuid.isEmpty())
        return ShiftLogic(uuid);
    // Copied under the lock but called after its release, so the source can take a lock of its own
    // without nesting the two.
    GeneralShiftSource source;
    {
        QMutexLocker lock(&m_shiftSourceLock);
        source = m_generalShift;
    }
    const Shift current = source ? source() : Shift();
    return ShiftLogic(current.uuid);
}

#include "moc_logicservice.cpp"

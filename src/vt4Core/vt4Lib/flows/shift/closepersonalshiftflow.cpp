/*
 * Closes a single personal shift, which may belong to a user other than the one at this terminal.
 * The uuid and closing date are settled when the flow is built, and the shift itself is read in
 * the pool body, so its state is checked just before the write. The environment is updated after
 * the commit, and only if it holds this very shift.
 */
#include "flows/shift/closepersonalshiftflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/shift/shiftflowsupport.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

VT_REGISTER_FLOW("close_personal_shift", ClosePersonalShiftFlow)

ClosePersonalShiftFlow::ClosePersonalShiftFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("close_personal_shift_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid"), env->personalShift.get().uuid))
    , m_closeDate(this->args.value(QLatin1String("close_date")).toInteger(FlowClock::nowSecs()))
{
}

QFuture<QList<QJSValue>> ClosePersonalShiftFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CLOSEPERSONALSHIFT", 2), [this] {
        const QString refusal = QObject::tr("Невозможно закрыть личную смену!");
        const AccessAnswer access = businessAccessService->can(BusinessAccessService::ClosePersonalShift, QVariant());
        if (!access.allowed)
            throw TextException(refusal, access.message);

        Shift shift = logicService->personalShift(m_uuid).shift().result();
        // The type test keeps the uuid of a general shift from being closed here, which would
        // leave its personal shifts open.
        if (shift.uuid.isEmpty() || shift.type != Shift::PERSONAL_TYPE)
            throw TextException(refusal, QObject::tr("Личная смена не найдена"));
        // A second close would overwrite the first closing time.
        if (!shift.isOpened())
            throw TextException(refusal, QObject::tr("Личная смена уже закрыта"));

        // Works from the stored updated_at, so the value must still be the one read above.
        ShiftFlows::touch(shift, m_closeDate);
        shift.closed_at = m_closeDate;
        shift.mark({"updated_at", "closed_at"});

        ShiftFlows::store(env, {shift});
        SqlTransaction::afterCommit([env = env, shift] {
            // Another user's shift closed from here leaves this terminal's own one as it is.
            if (env->personalShift.get().uuid == shift.uuid)
                env->personalShift.set(shift);
        });
        return QList<QJSValue>();
    });
}

/*
 * Creates a personal shift for a staff member and makes it the environment's current one. The user
 * and the parent general shift default to the environment's values at the moment the flow is
 * built, so a later change there does not affect this run. The pool body checks access and the
 * uuid, numbers the shift, stores it and publishes it after the commit. Unlike a general shift, it
 * is stored without cash amounts.
 */
#include "flows/shift/openpersonalshiftflow.h"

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

VT_REGISTER_FLOW("open_personal_shift", OpenPersonalShiftFlow)

OpenPersonalShiftFlow::OpenPersonalShiftFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("open_personal_shift_flow"))
    , m_userId(JsonRead::toInt(this->args, QStringLiteral("user_id"), env->user.get().id))
    , m_parentUuid(JsonRead::toString(this->args, QStringLiteral("parent_uuid"), env->generalShift.get().uuid))
    , m_uuid(ShiftFlows::newShiftUuid(this->args))
    , m_openDate(this->args.value(QLatin1String("open_date")).toInteger(FlowClock::nowSecs()))
{
}

QFuture<QList<QJSValue>> OpenPersonalShiftFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("OPENPERSONALSHIFT", 2), [this] {
        const QString refusal = QObject::tr("Невозможно открыть личную смену!");
        const AccessAnswer access = businessAccessService->can(BusinessAccessService::OpenPersonalShift, QVariant());
        if (!access.allowed)
            throw TextException(refusal, access.message);
        // Comes before the write because a caller may supply the uuid, and an existing shift with
        // it would be replaced.
        ShiftFlows::requireUnusedUuid(m_uuid, refusal);

        Shift shift;
        shift.uuid = m_uuid;
        shift.parent_uuid = m_parentUuid;
        // Numbers run on across general shifts: the query always runs, "number" only overrides.
        shift.number = logicService->shift(QString()).nextPersonalShiftNumber(m_userId).result();
        // Tests for the key rather than the value, so an explicit 0 also overrides the sequence.
        if (args.contains(QLatin1String("number")))
            shift.number = args.value(QLatin1String("number")).toInt();
        shift.type = Shift::PERSONAL_TYPE;
        shift.user_id = m_userId;
        shift.created_by = m_userId;
        shift.created_at = m_openDate;
        shift.updated_at = m_openDate;
        shift.closed_at = 0;
        // Lists the fields assigned above; a field added to this shift needs its name here as
        // well.
        shift.mark({"uuid", "parent_uuid", "number", "type", "user_id", "created_by", "created_at", "updated_at",
                    "closed_at"});

        ShiftFlows::store(env, {shift});
        // Waits for the commit so that the environment does not point at a shift that was rolled
        // back.
        SqlTransaction::afterCommit([env = env, shift] { env->personalShift.set(shift); });
        return QList<QJSValue>{QJSValue(false), QJSValue(double(shift.created_at))};
    });
}

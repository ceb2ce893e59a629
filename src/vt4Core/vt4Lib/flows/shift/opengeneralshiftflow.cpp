/*
 * Creates a general shift with its opening cash and makes it current. Uuid, opening date and
 * balances are fixed when the flow is built; the pool body then checks access, that the last
 * general shift is not open, that the user exists and that the uuid is free. The shift and its
 * amounts are stored together, and the environment switches to the new shift after the commit.
 */
#include "flows/shift/opengeneralshiftflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/shift/shiftflowsupport.h"
#include "models/usermodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

VT_REGISTER_FLOW("open_shift", OpenGeneralShiftFlow)

OpenGeneralShiftFlow::OpenGeneralShiftFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("open_general_shift_flow"))
    , m_userId(JsonRead::toInt(this->args, QStringLiteral("user_id"), env->user.get().id))
    , m_uuid(ShiftFlows::newShiftUuid(this->args))
    , m_openDate(this->args.value(QLatin1String("open_date")).toInteger(FlowClock::nowSecs()))
    , m_comment(JsonRead::toString(this->args, QStringLiteral("comment")))
    , m_balances(JsonRead::toArray(this->args, QStringLiteral("cash_balance_json")))
{
}

QFuture<QList<QJSValue>> OpenGeneralShiftFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("OPENGENERALSHIFT", 2), [this] {
        const QString refusal = QObject::tr("Невозможно открыть смену!");
        const AccessAnswer access = businessAccessService->can(BusinessAccessService::OpenShift, QVariant());
        if (!access.allowed)
            throw TextException(refusal, access.message);
        // The environment learns of a new shift only after its commit: a second opening that
        // starts before then must still find the stored one.
        if (logicService->shift(QString()).lastGeneral().result().isOpened())
            throw TextException(refusal, QObject::tr("Общая смена уже открыта"));

        const User user = env->userModel.byId(m_userId);
        if (!user.isValid())
            throw TextException(QObject::tr("Пользователь не найден!"), QString());
        // A uuid may come from the caller, and storing under one already in use would replace that
        // shift.
        ShiftFlows::requireUnusedUuid(m_uuid, refusal);

        Shift shift;
        shift.uuid = m_uuid;
        shift.parent_uuid = QString();
        shift.type = Shift::GENERAL_TYPE;
        shift.user_id = user.id;
        // The next number in sequence is the default. If it is 12 and the arguments hold "number"
        // 40, the shift is stored as 40; a "number" that is not an integer becomes 0.
        shift.number = logicService->shift(QString()).nextGeneralShiftNumber().result();
        if (args.contains(QLatin1String("number")))
            shift.number = args.value(QLatin1String("number")).toInt();
        shift.is_fiscal = false;
        shift.created_by = user.id;
        shift.created_at = m_openDate;
        shift.updated_at = m_openDate;
        // Zero marks a shift that has not been closed.
        shift.closed_at = 0;
        // Needs the shift's uuid, which each amount carries as its link. The amounts take the
        // current time, while the shift itself takes open_date.
        const ShiftFlows::Balances balances =
            ShiftFlows::balances(m_balances, shift.uuid, ShiftAmount::TYPE_CREATED, FlowClock::nowSecs());
        shift.created_amount = balances.total;
        shift.created_comment = m_comment;
        shift.mark({"uuid", "parent_uuid", "type", "user_id", "number", "is_fiscal", "created_by", "created_at",
                    "updated_at", "closed_at", "created_amount", "created_comment"});

        ShiftFlows::store(env, {shift}, balances.amounts);
        // The personal shift is cleared along with the switch, since it was opened before this
        // general shift. Working on copies, the handler does not need the flow object to be alive.
        SqlTransaction::afterCommit([env = env, shift] {
            env->generalShift.set(shift);
            env->personalShift.set(Shift());
        });
        // Returns the opening date actually stored, as a double because JavaScript numbers are
        // doubles.
        return QList<QJSValue>{QJSValue(false), QJSValue(double(shift.created_at))};
    });
}

/*
 * Closes the general shift together with its personal shifts as one write. The pool body checks
 * access, the user and that the shift is still open, then stamps every shift with the same closing
 * date and collects them in one list. That list and the closing cash go to ShiftFlows::store, and
 * the environment's current shifts are replaced after the commit. The general shift has to be the
 * last element, because the commit handler finds it by position.
 */
#include "flows/shift/closegeneralshiftflow.h"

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

VT_REGISTER_FLOW("close_shift", CloseGeneralShiftFlow)

CloseGeneralShiftFlow::CloseGeneralShiftFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("close_general_shift_flow"))
    , m_userId(JsonRead::toInt(this->args, QStringLiteral("user_id"), env->user.get().id))
    , m_closeDate(this->args.value(QLatin1String("close_date")).toInteger(FlowClock::nowSecs()))
    , m_comment(JsonRead::toString(this->args, QStringLiteral("comment")))
    , m_balances(JsonRead::toArray(this->args, QStringLiteral("cash_balance_json")))
{
}

QFuture<QList<QJSValue>> CloseGeneralShiftFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CLOSEGENERALSHIFT", 2), [this] {
        const QString refusal = QObject::tr("Невозможно закрыть смену");
        const AccessAnswer access = businessAccessService->can(BusinessAccessService::CloseShift, QVariant());
        if (!access.allowed)
            throw TextException(refusal, access.message);
        if (!env->userModel.byId(m_userId).isValid())
            throw TextException(QObject::tr("Пользователь не найден"), QString());

        const ShiftLogic current = logicService->shift(QString());
        Shift general = current.shift().result();
        if (general.uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Общая смена еще не открыта"));
        // Closing again would overwrite the closing time and cash of the earlier close.
        if (!general.isOpened())
            throw TextException(refusal, QObject::tr("Общая смена уже закрыта"));

        QList<Shift> shifts;
        for (Shift personal : ShiftLogic(general.uuid).personalShifts().result()) {
            personal.closed_at = m_closeDate;
            // May leave updated_at later than closed_at: a shift last updated at 1000 and closed
            // at 1000 gets closed_at 1000 and updated_at 1001.
            ShiftFlows::touch(personal, m_closeDate);
            personal.mark({"closed_at", "updated_at"});
            shifts.append(personal);
        }

        general.closed_at = m_closeDate;
        ShiftFlows::touch(general, m_closeDate);
        general.is_fiscal = false;
        // The amounts are stamped with the current time, even when close_date names another
        // moment.
        const ShiftFlows::Balances balances =
            ShiftFlows::balances(m_balances, general.uuid, ShiftAmount::TYPE_CLOSED, FlowClock::nowSecs());
        general.closed_amount = balances.total;
        general.closed_comment = m_comment;
        general.mark({"closed_at", "updated_at", "is_fiscal", "closed_amount", "closed_comment"});
        // Appended after the personal shifts on purpose: the handler below reads it with last()
        // and treats the rest as personal.
        shifts.append(general);

        ShiftFlows::store(env, shifts, balances.amounts);
        // Captures the environment pointer and a copy of the list rather than this, so the handler
        // does not depend on the flow object. Nothing in the environment changes if the
        // transaction fails.
        SqlTransaction::afterCommit([env = env, shifts] {
            env->generalShift.set(shifts.last());
            // The environment's personal shift follows only when it is one of those closed here.
            const QString held = env->personalShift.get().uuid;
            // Stops before the last element, the general shift. With no personal shifts the size
            // is 1 and the loop body does not run.
            for (qsizetype i = 0; i + 1 < shifts.size(); ++i) {
                if (!held.isEmpty() && shifts.at(i).uuid == held)
                    env->personalShift.set(shifts.at(i));
            }
        });
        // The date goes out as a double, the number type of JavaScript.
        return QList<QJSValue>{QJSValue(false), QJSValue(double(m_closeDate))};
    });
}

/*
 * Records cash put into or taken out of the general shift, moving it on the cash register first
 * when the movement is fiscal. run() checks the type, amount, user and access rule, fills the
 * movement, calls moveCashOnRegister() if needed and then stores the row in a short transaction of
 * its own. The order matters: a register failure leaves no row behind, while a failed save after
 * the register has answered is logged with the movement's details. Errors leave the body as
 * exceptions.
 */
#include "flows/createshifttransactionflow.h"

#include "appenv.h"
#include "entities/shifttransaction.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "kkt/kktexception.h"
#include "kkt/tasks.h"
#include "models/legalentitymodel.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/kkt/kktservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QJsonValue>

#include <limits>

VT_REGISTER_FLOW("create_shift_transaction", CreateShiftTransactionFlow)

namespace {

// A 32-bit integer, or the default for anything else (a fraction, a text, out of range).
int int32Of(const QJsonObject &args, const char *key)
{
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    // toInteger() returns its default for a number that is not whole, so the smallest qint64 marks
    // such input. 1.5 gives 0 this way, and 3000000000 gives 0 through the range test.
    const qint64 n = value.toInteger(std::numeric_limits<qint64>::min());
    if (n == std::numeric_limits<qint64>::min() || n < std::numeric_limits<qint32>::min()
        || n > std::numeric_limits<qint32>::max())
        return 0;
    return int(n);
}

// Describes the movement for the two error lines in run(), where no stored row exists to look it
// up by.
QString movementText(const ShiftTransaction &movement)
{
    return QStringLiteral("type=%1 amount=%2 legal_entity=%3 shift=%4 uuid=%5")
        .arg(FlowLog::quoted(movement.type))
        .arg(movement.amount)
        .arg(movement.legal_entity_id)
        .arg(FlowLog::quoted(movement.shift_uuid), FlowLog::quoted(movement.uuid));
}

} // namespace

// The initialisers read this->args, the base's member, because the parameter of the same name has
// already been moved from.
CreateShiftTransactionFlow::CreateShiftTransactionFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("create_shift_transaction_flow"))
    , m_type(this->args.value(QLatin1String("type")).toString())
    , m_categoryId(int32Of(this->args, "categoryId"))
    , m_amount(int32Of(this->args, "amount"))
    , m_comment(this->args.value(QLatin1String("comment")).toString())
    , m_isFiscal(this->args.value(QLatin1String("isFiscal")).toBool(false))
    , m_legalEntityId(int32Of(this->args, "legalEntityId"))
    , m_processedAt(this->args.value(QLatin1String("processedAt")).toInteger(0))
    , m_paymentTypeId(int32Of(this->args, "paymentTypeId"))
{
}

QFuture<QList<QJSValue>> CreateShiftTransactionFlow::run()
{
    // No transaction around the body: the register call must not hold the write lock.
    return FlowBody::onPool(
        VT_FLOW_FAILURE("CREATESHIFTTRANSACTION", 2),
        [this] {
            const QString refusal = QObject::tr("Невозможно провести транзакцию");
            // moveCashOnRegister() treats whatever is not an expense as cash in, so this check is
            // what keeps an unknown type from adding cash on the register.
            if (m_type != ShiftTransaction::TYPE_REPLENISHMENT && m_type != ShiftTransaction::TYPE_EXPENSE)
                throw TextException(refusal, QObject::tr("Неизвестный тип транзакции"));
            // This also catches amounts int32Of() could not take: 10.5 or 3000000000 arrives here
            // as 0.
            if (m_amount <= 0)
                throw TextException(refusal, QObject::tr("Сумма транзакции должна быть больше нуля"));
            const User cashier = env->user.get();
            if (!cashier.isValid())
                throw TextException(refusal, QObject::tr("Пользователь не авторизован"));

            const qint64 now = FlowClock::nowSecs();
            // A fiscal movement takes place on the register during this run, so it gets the
            // current time and the caller's value is ignored. A non-fiscal one keeps the value
            // sent, or 0 when there is none.
            const qint64 processedAt = m_isFiscal ? now : m_processedAt;
            const AccessAnswer access = businessAccessService->can(
                BusinessAccessService::CreateTransaction,
                QVariant(QJsonObject{{"processed_at", processedAt}, {"is_fiscal", m_isFiscal}}));
            // Here the rule's own message is the heading, with no description, unlike the refusals
            // above.
            if (!access.allowed)
                throw TextException(access.message, QString());

            ShiftTransaction movement;
            // The uuid is made before the register is called, so both error lines can name the
            // movement even though it was not stored.
            movement.uuid = SyncRepo::newUuid();
            movement.shift_uuid = env->generalShift.get().uuid;
            movement.type = m_type;
            movement.finance_category_id = m_categoryId;
            movement.is_fiscal = m_isFiscal;
            movement.legal_entity_id = m_legalEntityId;
            movement.amount = m_amount;
            movement.comment = m_comment;
            movement.payment_type_id = m_paymentTypeId;
            movement.created_by = cashier.id;
            movement.processed_at = processedAt;
            movement.created_at = now;
            movement.updated_at = now;
            movement.mark({"uuid", "shift_uuid", "type", "finance_category_id", "is_fiscal", "legal_entity_id",
                           "amount", "comment", "payment_type_id", "created_by", "processed_at", "created_at",
                           "updated_at"});

            if (m_isFiscal) {
                try {
                    // Must return normally before the row is written. Only an unknown outcome is
                    // handled here, since the cash may or may not have moved; other exceptions go
                    // straight out of the body, also without a row.
                    moveCashOnRegister(cashier);
                } catch (const Kkt::OutcomeUnknownException &e) {
                    VT_LOG(3, QStringLiteral("[FLOW][CREATESHIFTTRANSACTION] op=kkt status=unknown ")
                                  + movementText(movement) + QStringLiteral(" msg=") + FlowLog::quoted(e.message()));
                    throw TextException(QObject::tr("Результат операции на ККТ неизвестен, проверьте ККТ"),
                                        e.message());
                }
            }

            try {
                // Immediate mode takes SQLite's write lock at the start. Opening the transaction
                // only now means the lock is not held while the register works, which can take
                // long.
                SqlTransaction write(ThreadStorage::instance()->database(), SqlTransaction::Mode::Immediate);
                env->syncModel->store(movement).waitForFinished();
                write.commit();
            } catch (const AppException &e) {
                // The register has moved the cash already: the record of it is what got lost.
                if (m_isFiscal)
                    VT_LOG(3, QStringLiteral("[FLOW][CREATESHIFTTRANSACTION] op=save status=lost ")
                                  + movementText(movement) + QStringLiteral(" msg=") + FlowLog::quoted(e.message())
                                  + QStringLiteral(" desc=") + FlowLog::quoted(logDescription(e)));
                throw;
            }
            // Success answers [false] here, not the empty list that create_client gives.
            return QList<QJSValue>{QJSValue(false)};
        },
        FlowBody::Transaction::None);
}

// Sends one cash task and blocks the pool thread until the register answers. A normal return means
// an answer arrived; failures come out as exceptions. It relies on run() having checked the type
// and that the amount is above zero.
void CreateShiftTransactionFlow::moveCashOnRegister(const User &cashier) const
{
    QSharedPointer<Kkt::ITask> task;
    if (m_type == ShiftTransaction::TYPE_EXPENSE)
        task.reset(new Kkt::CashOutTask(m_amount));
    else
        task.reset(new Kkt::CashInTask(m_amount));
    // Trimming removes the outer spaces left when the last name or patronymic is empty.
    task->operatorName = QStringLiteral("%1 %2 %3").arg(cashier.lastname, cashier.firstname, cashier.patronymic).trimmed();
    task->operatorVatin = cashier.inn;

    const LegalEntity legalEntity = env->legalEntityModel.byId(m_legalEntityId);
    // A legal entity id that matches nothing is passed on as an empty uuid; it does not stop the
    // operation here.
    QFuture<QJsonObject> done = kktService->exec(legalEntity.isValid() ? legalEntity.uuid : QString(), task);
    // The wait rethrows an exception held by the future, which lets run() tell an unknown outcome
    // from other failures.
    done.waitForFinished();
    // A service gone before the task ran leaves the future without an answer.
    if (done.isCanceled() || done.resultCount() == 0)
        throw KktException(KktException::KktNotConnected);
}

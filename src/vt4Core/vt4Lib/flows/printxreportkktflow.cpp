/*
 * Asks the register of each valid legal entity for an X-report and waits for all the answers.
 * run() copies what the job needs and hands body() to the pool, where each legal entity gets its
 * own task through kktService. The futures are collected first and waited on afterwards, so an
 * AppException from one register does not keep the others from being heard. Failures are gathered
 * into one text and thrown at the end; with none, the flow returns an empty list.
 */
#include "flows/printxreportkktflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "kkt/tasks.h"
#include "models/legalentitymodel.h"
#include "services/kkt/kktservice.h"
#include "shared/appexception.h"

#include <QFuture>
#include <QSharedPointer>

VT_REGISTER_FLOW("print_xreport_kkt_flow", PrintXReportKktFlow)

PrintXReportKktFlow::PrintXReportKktFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("print_xreport_kkt_flow"))
{
}

QString PrintXReportKktFlow::cashierName(const User &user)
{
    // The three-argument arg() substitutes in a single pass, so a "%2" inside a name stays plain
    // text.
    return QStringLiteral("%1 %2 %3").arg(user.lastname, user.firstname, user.patronymic).trimmed();
}

QFuture<QList<QJSValue>> PrintXReportKktFlow::run()
{
    const QList<LegalEntity> legalEntities = env->legalEntityModel.snapshot()->list;
    const User cashier = env->user.get();
    // A null service counts as 0 registers, which makes body() refuse before it uses kktService.
    const int registerCount = kktService ? kktService->kktCount() : 0;
    return FlowBody::onPool(
        VT_FLOW_FAILURE("PRINTXREPORTKKT", 2),
        [this, legalEntities, cashier, registerCount] { return body(legalEntities, cashier, registerCount); },
        FlowBody::Transaction::None);
}

QList<QJSValue> PrintXReportKktFlow::body(const QList<LegalEntity> &legalEntities, const User &cashier,
                                          int registerCount) const
{
    if (registerCount == 0)
        throw TextException(QObject::tr("Не удалось распечатать отчет"), QObject::tr("Ккт не найдены"));

    const QString name = cashierName(cashier);
    // Every task is handed out before the first wait, so the registers print at the same time.
    QList<QFuture<QJsonObject>> answers;
    for (const LegalEntity &legalEntity : legalEntities) {
        if (!legalEntity.isValid())
            continue;
        QSharedPointer<Kkt::ITask> task(new Kkt::XReportTask);
        task->operatorName = name;
        task->operatorVatin = cashier.inn;
        answers << kktService->exec(legalEntity.uuid, task);
    }

    // Read on this thread only, after each wait: registers answer on threads of their own.
    QString failures;
    for (QFuture<QJsonObject> &answer : answers) {
        try {
            // Waiting rethrows an exception stored in the future, so a failed print surfaces here
            // and not at exec().
            answer.waitForFinished();
        } catch (const AppException &e) {
            failures += e.message() + e.description() + QLatin1Char('\n');
        }
    }
    if (!failures.isEmpty())
        throw TextException(QObject::tr("Не удалось напечатать X-отчет"), failures);
    return QList<QJSValue>();
}

#include "flows/printxreportflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "services/printing/printservice.h"
#include "services/printing/xreportdocument.h"

#include <QSharedPointer>

VT_REGISTER_FLOW("print_x_report", PrintXReportFlow)

namespace {

// X-reports printing at once; the others wait their turn without a thread.
FlowBody::Turns xReportTurns;

} // namespace

PrintXReportFlow::PrintXReportFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("print_xreport_flow"))
{
}

QFuture<QList<QJSValue>> PrintXReportFlow::run()
{
    // Only a JSON string names a shift; anything else falls back to the general shift.
    QString shiftUuid = args.value(QStringLiteral("shift_uuid")).toString();
    if (shiftUuid.isEmpty())
        shiftUuid = env->generalShift.get().uuid;

    Printing::IPrintService *printer = printService;
    AppEnv *environment = env;
    return FlowBody::onPoolInTurn(
        xReportTurns, VT_FLOW_FAILURE("PRINTXREPORT", 3),
        [environment, printer, shiftUuid] {
            auto *document = new Printing::XReportDocument(shiftUuid, environment);
            const QSharedPointer<Printing::AbstractPrintableDocument> held(document);
            // Built here rather than through init(): a pool body must not wait for pool work.
            document->build();
            FlowBody::waitFor(printer->print(held));
            return QList<QJSValue>();
        },
        FlowBody::Transaction::None);
}

/*
 * Checks a report supplied by the caller, lays it out and passes it to the print service. The
 * check comes first, so a refused report never becomes a document; the refusal travels in a ready
 * future. For an accepted report the returned future follows the print and ends in an empty list
 * or in the handled failure.
 */
#include "flows/printwarehousereportflow.h"

#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "kktPrintingShared/futurechain.h"
#include "services/printing/printservice.h"
#include "services/printing/warehousereportdocument.h"
#include "shared/appexception.h"

#include <QJsonArray>
#include <QSharedPointer>

VT_REGISTER_FLOW("print_warehouse_report_flow", PrintWarehouseReportFlow)

PrintWarehouseReportFlow::PrintWarehouseReportFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("print_warehouse_report_flow"))
    , m_report(this->args)
{
}

QFuture<QList<QJSValue>> PrintWarehouseReportFlow::run()
{
    const FlowFailure failure = VT_FLOW_FAILURE("PRINTWAREHOUSEREPORT", 3);
    // A peer may send the report: no unbounded layout from one request.
    const QJsonValue items = m_report.value(QStringLiteral("items"));
    QString refusal;
    // A missing "items" key reads as undefined and is refused here too. An empty array passes, as
    // does one of exactly 10000 lines; 10001 is refused.
    if (!items.isArray())
        refusal = QObject::tr("Некорректный список товаров");
    else if (items.toArray().size() > kMaxItems)
        refusal = QObject::tr("Слишком много товаров: не более %1").arg(kMaxItems);
    if (!refusal.isEmpty()) {
        return FlowBody::ready(failure, [refusal]() -> QList<QJSValue> {
            throw TextException(QObject::tr("Не удалось напечатать отчет"), refusal);
        });
    }

    QSharedPointer<Printing::AbstractPrintableDocument> document(new Printing::WarehouseReportDocument(env, m_report));
    // Lays the report out at once.
    document->init().waitForFinished();
    // With a Sync launch the continuation runs on whichever thread finishes the print, so it
    // touches no member.
    return gated(printService->print(document))
        .then(QtFuture::Launch::Sync, [] { return QList<QJSValue>(); })
        .onFailed(FlowBody::failureHandler(failure));
}

/*
 * Queues a warehouse document for the cloud as either a creation or a change. The pool body checks
 * the document kind and compares its dates with the closing date of financial transactions from
 * the common configuration. It then copies the document, adds the operation and a normalised id,
 * and stores it in the sync journal. A refused date throws before anything is queued.
 */
#include "flows/warehouseapi/savewarehouseapiflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/warehouseapi/warehouseapisupport.h"
#include "models/syncmodel.h"
#include "services/env/configs/commonconfig.h"
#include "shared/appexception.h"

#include <QUuid>

VT_REGISTER_FLOW("save_warehouse_api_flow", SaveWarehouseApiFlow)

SaveWarehouseApiFlow::SaveWarehouseApiFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("save_warehouse_api_flow"))
    , m_document(this->args.value(QLatin1String("args")).toObject())
    , m_tableName(this->args.value(QLatin1String("tableName")).toString())
{
}

QFuture<QList<QJSValue>> SaveWarehouseApiFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("SAVEWAREHOUSEAPI", 2), [this] {
        if (!WarehouseApiSupport::isKnownTable(m_tableName))
            throw TextException(QObject::tr("Неизвестный тип документа"), QString());

        const qint64 closing = env->commonConfig.get().date_closing_financial_transactions;
        // Without an AM/PM marker Qt reads hh as a 24-hour value, so this format parses the same
        // as the HH one below.
        const qint64 processedAt =
            WarehouseApiSupport::localSeconds(m_document.value(QLatin1String("processed_at")),
                                              QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // Strictly earlier dates are refused; a date equal to the closing moment passes.
        if (processedAt < closing)
            throw TextException(QObject::tr("Дата проведения не может быть раньше разрешенной"), QString());
        // Invoices carry a second date, the incoming one, which has to meet the same limit.
        if (m_tableName == QLatin1String("warehouse_invoice")) {
            const qint64 docDate = WarehouseApiSupport::localSeconds(m_document.value(QLatin1String("doc_date")),
                                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (docDate < closing)
                throw TextException(QObject::tr("Входящая дата не может быть раньше разрешенной"), QString());
        }

        QJsonObject body = m_document;
        const int id = WarehouseApiSupport::documentId(body.value(QLatin1String("id")));
        // Id 0 means the cloud does not know the document yet, so it goes out as "post" with a
        // null id. An id of 15 goes out as "patch" with the integer 15, replacing whatever form
        // the caller sent.
        if (id == 0) {
            body.insert(QStringLiteral("type_operation"), QStringLiteral("post"));
            body.insert(QStringLiteral("id"), QJsonValue::Null);
        } else {
            body.insert(QStringLiteral("type_operation"), QStringLiteral("patch"));
            body.insert(QStringLiteral("id"), id);
        }

        CloudDocument document;
        const QString documentUuid = body.value(QLatin1String("uuid")).toString();
        // The journal record needs a uuid even when the document has none; a generated one is set
        // on the record, and the body stays as built above.
        document.uuid = documentUuid.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : documentUuid;
        document.resource = m_tableName;
        document.body = body;
        document.updatedAt = FlowClock::nowSecs();
        // Blocks until the journal write ends, so the empty success answer follows it.
        env->syncModel->store(document).waitForFinished();
        return QList<QJSValue>();
    });
}

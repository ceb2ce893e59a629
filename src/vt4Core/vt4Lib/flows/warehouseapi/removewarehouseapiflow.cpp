/*
 * Withdraws a warehouse document in one of two ways, chosen by whether it has a cloud id. With an
 * id, a small delete request is queued in the sync journal; with id 0, the rows queued under its
 * uuid are removed from the database directly. Both happen inside the pool body, after the table
 * name and the identifiers have been checked.
 */
#include "flows/warehouseapi/removewarehouseapiflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/warehouseapi/warehouseapisupport.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QUuid>

VT_REGISTER_FLOW("remove_warehouse_api_flow", RemoveWarehouseApiFlow)

RemoveWarehouseApiFlow::RemoveWarehouseApiFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("remove_warehouse_api_flow"))
    , m_id(WarehouseApiSupport::documentId(this->args.value(QLatin1String("id"))))
    , m_uuid(this->args.value(QLatin1String("uuid")).toString())
    , m_tableName(this->args.value(QLatin1String("tableName")).toString())
{
}

QFuture<QList<QJSValue>> RemoveWarehouseApiFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("REMOVEWAREHOUSEAPI", 2), [this] {
        if (!WarehouseApiSupport::isKnownTable(m_tableName))
            throw TextException(QObject::tr("Неизвестный тип документа"), QString());
        // An empty uuid would name the queued deletions of other documents.
        if (m_id == 0 && m_uuid.isEmpty())
            throw TextException(QObject::tr("Не удалось найти документ"), QString());
        SyncModel *journal = env->syncModel;
        // Tested after the arguments, so a bad request is still refused when the journal is
        // read-only.
        if (journal->isReadOnly())
            return QList<QJSValue>();

        if (m_id == 0) {
            // On this transaction's connection, so a failure fails the flow; the unsent count
            // is taken again once the removal is durable.
            const int unsent = SyncRepo::removeHttpEntityOn(ThreadStorage::instance()->database(), m_uuid);
            // The handler captures just the journal pointer, so it does not rely on the flow
            // object.
            if (unsent > 0)
                SqlTransaction::afterCommit([journal] { journal->update(); });
            return QList<QJSValue>();
        }

        // The uuid may be empty on this path, since the id in the body names the document.
        CloudDocument document;
        document.uuid = m_uuid;
        document.resource = m_tableName;
        // Carries the operation, the id and the deletion time, not the document's contents. The
        // time is local text such as 2024-05-01 14:30:00, whereas updatedAt below is in epoch
        // seconds.
        document.body = QJsonObject{
            {QStringLiteral("type_operation"), QStringLiteral("delete")},
            {QStringLiteral("id"), m_id},
            {QStringLiteral("deleted_at"),
             FlowClock::now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        };
        document.updatedAt = FlowClock::nowSecs();
        // Waits so that the flow does not report success before the row is written.
        journal->store(document).waitForFinished();
        return QList<QJSValue>();
    });
}

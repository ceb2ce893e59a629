#include "flows/receiptitem/receiptiteminworkflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "kktPrintingShared/futurechain.h"
#include "models/syncmodel.h"
#include "printing/printingexception.h"
#include "services/env/configs/pointconfig.h"
#include "services/logic/logicservice.h"
#include "services/printing/manufactorycheckdocument.h"
#include "services/printing/printorder.h"
#include "services/printing/printservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QHash>
#include <QMutex>
#include <QSet>

#include <memory>
#include <mutex>
#include <optional>

VT_REGISTER_FLOW("change_receipt_item_in_work", ReceiptItemInWorkFlow)

namespace {

const char *const kTag = "RECEIPTITEMINWORK";

// Kitchen runs on the pool at once (printing, or waiting for their order's lock). A waiter may
// send hundreds in a burst: the others wait their turn without a thread.
FlowBody::Turns kitchenTurns;

// One lock per order: a second run waits until the first has printed and written, so it sees
// the lines in work and prints them no second time.
std::shared_ptr<QMutex> orderLock(const QString &orderUuid)
{
    static QMutex guard;
    static QHash<QString, std::weak_ptr<QMutex>> locks;
    QMutexLocker lock(&guard);
    std::shared_ptr<QMutex> held = locks.value(orderUuid).lock();
    if (!held) {
        // Drop the entries of orders nobody runs any more.
        for (auto it = locks.begin(); it != locks.end();)
            it = it.value().expired() ? locks.erase(it) : std::next(it);
        held = std::make_shared<QMutex>();
        locks.insert(orderUuid, held);
    }
    return held;
}

// One department's ticket on its way.
struct Chain
{
    bool cancel = false;
    QList<QString> lines;
    qint64 time = 0;
    QFuture<void> printed;
};

} // namespace

ReceiptItemInWorkFlow::ReceiptItemInWorkFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("receipt_item_inwork_flow"))
{
    const QJsonValue uuid = this->args.value(QStringLiteral("uuid"));
    m_orderUuid = uuid.isUndefined() ? env->currentOrder.get().uuid : uuid.toString();
}

QFuture<QList<QJSValue>> ReceiptItemInWorkFlow::run()
{
    const FlowFailure failure = VT_FLOW_FAILURE(kTag, 3);
    return FlowBody::onPoolInTurn(
        kitchenTurns, failure,
        [this, failure] {
            const std::shared_ptr<QMutex> runs = orderLock(m_orderUuid);
            // The run ahead may be printing: its print may need this thread's place in the pool.
            if (!runs->tryLock())
                FlowBody::whileWaiting([&runs] { runs->lock(); });
            const std::unique_lock<QMutex> queued(*runs, std::adopt_lock);

            if (!logicService->order(m_orderUuid).haveItemsForWork().result())
                return QList<QJSValue>();
            const QList<Department> departments = logicService->department(0).departments().result();
            Printing::PrintOrder order;
            order.init(m_orderUuid).waitForFinished();

            Printing::IPrintService *printing = printService;
            const bool screens = env->pointConfig.get().is_module_screens;
            QList<Chain> chains;
            for (const bool cancel : {false, true}) {
                for (const Department &department : departments) {
                    const Printing::PrintOrder subset = order.byDepartment(department.id, cancel);
                    if (subset.getItems().isEmpty())
                        continue;
                    QSharedPointer<Printing::AbstractPrintableDocument> ticket(
                        new Printing::ManufactoryCheckDocument(env, subset, department.id, department.name, cancel));
                    const bool printable = printing && printing->getPrintFactory()->canPrintDoc(ticket);
                    if (!printable && !screens)
                        continue;
                    Chain chain;
                    chain.cancel = cancel;
                    chain.time = FlowClock::nowSecs();
                    for (const Printing::PrintReceiptItem &item : subset.getItems())
                        chain.lines << item.receiptItem().uuid;
                    chain.printed = ticket->init();
                    if (printable)
                        chain.printed = unwrapped(gated(chain.printed).then(QtFuture::Launch::Sync, [printing, ticket] {
                            return printing->print(ticket);
                        }));
                    chains << chain;
                }
            }
            if (chains.isEmpty())
                throw TextException(QObject::tr("Нет принтеров для печати"), QObject::tr("Проверьте настройки принтеров"));

            // Every department finishes before the answer; the first failure in department
            // order is the one answered, each is logged.
            std::optional<QList<QJSValue>> firstFailure;
            QList<const Chain *> printed;
            for (Chain &chain : chains) {
                try {
                    FlowBody::waitFor(chain.printed);
                    printed << &chain;
                } catch (const PrintingException &e) {
                    // A ticket with nothing on it leaves its lines as they are.
                    if (e.code() == PrintingException::NoItemsToPrint)
                        continue;
                    const QList<QJSValue> answer = failure.answer(e);
                    if (!firstFailure)
                        firstFailure = answer;
                } catch (const AppException &e) {
                    const QList<QJSValue> answer = failure.answer(e);
                    if (!firstFailure)
                        firstFailure = answer;
                }
            }

            if (!printed.isEmpty()) {
                // Read again under the write lock: only lines still waiting in the state their
                // ticket showed go to work; nothing else of them is touched.
                SqlTransaction write(SqlTransaction::Mode::Immediate);
                QList<ReceiptItem> marked;
                for (const Chain *chain : printed) {
                    const QList<ReceiptItem> fresh = logicService->receiptItem(QString()).listByUuids(chain->lines).result();
                    for (ReceiptItem line : fresh) {
                        if (line.in_work || (line.deleted_at != 0) != chain->cancel)
                            continue;
                        line.in_work = true;
                        line.updated_at = chain->time;
                        line.mark({"in_work", "updated_at"});
                        marked << line;
                    }
                }
                if (!marked.isEmpty())
                    env->syncModel->store(marked).waitForFinished();
                write.commit();
            }
            return firstFailure.value_or(QList<QJSValue>());
        },
        FlowBody::Transaction::None);
}

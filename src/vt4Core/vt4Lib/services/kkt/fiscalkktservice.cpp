/*
 * Registers sales and returns on a fiscal register from pool threads and stores the register's
 * answer as a receipt_fiscal row. standardSell() and standardSellReturn() fill a Sale on the
 * caller's thread and pass it to sell(), which goes back to the service's thread just to pick the
 * register and to queue the task. An entry in m_pending is written ahead of the task and updated
 * with the answer; storeRow() removes it after the row is written. run() replays entries that hold
 * parsed data, and resolvePendingSale() applies the operator's decision to an entry.
 */
#include "services/kkt/fiscalkktservice.h"

#include "appenv.h"
#include "entities/receiptfiscal.h"
#include "entities/user.h"
#include "kkt/deviceregistry.h"
#include "kkt/ifactory.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/env/configs/pointconfig.h"
#include "services/kkt/kktlog.h"
#include "services/kkt/kktservice.h"
#include "services/kkt/printkktreceipt.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QDir>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

// Five attempts have four pauses between them, so storeRow() sleeps about 40 ms in all before it
// lets the DBException out.
constexpr int kStoreAttempts = 5;
constexpr int kStorePauseMs = 10;

// Runs fn on the thread of context and waits for it on this (pool) thread; its exception is
// rethrown here. The main thread never waits on the pool, so this cannot deadlock.
template <typename Fn>
auto onThreadOf(QObject *context, Fn fn) -> decltype(fn())
{
    using T = decltype(fn());
    // QPromise cannot be copied, so this frame and the queued functor share one through the
    // pointer.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    QMetaObject::invokeMethod(
        context,
        [promise, fn = std::move(fn)]() mutable {
            // A QException is put into the future instead of leaving through the event loop of the
            // other thread; waitForFinished() below then throws it on the waiting thread.
            try {
                if constexpr (std::is_void_v<T>)
                    fn();
                else
                    promise->addResult(fn());
            } catch (const QException &e) {
                promise->setException(e);
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    future.waitForFinished();
    // A void fn leaves a result count of 0 on success too, so the count alone would not tell a
    // cancelled call from a finished one.
    if (future.isCanceled() && future.resultCount() == 0)
        throw TextException(QObject::tr("Операция прервана"), QString());
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

QString defaultPendingPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("pending_sales.json"));
}

// Blocks until the statement is done, so it belongs on a pool thread. The type is part of the
// test: a TYPE_SELL row does not count as the row of a correction of the same receipt.
bool hasRow(const QString &receiptUuid, const QString &type)
{
    QSqlQuery query = AsyncSQLQuery::exec(
                          QStringLiteral("SELECT 1 FROM receipt_fiscal WHERE receipt_uuid = ? AND type = ? LIMIT 1"),
                          {receiptUuid, type})
                          .result();
    return query.next();
}

// An order that is not found gives an empty number, not an error. Blocks like hasRow().
QString orderNumberOf(const QString &orderUuid)
{
    QSqlQuery query =
        AsyncSQLQuery::exec(QStringLiteral("SELECT number FROM `order` WHERE uuid = ?"), {orderUuid}).result();
    return query.next() ? query.value(0).toString() : QString();
}

// All three names go in by one arg() call, so a "%1" inside a name is not taken for a placeholder.
// trimmed() removes the space that an empty patronymic leaves at the end.
QString cashierName(const User &user)
{
    return QStringLiteral("%1 %2 %3").arg(user.lastname, user.firstname, user.patronymic).trimmed();
}

} // namespace

// What one sell() call needs, gathered before the pool job starts. The job's lambda shares
// ownership, so the Sale outlives the slot that made it.
struct FiscalKktService::Sale {
    QString op; // "sell" or "sellReturn", for the log
    QString receiptUuid; // the row's receipt
    QString rowType;
    QString legalEntityUuid;
    QString phone;
    QString email;
    std::unique_ptr<Kkt::PrintKktReceipt> model = std::make_unique<Kkt::PrintKktReceipt>();
};

FiscalKktService::FiscalKktService(AppEnv *env, Kkt::AbstractService *kkt, ICodeCheckService *codeCheck,
                                   LogicService *logic, QObject *parent)
    : IFiscalKktService(parent)
    , m_env(env)
    , m_kkt(kkt)
    , m_codeCheck(codeCheck)
    , m_logic(logic)
    , m_pending(std::make_unique<Kkt::PendingSales>(defaultPendingPath()))
{
}

FiscalKktService::~FiscalKktService()
{
    // Off the main thread the replay's writes run at once, so this wait needs no event loop.
    m_replay.waitForFinished();
}

// Replaces the whole store, so call it before run() and before the first sale: pool jobs use
// m_pending without a lock, and a reference taken from pendingSales() would dangle.
void FiscalKktService::setPendingSalesPath(const QString &path)
{
    m_pending = std::make_unique<Kkt::PendingSales>(path);
}

void FiscalKktService::run()
{
    // No caller waits for it (each sale's failure is logged below); the destructor does.
    m_replay = QtConcurrent::run(QThreadPool::globalInstance(), [this] {
        for (const Kkt::PendingSale &sale : m_pending->all()) {
            // Without parsed data there is nothing to build a row from; such an entry waits for
            // resolvePendingSale().
            if (!sale.parsed)
                continue;
            // Caught per sale, so one failed write does not keep the others from being replayed.
            // The failed entry stays, and the next run() tries it again.
            try {
                storeRow(sale);
            } catch (const AppException &e) {
                VT_KKT_LOG(3, Kkt::KktLogLine() << "op=run status=error receipt=" << sale.receiptUuid
                                                << " msg=" << e.message() << " desc=" << logDescription(e));
            }
        }
    });
}

QFuture<void> FiscalKktService::standardSell(Receipt receipt, QJsonObject args)
{
    auto sale = std::make_shared<Sale>();
    sale->op = QStringLiteral("sell");
    sale->receiptUuid = receipt.uuid;
    sale->rowType = receipt.waiting_correction ? ReceiptFiscal::TYPE_SELL_CORRECTION : ReceiptFiscal::TYPE_SELL;
    sale->legalEntityUuid = receipt.legal_entity_uuid;
    sale->phone = args.value(QLatin1String("phone")).toString();
    sale->email = args.value(QLatin1String("email")).toString();

    Kkt::PrintKktReceipt &model = *sale->model;
    model.receiptUuid = receipt.uuid;
    model.type = Receipt::TYPE_FULL;
    model.taxation = receipt.taxation;
    model.waitingCorrection = receipt.waiting_correction;
    model.printAttribute = args.value(QLatin1String("type")).toBool(false);
    model.change = args.value(QLatin1String("change")).toInt(0);

    return QtConcurrent::run(QThreadPool::globalInstance(), [this, sale] { sell(*sale); });
}

QFuture<void> FiscalKktService::standardSellReturn(Receipt receipt, Receipt baseReceipt, QJsonObject args)
{
    const bool isCorrection = args.value(QLatin1String("isCorrection")).toBool(false);
    auto sale = std::make_shared<Sale>();
    sale->op = QStringLiteral("sellReturn");
    // baseReceipt is the return being registered: its uuid keys the row, the in-flight mark and
    // the pending entry. The receipt argument only supplies the uuid of the sale that the return
    // quotes.
    sale->receiptUuid = baseReceipt.uuid;
    sale->rowType = isCorrection ? ReceiptFiscal::TYPE_SELL_RETURN_CORRECTION : ReceiptFiscal::TYPE_SELL_RETURN;
    sale->legalEntityUuid = baseReceipt.legal_entity_uuid;
    sale->phone = args.value(QLatin1String("phone")).toString();
    sale->email = args.value(QLatin1String("email")).toString();

    Kkt::PrintKktReceipt &model = *sale->model;
    model.receiptUuid = baseReceipt.uuid;
    model.sellReceiptUuid = receipt.uuid;
    model.type = Receipt::TYPE_RETURN;
    model.taxation = baseReceipt.taxation;
    model.waitingCorrection = baseReceipt.waiting_correction;
    // Read at the call, so a settings change while the job waits for a pool thread does not affect
    // this return. The number itself needs a blocking query and is fetched inside the job.
    const bool printOrderNumber = m_env->pointConfig.get().is_print_order_number_on_fiscal;
    const QString orderUuid = baseReceipt.order_uuid;

    return QtConcurrent::run(QThreadPool::globalInstance(), [this, sale, printOrderNumber, orderUuid] {
        // The return's own order, whatever order the screen holds now.
        if (printOrderNumber)
            sale->model->orderNumber = orderNumberOf(orderUuid);
        sell(*sale);
    });
}

// Runs on a pool thread and blocks it until the register has answered and the row is stored. The
// stored row is looked up first, then the pending entry, and the register is asked only when
// neither is found, so a repeated call meets the result of the earlier one.
void FiscalKktService::sell(Sale &sale)
{
    // Two calls for one receipt at once: the second waits for nothing and is refused.
    {
        QMutexLocker lock(&m_inFlightLock);
        if (m_inFlight.contains(sale.receiptUuid))
            throw TextException(tr("Результат продажи на ККТ неизвестен, проверьте ККТ"), QString());
        m_inFlight.insert(sale.receiptUuid);
    }
    // Set up only after the insert: a call refused above must not take away the mark of the call
    // that is still running. The guard also clears the mark when anything below throws.
    const auto done = qScopeGuard([this, &sale] {
        QMutexLocker lock(&m_inFlightLock);
        m_inFlight.remove(sale.receiptUuid);
    });

    // Counts as success for the caller: a repeat after a completed sale finishes without an error
    // and without a new document.
    if (hasRow(sale.receiptUuid, sale.rowType)) {
        VT_KKT_LOG(1, Kkt::KktLogLine() << "op=" << sale.op << " status=already-registered receipt="
                                        << sale.receiptUuid << " type=" << sale.rowType);
        return;
    }
    if (const std::optional<Kkt::PendingSale> pending = m_pending->find(sale.receiptUuid)) {
        // The register registered it and only the row is missing: store it, never sell again.
        if (pending->parsed && pending->rowType == sale.rowType) {
            storeRow(*pending);
            return;
        }
        // Reached when the entry has no parsed data or was made for another row type; the lookup
        // goes by receipt uuid alone, so either one blocks the receipt.
        throw TextException(tr("Результат продажи на ККТ неизвестен, проверьте ККТ"), QString());
    }

    // The cashier is whoever is the current user when the job gets here, not when the slot was
    // called.
    const User user = m_env->user.get();
    Kkt::PrintKktReceipt &model = *sale.model;
    model.cashierName = cashierName(user);
    model.cashierInn = user.inn;
    // The task is built from the model, so init() has to finish first.
    model.init().waitForFinished();

    auto task = QSharedPointer<Kkt::SellTask>::create(model);
    task->clientPhone = sale.phone;
    task->clientEmail = sale.email;

    // One register and its parser for the whole sale, the row included.
    std::shared_ptr<IKktAnswereParser> parser;
    // The register is chosen on the service's thread. Capturing locals by reference works because
    // onThreadOf() does not return before the functor has finished. Only the uuid comes back, not
    // the device pointer.
    const QString kktUuid = onThreadOf(this, [this, &sale, task, &parser] {
        Kkt::IDevice *device = m_kkt->kktForTask(sale.legalEntityUuid, *task);
        if (!device->isValid())
            throw VTException(VTException::KktNotSelected);
        parser = Kkt::DeviceRegistry::instance()->parserFor(device->deviceType());
        if (!parser)
            throw TextException(tr("Неизвестный тип устройства"), QString());
        return device->uuid;
    });

    Kkt::PendingSale entry;
    entry.receiptUuid = sale.receiptUuid;
    entry.rowType = sale.rowType;
    entry.kktUuid = kktUuid;
    entry.total = task->itemsTotal();
    entry.createdAt = QDateTime::currentSecsSinceEpoch();
    // Must come before addTask(): if the process ends while the register is working, this entry is
    // the only trace of the attempt, and it makes the next sell() refuse instead of printing
    // again.
    m_pending->put(entry);

    QFuture<Kkt::IDevice::PromiseAnswer> answered;
    try {
        // The register is looked up again by uuid, since it may have left the list between the two
        // calls. Only queuing happens here; the answer is awaited on the pool thread, which leaves
        // the service's thread free meanwhile.
        answered = onThreadOf(this, [this, &kktUuid, task] {
            Kkt::IDevice *device = m_kkt->getKktFactory()->byUuid(kktUuid);
            if (!device)
                throw VTException(VTException::KktNotSelected);
            return device->addTask(task, false);
        });
    } catch (...) {
        m_pending->remove(sale.receiptUuid); // not queued: surely not sold
        throw;
    }
    answered.waitForFinished();
    if (answered.resultCount() == 0) {
        // No answer at all: the register may hold the document.
        throw TextException(tr("Результат продажи на ККТ неизвестен, проверьте ККТ"), QString());
    }

    const Kkt::IDevice::PromiseAnswer answer = answered.result();
    entry.answered = true;
    entry.errorCode = answer.errorCode;
    entry.errorText = answer.error;
    entry.answer = answer.answer.object();
    if (answer.errorCode != 0) {
        // With outcomeUnknown the entry stays, now holding the error, and blocks another sale of
        // the receipt. Any other error means that nothing was registered, so the entry goes and
        // the receipt may be sold again. The caller gets the error text either way.
        if (answer.outcomeUnknown) {
            m_pending->put(entry);
            VT_KKT_LOG(3, Kkt::KktLogLine() << "op=" << sale.op << " status=unknown receipt=" << sale.receiptUuid
                                            << " code=" << answer.errorCode << " error=" << answer.error);
        } else {
            m_pending->remove(sale.receiptUuid);
        }
        throw TextException(answer.error, QString());
    }

    const Kkt::SellAnswer parsed = parser->sellAnswereParser(entry.answer);
    // The register reported success, yet a row without document number or sign would be useless.
    // The entry is kept with the raw answer but without parsed data, so run() skips it and a
    // repeated sell() is refused.
    if (parsed.documentNumber == 0 || parsed.documentSign.isEmpty()) {
        m_pending->put(entry);
        VT_KKT_LOG(3, Kkt::KktLogLine() << "op=" << sale.op << " status=incomplete receipt=" << sale.receiptUuid);
        throw TextException(tr("Неполный ответ ККТ"), QString());
    }
    // Saved before the write to the database: if storeRow() fails or the process ends, run() or a
    // repeated sell() can store the row from the entry without the register.
    entry.parsed = parsed;
    m_pending->put(entry);
    storeRow(entry);
}

// sale.parsed must be set, as it is dereferenced unchecked: run() and sell() test it, and
// resolvePendingSale() fills it. Blocks, so call it from a pool thread.
void FiscalKktService::storeRow(const Kkt::PendingSale &sale)
{
    const Kkt::SellAnswer &parsed = *sale.parsed;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    ReceiptFiscal row;
    // Made once, outside the retry loop, so every attempt writes the same row.
    row.uuid = SyncRepo::newUuid();
    row.receipt_uuid = sale.receiptUuid;
    row.type = sale.rowType;
    row.kkt_doc_number = parsed.documentNumber;
    row.kkt_doc_sign = parsed.documentSign;
    row.kkt_receipt_number = parsed.receiptNumber;
    // Rounds to the nearest integer where a plain cast would cut: 12999.999 becomes 13000, not
    // 12999.
    row.kkt_total = int(std::llround(parsed.total));
    row.kkt_shift_number = parsed.shiftNumber;
    row.created_at = now;
    row.updated_at = now;
    row.mark({"uuid", "receipt_uuid", "type", "kkt_doc_number", "kkt_doc_sign", "kkt_receipt_number", "kkt_total",
              "kkt_shift_number", "created_at", "updated_at"});
    // A difference is only logged: lines of 10000 against 9999 from the register still store 9999.
    if (row.kkt_total != sale.total) {
        // The register's figures are what the tax office holds: they are stored as they are.
        VT_KKT_LOG(3, Kkt::KktLogLine() << "op=sell status=mismatch receipt=" << sale.receiptUuid
                                        << " lines=" << sale.total << " kkt=" << row.kkt_total);
    }

    // Only a DBException is retried. The fifth one, like any other exception at once, goes to the
    // caller and skips the removal below, so the entry survives.
    for (int attempt = 1;; ++attempt) {
        try {
            m_env->syncModel->store(row).waitForFinished();
            break;
        } catch (const DBException &) {
            if (attempt >= kStoreAttempts)
                throw;
            QThread::msleep(kStorePauseMs);
        }
    }
    m_pending->remove(sale.receiptUuid);
}

QFuture<void> FiscalKktService::resolvePendingSale(const QString &receiptUuid, bool sold, const QJsonObject &fiscalData)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, receiptUuid, sold, fiscalData] {
        std::optional<Kkt::PendingSale> sale = m_pending->find(receiptUuid);
        if (!sale)
            throw TextException(tr("Продажа не ожидает решения"), QString());
        // Removing the entry is what unblocks the receipt: the next sell() finds neither row nor
        // entry and goes to the register.
        if (!sold) {
            m_pending->remove(receiptUuid);
            VT_KKT_LOG(2, Kkt::KktLogLine() << "op=resolve status=not-sold receipt=" << receiptUuid);
            return;
        }
        Kkt::SellAnswer parsed;
        parsed.documentNumber = fiscalData.value(QLatin1String("kkt_doc_number")).toInt();
        parsed.documentSign = fiscalData.value(QLatin1String("kkt_doc_sign")).toString();
        parsed.receiptNumber = fiscalData.value(QLatin1String("kkt_receipt_number")).toInt();
        parsed.total = fiscalData.value(QLatin1String("kkt_total")).toDouble();
        parsed.shiftNumber = fiscalData.value(QLatin1String("kkt_shift_number")).toInt();
        sale->parsed = parsed;
        // The operator's figures are saved first, so if the write fails, run() can finish the job
        // without asking again.
        m_pending->put(*sale);
        storeRow(*sale);
        VT_KKT_LOG(2, Kkt::KktLogLine() << "op=resolve status=sold receipt=" << receiptUuid
                                        << " doc=" << parsed.documentNumber);
    });
}

#include "moc_fiscalkktservice.cpp"

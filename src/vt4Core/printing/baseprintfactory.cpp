/*
 * Keeps the list of printers as a Qt list model, builds them by type text through a shared
 * registry of creators, and sends documents and drawer openings to them. A print call from another
 * thread is posted to the factory's thread by onOwner and hop. There printHere records a tracker
 * for the document before any printer starts, and onPrintingFinished collects the reports and
 * answers the caller's future when the last one is in. Changes go through upsert or remove to the
 * subclass's storage, which calls the list edits, and a printer that leaves the list is retired.
 * close() first bars new calls, then runs those already posted, and only then waits for printers
 * and fails what is left.
 */
#include "baseprintfactory.h"

#include "printingexception.h"
#include "sposprinter.h"
#include "systemprinter.h"
#include "zplprinter.h"

#include "kktPrintingShared/futurechain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <exception>

namespace Printing {

namespace {

// One map of creators for the whole process, shared by all factories and guarded by its own lock,
// since the static functions that change it are not tied to a factory's thread.
struct KindRegistry {
    QMutex lock;
    QHash<QString, PrinterCreator> creators;

    // The built-in kinds ignore the register factory argument; they take it only so that every
    // creator has the same signature.
    KindRegistry()
    {
        creators.insert(QStringLiteral("pos"), [](const QJsonObject &settings, Kkt::IFactory *) {
            return new SPosPrinter(settings);
        });
        creators.insert(QStringLiteral("system"), [](const QJsonObject &settings, Kkt::IFactory *) {
            return new SystemPrinter(settings);
        });
        creators.insert(QStringLiteral("zpl"), [](const QJsonObject &settings, Kkt::IFactory *) {
            return new ZplPrinter(settings);
        });
    }
};

KindRegistry &kindRegistry()
{
    // A function-local static is built on first use, and the language makes that construction
    // thread-safe. Registration therefore works however early it is called.
    static KindRegistry registry;
    return registry;
}

PrinterCreator creatorFor(const QString &type)
{
    KindRegistry &registry = kindRegistry();
    QMutexLocker lock(&registry.lock);
    // Returns a copy, so the lock is already released when the creator runs. An unknown type gives
    // an empty function, which createDevice tests for.
    return registry.creators.value(type);
}

// Runs call on obj's thread and hands its future back. When obj is gone before the call
// runs, the future gets ifGone() instead, so the caller's future always finishes.
template <typename T>
QFuture<T> hop(QObject *obj, std::function<QFuture<T>()> call, std::function<QFuture<T>()> ifGone)
{
    // Held by a shared pointer that the posted lambda carries. Once hop has returned, the lambda
    // owns the last reference, so discarding the undelivered event destroys the relay, and its
    // destructor gives the substitute answer. That destructor runs on whichever thread drops the
    // last reference.
    struct Relay {
        QPromise<QFuture<T>> promise;
        std::function<QFuture<T>()> ifGone;
        bool answered = false;
        ~Relay()
        {
            if (answered)
                return;
            promise.addResult(ifGone());
            promise.finish();
        }
    };
    auto relay = std::make_shared<Relay>();
    relay->ifGone = std::move(ifGone);
    relay->promise.start();
    QFuture<QFuture<T>> outer = relay->promise.future();
    // Queued even if the caller were already on obj's thread, so call never runs inside hop
    // itself.
    QMetaObject::invokeMethod(
        obj,
        [relay, call = std::move(call)] {
            // Set before call runs: from here on the lambda answers in every case, and the
            // destructor must not add a second result.
            relay->answered = true;
            QFuture<T> inner;
            // An exception must not escape into the event loop. printHere throws for an unknown
            // uuid, for instance, and the caller on the other thread receives that as a failed
            // future.
            try {
                inner = call();
            } catch (...) {
                inner = QtFuture::makeExceptionalFuture<T>(std::current_exception());
            }
            relay->promise.addResult(inner);
            relay->promise.finish();
        },
        Qt::QueuedConnection);
    // The outer future only says that the call was made; the caller wants the result of the inner
    // one.
    return unwrapped(outer);
}

// The same failure serves a closed list and a call that never reached its thread, so callers
// handle both like a drawer that did not open.
QFuture<void> drawerNotOpened()
{
    return failedFuture<void>(KktPrintingShared::TextException(QObject::tr("Не удалось открыть денежный ящик"), QString()));
}

} // namespace

// --- Tracker ---

PrintTaskInspector::PrintTaskInspector(std::shared_ptr<QPromise<bool>> promise)
    : promise(std::move(promise))
{
}

// Must be called for every printer of the document before the first one prints. Otherwise an early
// report would find nobody else owing and end the job too soon.
void PrintTaskInspector::printtingStarted(IPrinterDevice *printer)
{
    tasks.insert(printer, Started);
}

// A report from a printer that was not entered is ignored, so it cannot add itself to the job.
void PrintTaskInspector::printtingFinished(IPrinterDevice *printer, bool ok)
{
    auto it = tasks.find(printer);
    if (it != tasks.end())
        it.value() = ok ? Finished : Failed;
}

// A printer that has not reported counts as not ok. With no printers at all the answer is true,
// which is why printHere never tracks an empty list.
bool PrintTaskInspector::allOk() const
{
    for (ETaskState state : tasks) {
        if (state != Finished)
            return false;
    }
    return true;
}

// Failed counts as reported too: the job waits for all printers even when one has already failed.
bool PrintTaskInspector::allReported() const
{
    for (ETaskState state : tasks) {
        if (state == Started)
            return false;
    }
    return true;
}

// Answers the caller once nobody owes a report. With one printer Finished and one Started it
// returns false and does nothing; when the second then fails, the future gets false. Copies of an
// inspector share the promise, so finishing a copy taken out of the map still answers the original
// caller.
bool PrintTaskInspector::tryFinish()
{
    if (!allReported())
        return false;
    if (promise) {
        const QFuture<bool> future = promise->future();
        // No result is added to a future that was cancelled or has already finished, but the
        // promise is finished either way so that no waiter hangs.
        if (!future.isCanceled() && !future.isFinished())
            promise->addResult(allOk());
        promise->finish();
        // Dropping the promise makes a further call on this object harmless.
        promise.reset();
    }
    return true;
}

// --- Factory ---

BasePrintFactory::BasePrintFactory(Kkt::IFactory *kktFactory, QObject *parent)
    : IPrintFactory(parent)
    , kktFactory(kktFactory)
{
}

// The order matters. The printers are disconnected first, so nothing they emit while being retired
// reaches a factory that is being taken apart; then the waiting callers are answered, and the
// printers go last.
BasePrintFactory::~BasePrintFactory()
{
    // Nobody is left to hear the printers: every waiting caller gets false now.
    for (IPrinterDevice *printer : std::as_const(devices))
        printer->disconnect(this);
    failTrackers();
    for (IPrinterDevice *printer : std::exchange(devices, {}))
        retireDevice(printer);
}

// Takes the map out before answering, because a finished future may run a caller's continuation
// that prints again and changes inspectors.
void BasePrintFactory::failTrackers()
{
    const auto trackers = std::exchange(inspectors, {});
    for (PrintTaskInspector inspector : trackers) {
        for (auto it = inspector.tasks.begin(); it != inspector.tasks.end(); ++it) {
            // Reports already received stay as they are. One printer turned to Failed is enough to
            // make the answer false.
            if (it.value() == PrintTaskInspector::Started)
                it.value() = PrintTaskInspector::Failed;
        }
        inspector.tryFinish();
    }
}

void BasePrintFactory::close()
{
    {
        // onOwner posts while holding this lock. A call from another thread has therefore either
        // been posted already, and is delivered below, or it sees m_closed and is refused. The
        // lock is released before delivery so that other threads do not wait for the printers.
        QMutexLocker lock(&m_closeLock);
        if (m_closed)
            return;
        m_closed = true;
    }
    // Calls that hopped here before run now and find the list closed.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Each printer answers what it still can: a document already being sent is reported as it
    // ends, since a caller told false would print it again. Printers that left the list while
    // printing owe their report too.
    QList<IPrinterDevice *> owing = devices;
    // A printer removed or replaced in mid-print is no longer in devices, but it is still a key in
    // the tracker of its document. With A in the list and a retired B still Started, owing becomes
    // A and B.
    for (const PrintTaskInspector &inspector : std::as_const(inspectors)) {
        for (auto it = inspector.tasks.cbegin(); it != inspector.tasks.cend(); ++it) {
            if (it.value() == PrintTaskInspector::Started && !owing.contains(it.key()))
                owing << it.key();
        }
    }
    // Nothing that has not begun goes out while the list waits for what has.
    for (IPrinterDevice *printer : std::as_const(owing))
        printer->stopSending();
    for (IPrinterDevice *printer : std::as_const(owing))
        printer->finishSending();
    // Whatever is still unreported after the wait ends false, so no caller is left waiting on a
    // finished program.
    failTrackers();
}

// The lock is held across both the test and the posting; releasing it in between would let close()
// deliver the posted calls just before this one is added.
template <typename T>
QFuture<T> BasePrintFactory::onOwner(std::function<QFuture<T>()> call, std::function<QFuture<T>()> ifGone)
{
    QMutexLocker lock(&m_closeLock);
    if (m_closed)
        return ifGone();
    return hop<T>(this, std::move(call), std::move(ifGone));
}

// A type that is already registered gets the new creator. Printers built earlier are not touched.
void BasePrintFactory::registerKind(const QString &type, PrinterCreator creator)
{
    KindRegistry &registry = kindRegistry();
    QMutexLocker lock(&registry.lock);
    registry.creators.insert(type, std::move(creator));
}

void BasePrintFactory::unregisterKind(const QString &type)
{
    KindRegistry &registry = kindRegistry();
    QMutexLocker lock(&registry.lock);
    registry.creators.remove(type);
}

QStringList BasePrintFactory::kinds()
{
    KindRegistry &registry = kindRegistry();
    QMutexLocker lock(&registry.lock);
    QStringList types = registry.creators.keys();
    // QHash has no stable order, so the names are sorted to give the same list on each call.
    types.sort();
    return types;
}

bool BasePrintFactory::onOwnerThread() const
{
    return QThread::currentThread() == thread();
}

// --- List model ---

int BasePrintFactory::rowCount(const QModelIndex &) const
{
    // The list is flat, so the parent is ignored.
    return int(devices.size());
}

QVariant BasePrintFactory::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which at() gives null, so the lookup may come before the
    // validity test.
    const IPrinterDevice *printer = at(index.row());
    if (!index.isValid() || !printer)
        return QVariant();
    switch (role) {
    case UuidRole: return printer->uuid;
    case NameRole: return printer->name;
    case TypeRole: return printer->type;
    case JsonDataRole: return printer->data;
    case ActionsRole: return printer->jsonActions();
    case InfoRole: return printer->info();
    default: return QVariant();
    }
}

QHash<int, QByteArray> BasePrintFactory::roleNames() const
{
    return {
        {UuidRole, "uuid"},         {NameRole, "name"},       {TypeRole, "type"},
        {JsonDataRole, "jsonData"}, {ActionsRole, "actions"}, {InfoRole, "info"},
    };
}

// Null for any row outside the list. byUuid relies on this, as it passes on the -1 that indexOf
// gives for an unknown uuid.
IPrinterDevice *BasePrintFactory::at(int row) const
{
    return row >= 0 && row < devices.size() ? devices.at(row) : nullptr;
}

int BasePrintFactory::indexOf(const QString &uuid) const
{
    for (int row = 0; row < devices.size(); ++row) {
        if (devices.at(row)->uuid == uuid)
            return row;
    }
    return -1;
}

IPrinterDevice *BasePrintFactory::byUuid(const QString &uuid) const
{
    return at(indexOf(uuid));
}

bool BasePrintFactory::canPrintDoc(QSharedPointer<AbstractPrintableDocument> doc) const
{
    for (const IPrinterDevice *printer : devices) {
        if (printer->canHandleDocument(doc))
            return true;
    }
    return false;
}

bool BasePrintFactory::canOpenCashdraw() const
{
    for (const IPrinterDevice *printer : devices) {
        if (printer->actions() & IPrinterDevice::CashDrawer)
            return true;
    }
    return false;
}

// --- Building and wiring printers ---

IPrinterDevice *BasePrintFactory::createDevice(QJsonObject json) const
{
    // A missing or non-text type becomes an empty string and is looked up like any other.
    const QString type = json.value(QStringLiteral("type")).toString();
    const PrinterCreator create = creatorFor(type);
    if (!create)
        return nullptr;
    // The creator receives the full description, before uuid, name and type are taken out below.
    // This method does not set name or type itself.
    IPrinterDevice *printer = create(json, kktFactory);
    if (!printer)
        return nullptr;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const char *key : {"uuid", "name", "type"})
        json.remove(QLatin1String(key));
    printer->data = json;
    printer->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Shared printers belong to no single terminal user and carry 0.
    printer->terminal_user_id = printer->isShared() ? 0 : terminalUserId;
    printer->created_at = now;
    printer->updated_at = now;
    return printer;
}

// Call it once per printer, before the printer is stored: a second call would connect everything
// twice, and each report or save would arrive twice. The first two slots find their printer
// through sender(), so they must be reached by signal and not called directly.
void BasePrintFactory::makeConnections(IPrinterDevice *printer)
{
    connect(printer, &IPrinterDevice::printingFinished, this, &BasePrintFactory::onPrintingFinished);
    connect(printer, &IPrinterDevice::changed, this, &BasePrintFactory::deviceChanged);
    // The direct connection runs the lambda on the emitting thread while the printer is still
    // inside its emit, so the captured pointer is valid there.
    connect(
        printer, &IPrinterDevice::error, this,
        [this, printer](QString message) {
            Q_EMIT error(tr("\"%1\" произошла ошибка: %2").arg(printer->name, message));
        },
        Qt::DirectConnection);
}

QFuture<IPrinterDevice *> BasePrintFactory::settle(QFuture<IPrinterDevice *> stored, IPrinterDevice *printer)
{
    // A printer that did not make it into the list (a failed store) is let go. A watcher,
    // not a continuation: the caller keeps the one continuation the future has.
    auto *watcher = new QFutureWatcher<IPrinterDevice *>(this);
    // Storage puts the printer into the list before its future finishes, so absence from devices
    // at this point means the store failed. The QPointer covers a printer that was deleted in the
    // meantime.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, printer = QPointer<IPrinterDevice>(printer)] {
                watcher->deleteLater();
                if (printer && !devices.contains(printer.data()))
                    retireDevice(printer);
            });
    // Set after the connection, so that a future which has already finished still raises the
    // signal.
    watcher->setFuture(stored);
    return stored;
}

QFuture<IPrinterDevice *> BasePrintFactory::upsert(const QJsonObject &json)
{
    const QString uuid = json.value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty()) {
        IPrinterDevice *printer = createDevice(json);
        if (!printer)
            return failedFuture<IPrinterDevice *>(KktPrintingShared::TextException(tr("Неизвестный тип устройства"), QString()));
        // Connected before storing, so that a printer is never in the list without its reports
        // being heard.
        makeConnections(printer);
        return settle(upsertInsert(printer), printer);
    }
    const IPrinterDevice *old = byUuid(uuid);
    if (!old)
        return failedFuture<IPrinterDevice *>(KktPrintingShared::TextException(tr("Устройство не найдено"), QString()));
    // Copied now, because the old printer may be retired and deleted once the new one takes its
    // row.
    const qint64 createdAt = old->created_at;
    const int row = indexOf(uuid);
    IPrinterDevice *printer = createDevice(json);
    if (!printer)
        return failedFuture<IPrinterDevice *>(KktPrintingShared::TextException(tr("Неизвестный тип устройства"), QString()));
    // createDevice gave a new uuid and the current time; both are put back so that the record
    // stays the same one. A printer created at 1000 and replaced at 2000 keeps created_at 1000 and
    // gets updated_at 2000.
    printer->uuid = uuid;
    printer->created_at = createdAt;
    makeConnections(printer);
    return settle(upsertUpdate(printer, row), printer);
}

QFuture<void> BasePrintFactory::remove(const QString &uuid)
{
    IPrinterDevice *printer = byUuid(uuid);
    if (!printer)
        return failedFuture<void>(KktPrintingShared::TextException(tr("Устройство не найдено"), QString()));
    const qint64 updatedBefore = printer->updated_at;
    const qint64 deletedBefore = printer->deleted_at;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Stamped before the call because removeDevice stores the deletion from the printer's own
    // fields. The earlier values are kept for the case where the store fails.
    printer->updated_at = now;
    printer->deleted_at = now;
    const QFuture<void> stored = removeDevice(printer);
    // A failed store leaves the printer live: a later save of its settings must not write
    // the removal after all.
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [watcher, printer = QPointer<IPrinterDevice>(printer), updatedBefore, deletedBefore] {
                watcher->deleteLater();
                bool failed = watcher->future().isCanceled();
                try {
                    // The future has finished, so this does not block; it only rethrows a stored
                    // exception.
                    watcher->future().waitForFinished();
                } catch (...) {
                    failed = true;
                }
                // After a successful removal the printer may already be deleted, which leaves the
                // QPointer null.
                if (failed && printer) {
                    printer->updated_at = updatedBefore;
                    printer->deleted_at = deletedBefore;
                }
            });
    watcher->setFuture(stored);
    return stored;
}

// --- List edits ---

void BasePrintFactory::appendDevice(IPrinterDevice *printer)
{
    const int row = int(devices.size());
    beginInsertRows(QModelIndex(), row, row);
    devices.append(printer);
    endInsertRows();
}

void BasePrintFactory::replaceDevice(int row, IPrinterDevice *printer)
{
    // A row outside the list means there is nothing to replace: with three printers, row 3 appends
    // the new one as the fourth.
    if (row < 0 || row >= devices.size()) {
        appendDevice(printer);
        return;
    }
    // The new printer holds the row before views are told, and the old one is retired last, so a
    // view reading the row never meets a retired printer.
    IPrinterDevice *old = std::exchange(devices[row], printer);
    Q_EMIT dataChanged(index(row), index(row));
    if (old != printer)
        retireDevice(old);
}

void BasePrintFactory::takeDevice(IPrinterDevice *printer)
{
    // A printer that is not in the list is left alone and is not retired here.
    const int row = int(devices.indexOf(printer));
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    devices.removeAt(row);
    endRemoveRows();
    retireDevice(printer);
}

void BasePrintFactory::resetDevices(const QList<IPrinterDevice *> &printers)
{
    beginResetModel();
    const QList<IPrinterDevice *> old = std::exchange(devices, printers);
    endResetModel();
    for (IPrinterDevice *printer : old) {
        // Printers present in both lists are carried over and keep running.
        if (!printers.contains(printer))
            retireDevice(printer);
    }
}

void BasePrintFactory::retireDevice(IPrinterDevice *printer)
{
    // Still connected: what it owes reaches the trackers before it goes.
    if (printer)
        printer->retire();
}

// --- Printing ---

std::shared_ptr<QPromise<bool>> BasePrintFactory::track(const QSharedPointer<AbstractPrintableDocument> &doc,
                                                        const QList<IPrinterDevice *> &printers)
{
    // Trackers are keyed by the document object, and one key can hold only one promise. A second
    // send would overwrite the first caller's tracker and leave that caller waiting.
    if (inspectors.contains(doc.data())) {
        qWarning() << Q_FUNC_INFO << "the document is still being printed; sent again, it is refused";
        return nullptr;
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // All printers are entered before any of them prints. If the first of two reports during its
    // own print() call, the second is still Started and the future stays open.
    PrintTaskInspector inspector(promise);
    for (IPrinterDevice *printer : printers)
        inspector.printtingStarted(printer);
    inspectors.insert(doc.data(), inspector);
    return promise;
}

QFuture<bool> BasePrintFactory::printDocument(QSharedPointer<AbstractPrintableDocument> doc)
{
    if (!onOwnerThread())
        return onOwner<bool>([this, doc] { return printHere(doc); }, [] { return QtFuture::makeReadyFuture(false); });
    return printHere(doc);
}

QFuture<bool> BasePrintFactory::printDocument(const QString &uuid, QSharedPointer<AbstractPrintableDocument> doc)
{
    // The lambda captures uuid and doc by value, since the caller's arguments may be gone before
    // it runs.
    if (!onOwnerThread())
        return onOwner<bool>([this, uuid, doc] { return printHere(uuid, doc); },
                             [] { return QtFuture::makeReadyFuture(false); });
    return printHere(uuid, doc);
}

QFuture<bool> BasePrintFactory::printHere(const QSharedPointer<AbstractPrintableDocument> &doc)
{
    // m_closed is read without the lock here: it is written on this same thread, and the lock only
    // orders it against calls from others.
    if (!doc || devices.isEmpty() || m_closed)
        return QtFuture::makeReadyFuture(false);
    // Collected first, so that the tracker knows every printer before printing starts, and so that
    // a list edit set off by a print() call does not disturb the loop below.
    QList<IPrinterDevice *> accepting;
    for (IPrinterDevice *printer : std::as_const(devices)) {
        if (printer->canHandleDocument(doc))
            accepting.append(printer);
    }
    if (accepting.isEmpty())
        return QtFuture::makeReadyFuture(false);
    const std::shared_ptr<QPromise<bool>> promise = track(doc, accepting);
    if (!promise)
        return QtFuture::makeReadyFuture(false);
    // Taken first: a printer may report during its print() call.
    const QFuture<bool> future = promise->future();
    for (IPrinterDevice *printer : accepting) {
        qDebug().noquote() << Q_FUNC_INFO
                           << QStringLiteral("PrintService::print document type %2 on printer: %1")
                                  .arg(printer->name, QString::number(int(doc->type)));
        printer->print(doc);
    }
    return future;
}

QFuture<bool> BasePrintFactory::printHere(const QString &uuid, const QSharedPointer<AbstractPrintableDocument> &doc)
{
    // Looked up before the other tests, so an unknown uuid throws even for a null document or a
    // closed list.
    IPrinterDevice *printer = byUuid(uuid);
    if (!printer)
        throw PrintingException(PrintingException::PrinterNotSelected);
    if (!doc || m_closed)
        return QtFuture::makeReadyFuture(false);
    const std::shared_ptr<QPromise<bool>> promise = track(doc, {printer});
    if (!promise)
        return QtFuture::makeReadyFuture(false);
    const QFuture<bool> future = promise->future();
    printer->print(doc);
    return future;
}

void BasePrintFactory::onPrintingFinished(QSharedPointer<AbstractPrintableDocument> doc, bool ok)
{
    // A report for a document no longer tracked, for example one already failed by close(), has
    // nobody to answer and is dropped.
    auto it = inspectors.find(doc.data());
    if (it == inspectors.end())
        return;
    it->printtingFinished(qobject_cast<IPrinterDevice *>(sender()), ok);
    if (!it->allReported())
        return;
    // Out of the map before the caller's continuations run: they may print again.
    PrintTaskInspector done = it.value();
    inspectors.erase(it);
    done.tryFinish();
}

void BasePrintFactory::deviceChanged(bool needSave)
{
    auto *printer = qobject_cast<IPrinterDevice *>(sender());
    if (!printer)
        return;
    // Saving is left to the subclass. Without a save only the views are told, and a printer
    // outside the list has no row to announce.
    if (needSave) {
        updateDevice(printer);
        return;
    }
    const int row = indexOf(printer->uuid);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

// --- Cash drawers ---

QFuture<void> BasePrintFactory::openCashdrawer()
{
    if (!onOwnerThread())
        return onOwner<void>([this] { return openCashdrawerHere(); }, [] { return drawerNotOpened(); });
    return openCashdrawerHere();
}

QFuture<void> BasePrintFactory::openCashdrawerHere()
{
    if (m_closed)
        return drawerNotOpened();
    if (devices.isEmpty())
        throw PrintingException(PrintingException::SettingsNotFound);
    QList<QFuture<bool>> answers;
    for (IPrinterDevice *printer : std::as_const(devices)) {
        if (!(printer->actions() & IPrinterDevice::CashDrawer))
            continue;
        answers.append(printer->openCashdrawerAsync());
        qDebug().noquote() << Q_FUNC_INFO
                           << QStringLiteral("PrintService:: open cashdrawer on printer: %1").arg(printer->name);
    }
    // Printers exist but none has a drawer: there is nothing to open, and that counts as success.
    if (answers.isEmpty())
        return QtFuture::makeReadyFuture();
    const QString failure = tr("Не удалось открыть денежный ящик");
    // Waits for every drawer, so one that fails does not hide the outcome of the others. The text
    // is captured by value, which keeps the continuation independent of the factory.
    return gated(allFinished(answers)).then([failure](const QList<QFuture<bool>> &results) {
        for (const QFuture<bool> &result : results) {
            bool opened = false;
            try {
                // A future that ended without a result, as a cancelled one does, counts as not
                // opened, and so does one holding an exception.
                opened = result.resultCount() > 0 && result.result();
            } catch (...) {
                opened = false;
            }
            // Throwing inside the continuation is what makes the returned future fail.
            if (!opened)
                throw KktPrintingShared::TextException(failure, QString());
        }
    });
}

} // namespace Printing

#include "moc_baseprintfactory.cpp"
#include "moc_iprintfactory.cpp"

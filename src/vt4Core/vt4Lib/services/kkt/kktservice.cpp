/*
 * Connects the program to its fiscal registers: it picks a register from the list held by
 * m_factory, hands it a task, and turns the asynchronous answer into a future, a script callback
 * or a notice. Register pointers come from that list, which belongs to the main thread, so work
 * begun elsewhere is posted there and a pool thread does the waiting. run() sets the terminal user
 * and then loads the list. The factory's start and end signals feed a task journal: the start
 * handler keeps the record and its pending write under the task uuid, and the end handler takes
 * both back and stores the finished row after that write.
 */
#include "services/kkt/kktservice.h"

#include "appenv.h"
#include "entities/legalentity.h"
#include "entities/user.h"
#include "kkt/kktexception.h"
#include "kktPrintingShared/futurechain.h"
#include "models/kkttaskmodel.h"
#include "models/legalentitymodel.h"
#include "models/syncmodel.h"
#include "models/usermodel.h"
#include "repos/entityrepo.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktlog.h"
#include "services/printing/printtestdocument.h"
#include "shared/appexception.h"
#include "shared/logtext.h"
#include "shared/repeater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonParseError>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Kkt {

namespace {

// Takes the base reference without losing the concrete type: QPromise stores what raise() throws,
// so an exception class that overrides raise() reaches the waiting side as itself.
void failPromise(QPromise<QJsonObject> &promise, const QException &e)
{
    promise.setException(e);
    promise.finish();
}

// A missing or non-function callback is skipped, so script may leave it out. Whatever the callback
// returns is dropped.
void call(QJSValue cb, const QJSValueList &arguments)
{
    if (cb.isCallable())
        cb.call(arguments);
}

// trimmed() cuts the ends only: "A", "B" and an empty patronymic give "A B", while an empty first
// name leaves two spaces in the middle.
QString fullName(const User &user)
{
    return QStringLiteral("%1 %2 %3").arg(user.lastname, user.firstname, user.patronymic).trimmed();
}

// The open-file dialog; nothing is chosen where the program has no widgets.
QString chooseWithDialog()
{
    // QFileDialog is a widget and needs a QApplication; under a plain QCoreApplication or
    // QGuiApplication the cast gives null and the caller sees an empty path.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QString();
    return QFileDialog::getOpenFileName(nullptr, QObject::tr("Выберите файл"), QDir::homePath(),
                                        QObject::tr("JSON файлы (*.json);;TXT файлы (*.txt);;Все файлы (*)"));
}

// Task names that repeatTask() refuses. They are compared exactly, case included, with the name
// stored in the journal row.
const QStringList kFiscalReceipts{QStringLiteral("Sell"), QStringLiteral("SellReturn"), QStringLiteral("Buy"),
                                  QStringLiteral("BuyReturn")};

} // namespace

// The service keeps pointers into env and its models, so env has to outlive it.
Service::Service(AppEnv *env, QObject *parent)
    : AbstractService(parent)
    , m_env(env)
    , m_settings(&env->legalEntityModel, &env->userModel)
    , m_factory(&env->legalEntityModel, &env->userModel, env->syncModel, this)
    , m_kktTaskModel(&env->kktTaskModel)
    , m_chooseFile(&chooseWithDialog)
{
    // Connected before run() loads the list, so signals raised during the first load already have
    // their receivers.
    connect(&m_factory, &BaseFactory::serialNumberChanged, this, &Service::serialNumberChanged);
    connect(&m_factory, &BaseFactory::dateTimeIsError, this, &Service::dateTimeIsError);
    connect(&m_factory, &BaseFactory::error, this, &IService::error);
    connect(&m_factory, &IFactory::deviceStartExecute, this, &Service::onDeviceStartExecute);
    connect(&m_factory, &IFactory::deviceEndExecute, this, &Service::onDeviceEndExecute);
}

Service::~Service() = default;

int Service::kktCount() const
{
    return m_factory.rowCount(QModelIndex());
}

IDevice *Service::kktByLegalEntity(const QString &legalEntityUuid) const
{
    const LegalEntity legalEntity = m_env->legalEntityModel.byUuid(legalEntityUuid);
    return m_factory.kktByLegalEntity(legalEntity.id);
}

void Service::updateStatus()
{
    m_factory.updateStatus();
}

// Changes the task as well as choosing the register. Both throws come before the first write to
// the task, so a failed call leaves its cashier as it was.
IDevice *Service::kktForTask(const QString &legalEntityUuid, ITask &task) const
{
    IDevice *device = kktByLegalEntity(legalEntityUuid);
    if (!device)
        throw VTException(VTException::KktNotSelected);
    // With user 5 logged in, a register whose fiscal user is 7 gets user 7's name and tax number
    // put into the task. A fiscal user of 0 (none set) or 5 leaves the cashier that the caller
    // filled in.
    if (device->fiscal_user_id != 0 && device->fiscal_user_id != m_env->user.get().id) {
        const User cashier = m_env->userModel.byId(device->fiscal_user_id);
        if (!cashier.isValid())
            throw KktException(KktException::KktUserNotFound);
        task.operatorName =
            QStringLiteral("%1 %2 %3").arg(cashier.lastname, cashier.firstname, cashier.patronymic).trimmed();
        task.operatorVatin = cashier.inn;
    }
    return device;
}

void Service::run()
{
    // Has to come before update(), so that the first load already runs with the terminal user set.
    m_factory.setTerminalUserId(m_env->terminalConfig.get().user_id);
    const QFuture<void> loaded = Repeater::repeat<void, DBException>(this, [this] { return m_factory.update(); }, 5, 10);
    continueOn(this, loaded, [this](QFuture<void> loaded) {
        try {
            // The future is finished by now, so this does not block; it rethrows a stored failure
            // into the catch below. The other continuations here use the same call for the same
            // purpose.
            loaded.waitForFinished();
        } catch (const AppException &e) {
            VT_KKT_LOG(3, KktLogLine() << "op=run status=error msg=" << e.message() << " desc=" << e.description());
            Q_EMIT push(PushType::Failure, tr("Неудалось прочитать настройки ККТ: %1").arg(e.message()), false);
        }
    });
}

QFuture<QJsonObject> Service::exec(const QString &legalEntityUuid, const QSharedPointer<ITask> &task)
{
    // Shared because a QPromise can only be moved, while the queued call and both continuations
    // need to hold it. It is started before its future is given out, since QFuture relies on that
    // state.
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    promise->start();
    QFuture<QJsonObject> result = promise->future();
    // The list and the models change on the main thread only: the register is chosen there.
    // Should the service go before the call runs, the dropped promise cancels the future.
    if (QThread::currentThread() == thread())
        execOnOwnerThread(legalEntityUuid, task, promise);
    else
        QMetaObject::invokeMethod(
            this, [this, legalEntityUuid, task, promise] { execOnOwnerThread(legalEntityUuid, task, promise); },
            Qt::QueuedConnection);
    return result;
}

// Reports each outcome through the promise and does not throw for a missing register or cashier,
// because a queued call has no caller to catch it. The task must not be null: it is dereferenced
// before it is queued.
void Service::execOnOwnerThread(const QString &legalEntityUuid, const QSharedPointer<ITask> &task,
                                std::shared_ptr<QPromise<QJsonObject>> promise)
{
    IDevice *device = nullptr;
    try {
        device = kktForTask(legalEntityUuid, *task);
    } catch (const QException &e) {
        failPromise(*promise, e);
        return;
    }

    // Runs on the thread that answers; touches only the answer.
    gated(device->addTask(task, false))
        .then(QtFuture::Launch::Sync,
              [promise](QFuture<IDevice::PromiseAnswer> done) {
                  // Qt marks a future that holds an exception as cancelled too, so a failure
                  // thrown by the register's side arrives here and is reported as KktNotConnected.
                  // The test must precede result(), which needs a result to exist.
                  if (done.isCanceled() || done.resultCount() == 0) {
                      failPromise(*promise, KktException(KktException::KktNotConnected));
                      return;
                  }
                  const IDevice::PromiseAnswer answer = done.result();
                  if (answer.errorCode != 0) {
                      // The two types carry the same text; the type alone tells the caller that
                      // the register may have done the work, so that it does not treat the failure
                      // as proof that nothing happened.
                      if (answer.outcomeUnknown)
                          failPromise(*promise, OutcomeUnknownException(answer.error, QString()));
                      else
                          failPromise(*promise, TextException(answer.error, QString()));
                      return;
                  }
                  // object() gives an empty object when the answer document is null or holds an
                  // array, so the caller still gets a result.
                  promise->addResult(answer.answer.object());
                  promise->finish();
              })
        .onCanceled([promise] {
            // A plain cancellation skips the continuation above, which would leave the caller
            // waiting; this branch ends the promise for that case. The check keeps a promise that
            // was already answered from being finished twice.
            if (!promise->future().isFinished())
                failPromise(*promise, KktException(KktException::KktNotConnected));
        });
}

// The same task object goes to one register after another, and the next hand-over waits for the
// previous answer. The caller gets the future at once.
QFuture<QList<IDevice::PromiseAnswer>> Service::execByAllKkts(const QSharedPointer<ITask> &task)
{
    QPointer<Service> self(this);
    return QtConcurrent::run(QThreadPool::globalInstance(), [self, task] {
        QList<IDevice::PromiseAnswer> answers;
        // The loop has no count of its own, because the list may be read on the main thread only.
        // A hand-over that ends without a result means the end: with two registers, indexes 0 and
        // 1 bring futures and index 2 brings none.
        for (int index = 0;; ++index) {
            // The next register is found and handed its task on the main thread; this pool
            // thread only waits for the answer.
            auto queued = std::make_shared<QPromise<QFuture<IDevice::PromiseAnswer>>>();
            queued->start();
            QFuture<QFuture<IDevice::PromiseAnswer>> handOver = queued->future();
            if (!self)
                break;
            QMetaObject::invokeMethod(
                self.data(),
                [self, index, task, queued] {
                    // The row count is read again for each index, so a list that shrank during the
                    // previous task cannot be indexed past its end.
                    if (self && index < self->m_factory.rowCount())
                        queued->addResult(self->m_factory.kkt(index)->addTask(task, false));
                    queued->finish();
                },
                Qt::QueuedConnection);
            // Waits for the hand-over, not for the register. This must stay off the main thread,
            // which has to be free to run the queued call.
            handOver.waitForFinished();
            if (handOver.resultCount() == 0)
                break;
            QFuture<IDevice::PromiseAnswer> answer = handOver.result();
            answer.waitForFinished();
            // A register whose future ends without a result adds no entry, so a position in the
            // returned list need not equal the register's index.
            if (answer.resultCount() > 0)
                answers << answer.result();
        }
        return answers;
    });
}

void Service::onDeviceStartExecute(QString deviceUuid, QString taskUuid, QString taskName, QJsonDocument task)
{
    // The row needs the register's name. Without a register nothing is remembered, and the end
    // signal for the same task is then ignored.
    const IDevice *device = m_factory.byUuid(deviceUuid);
    if (!device) {
        VT_KKT_LOG(2, KktLogLine() << "op=onDeviceStartExecute status=error reason=device-not-found device="
                                   << deviceUuid);
        return;
    }
    // One timestamp serves both fields, so created_at and updated_at are equal in a row that has
    // only been started.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray body = task.toJson(QJsonDocument::Compact);
    KktTask record;
    record.uuid = taskUuid;
    record.kkt_uuid = deviceUuid;
    record.kkt_name = device->name;
    record.name = taskName;
    record.body = QString::fromUtf8(body);
    record.created_by = m_env->user.get().id;
    record.created_at = now;
    record.updated_at = now;
    record.markAllChanged();
    // The log takes at most the first 1024 bytes of the body; the row keeps all of it, and
    // repeatTask() builds the repeated task from that row.
    VT_KKT_LOG(0, KktLogLine() << "op=start device=" << deviceUuid << " task=" << taskName
                               << " body=" << body.left(1024));

    // Kept in memory so that the end handler can complete the record without reading the row back
    // from the database.
    m_startedTasks.insert(taskUuid, record);
    QFuture<void> written = EntityRepo::insert(record);
    // A failed journal write is logged and goes no further: it does not stop the task on the
    // register.
    gated(written).onFailed([](const AppException &e) {
        VT_KKT_LOG(2, KktLogLine() << "op=onDeviceStartExecute status=error msg=" << e.message()
                                   << " desc=" << logDescription(e));
    });
    // The write itself is kept, since the end handler has to wait for it before storing the final
    // row.
    m_startWrites.insert(taskUuid, written);
}

void Service::onDeviceEndExecute(QString deviceUuid, QString taskUuid, QJsonDocument answer, int errorCode,
                                 QString error)
{
    Q_UNUSED(deviceUuid)
    if (!m_startedTasks.contains(taskUuid))
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // take() empties both maps for this task, so they hold running tasks only and a second end
    // signal for the same uuid finds nothing and returns.
    KktTask record = m_startedTasks.take(taskUuid);
    const QFuture<void> started = m_startWrites.take(taskUuid);
    const QByteArray answerText = answer.isNull() || answer.isEmpty() ? QByteArray() : answer.toJson(QJsonDocument::Compact);
    record.answer = QString::fromUtf8(answerText);
    record.error_code = errorCode;
    // Some drivers describe a success too ("Ошибок нет"): only a failure has an error text.
    record.error_message = errorCode != 0 ? error : QString();
    // Success is told by is_completed alone. completed_at is set below for a failed task as well,
    // as the time it ended.
    record.is_completed = errorCode == 0;
    record.updated_at = now;
    record.completed_at = now;
    record.markAllChanged();
    // The register's texts are cut in the log; the row keeps the whole answer.
    const QString loggedAnswer = LogText::cut(QString::fromUtf8(answerText));
    if (errorCode != 0) {
        VT_KKT_LOG(2, KktLogLine() << "op=error task-uuid=" << taskUuid << " code=" << errorCode
                                   << " error=" << LogText::cut(error) << " answer=" << loggedAnswer);
    } else {
        VT_KKT_LOG(0, KktLogLine() << "op=ok task-uuid=" << taskUuid << " answer=" << loggedAnswer);
    }

    // After the start row, so that the end row is the one that stays; the row and its sync
    // journal row go in one transaction.
    SyncModel *sync = m_env->syncModel;
    // Runs on the pool because it waits for two writes, which the main thread must not do. It
    // captures copies of the record and the start future, and nothing of the service itself.
    const QFuture<void> ended = QtConcurrent::run(QThreadPool::globalInstance(), [started, record, sync] {
        try {
            // The capture is const inside the lambda and waitForFinished() is not, hence the copy;
            // it shares the state of the original future.
            QFuture<void>(started).waitForFinished();
        } catch (const QException &) {
            // Logged by the start write; the end row is written all the same.
        }
        // Waiting here makes a failed store throw inside the pool job, which is how it reaches the
        // onFailed() handler below.
        sync->store(record).waitForFinished();
    });
    gated(ended).onFailed([](const AppException &e) {
        VT_KKT_LOG(2, KktLogLine() << "op=onDeviceEndExecute status=error msg=" << e.message()
                                   << " desc=" << logDescription(e));
    });
}

// Sends the stored body again and, on success, rewrites the same journal record. Refusals come
// back as failed futures rather than as exceptions thrown at the caller. An invalid task gives a
// future that is already finished and sends nothing.
QFuture<void> Service::repeatTask(QString kktName, QString uuid, KktTask task)
{
    Q_UNUSED(uuid)
    if (!task.isValid())
        return QtFuture::makeReadyFuture();
    const QString title = tr("Не удалось повторить задачу");
    // A receipt sent again would be registered twice.
    if (kFiscalReceipts.contains(task.name))
        return failedFuture(TextException(title, tr("Повтор фискального чека запрещён")));
    // Despite its name, kktName is looked up as a register uuid; repeatTaskByUuid() passes the
    // row's kkt_uuid.
    IDevice *device = m_factory.byUuid(kktName);
    if (!device) {
        VT_KKT_LOG(2, KktLogLine() << "op=repeatTask status=error reason=device-not-found device=" << kktName);
        return failedFuture(TextException(title, tr("Устройство не найдено")));
    }

    // A stored body that does not parse, or is not an object, becomes an empty object here.
    const QJsonObject body = QJsonDocument::fromJson(task.body.toUtf8()).object();
    SyncModel *sync = m_env->syncModel;
    return gated(device->addTask(QSharedPointer<CustomTask>::create(QString(), body), false))
        .then(QtFuture::Launch::Sync,
              [task](const IDevice::PromiseAnswer &answer) {
                  // Throwing fails the returned future and skips the store below, so after an
                  // unsuccessful repeat the record is not rewritten from here.
                  if (answer.errorCode != 0)
                      throw TextException(answer.error, QString());
                  const qint64 now = QDateTime::currentSecsSinceEpoch();
                  // Starts from a copy of the old record, so its uuid, name, body and creation
                  // data stay and only the outcome is replaced.
                  KktTask done = task;
                  done.answer = QString::fromUtf8(answer.answer.toJson(QJsonDocument::Compact));
                  done.is_completed = true;
                  // The row tells how the task ended last: the earlier error is gone.
                  done.error_code = 0;
                  done.error_message.clear();
                  done.completed_at = now;
                  done.updated_at = now;
                  done.mark({"uuid", "answer", "is_completed", "error_code", "error_message", "completed_at",
                             "updated_at"});
                  return done;
              })
        // The row and its journal row in one transaction, on the pool (the answer may come on
        // the main thread, which never waits for a write).
        .then(QThreadPool::globalInstance(), [sync](const KktTask &done) { sync->store(done).waitForFinished(); });
}

// --- Operator operations ---

void Service::operatorTask(const QString &op, const QString &uuid, const QString &notFound,
                           const QSharedPointer<ITask> &task, QJSValue cb, std::function<void(QJSValue cb)> onAnswer)
{
    // notFound is the title for this one case, and cb is then called before the function returns.
    // Later failures bring their own title: error text "X" with code 5 gives cb("X", "Код ошибки:
    // 5").
    IDevice *device = m_factory.byUuid(uuid);
    if (!device) {
        call(cb, {notFound, tr("ККТ не найден")});
        return;
    }
    continueOn(this, device->addTask(task, false), [op, cb, onAnswer](QFuture<IDevice::PromiseAnswer> done) {
        try {
            done.waitForFinished();
            if (done.resultCount() == 0)
                return; // cancelled: nobody is told
            const IDevice::PromiseAnswer answer = done.result();
            if (answer.errorCode != 0) {
                call(cb, {answer.error, tr("Код ошибки: %1").arg(answer.errorCode)});
                return;
            }
            // On success cb is left to onAnswer: a handler that does not call it leaves the page
            // without an answer.
            onAnswer(cb);
        } catch (const AppException &e) {
            VT_KKT_LOG(2, KktLogLine() << "op=" << op.toUtf8().constData() << " status=error msg=" << e.message()
                                       << " desc=" << e.description());
            call(cb, {e.message(), e.description()});
        }
    });
}

// The cashier is the logged-in user, given by last name only, whereas xReport() sends the full
// name.
void Service::openKKtShift(QString uuid, QJSValue cb)
{
    const User user = m_env->user.get();
    auto task = QSharedPointer<OpenShiftTask>::create();
    task->operatorName = user.lastname;
    task->operatorVatin = user.inn;
    operatorTask(QStringLiteral("openShift"), uuid, tr("Не удалось открыть смену"), task, cb, [this](QJSValue cb) {
        m_factory.update(); // the shift state shows after the reload; not awaited
        // The first callback argument is the error title, so false stands for "no error" and the
        // second argument is then the confirmation.
        call(cb, {false, tr("Смена открыта")});
    });
}

void Service::closeKktShift(QString uuid, QJSValue cb)
{
    const User user = m_env->user.get();
    auto task = QSharedPointer<CloseShiftTask>::create();
    task->operatorName = user.lastname;
    task->operatorVatin = user.inn;
    operatorTask(QStringLiteral("closeShift"), uuid, tr("Не удалось закрыть смену"), task, cb, [this](QJSValue cb) {
        // As after opening, the list is reloaded so that the new shift state shows; cb does not
        // wait for it.
        m_factory.update();
        call(cb, {false, tr("Смена закрыта")});
    });
}

// The report is signed by the register's fiscal user when that user is known, otherwise by the
// logged-in one. Unlike kktForTask(), an unknown fiscal user is no failure here.
void Service::xReport(QString uuid, QJSValue cb)
{
    User cashier = m_env->user.get();
    // A missing register is passed over at this point, because operatorTask() looks it up again
    // and reports it to cb.
    if (const IDevice *device = m_factory.byUuid(uuid)) {
        const User fiscal = m_env->userModel.byId(device->fiscal_user_id);
        if (fiscal.isValid() && fiscal.id != cashier.id)
            cashier = fiscal;
    }
    auto task = QSharedPointer<XReportTask>::create();
    task->operatorName = fullName(cashier);
    task->operatorVatin = cashier.inn;
    operatorTask(QStringLiteral("xReport"), uuid, tr("Не удалось напечатать X-отчет"), task, cb,
                 [](QJSValue cb) { call(cb, {false}); });
}

void Service::ofdDiagnostics(QString uuid, QJSValue cb)
{
    IDevice *device = m_factory.byUuid(uuid);
    if (!device) {
        call(cb, {tr("Не удалось выполнить диагностику ОФД"), tr("ККТ не найден")});
        return;
    }
    // Diagnostics give a plain object with no error code, so failures come as exceptions alone.
    // The object reaches script as compact JSON text.
    continueOn(this, device->ofdDiagnostics(), [cb](QFuture<QJsonObject> done) {
        try {
            done.waitForFinished();
            if (done.resultCount() == 0)
                return;
            call(cb, {false, QString::fromUtf8(QJsonDocument(done.result()).toJson(QJsonDocument::Compact))});
        } catch (const AppException &e) {
            VT_KKT_LOG(2, KktLogLine() << "op=ofdDiagnostics status=error msg=" << e.message()
                                       << " desc=" << e.description());
            call(cb, {e.message(), e.description()});
        }
    });
}

// --- Clock and serial number ---

void Service::serialNumberChanged(QString kktName, QString oldValue, QString newValue)
{
    // One substitution: a number holding "%2" stays as it is.
    Q_EMIT error(tr("Изменился заводской номер для ККТ: '%1'").arg(kktName),
                 tr("Старый: %1\n Новый: %2").arg(oldValue, newValue));
}

// With needCloseShift the operator is only told to close the shift first. Otherwise a question
// goes out, and the clock is set only if the answer is yes.
void Service::dateTimeIsError(IDevice *device, QDateTime datetime, bool needCloseShift)
{
    Q_UNUSED(datetime)
    if (!device)
        return;
    const QString title = tr("Время на ККТ '%1' неправильное").arg(device->kktName());
    if (needCloseShift) {
        Q_EMIT error(title, tr("Закройте смену на ККТ и синхронизируйте время"));
        return;
    }
    // The register is found again by uuid when the answer comes: the list may have been
    // reloaded meanwhile.
    QPointer<Service> self(this);
    const QString uuid = device->uuid;
    const RequestCallback answer = [self, uuid](bool yes) {
        if (!yes || !self)
            return;
        // The answer may be given on another thread. AutoConnection calls directly on the
        // service's own thread and queues otherwise; self is tested again inside because the
        // service may go while the call is queued.
        QMetaObject::invokeMethod(
            self.data(), [self, uuid] {
                if (self)
                    self->syncDateTime(uuid);
            },
            Qt::AutoConnection);
    };
    Q_EMIT request(title, tr("Синхронизировать время?"), answer);
}

// Used after the operator agrees to the clock question, when there is no script callback, so the
// outcome goes out as signals: a register error code through error(), a thrown failure or a
// success through push().
void Service::syncDateTime(QString uuid)
{
    IDevice *device = m_factory.byUuid(uuid);
    if (!device) {
        Q_EMIT push(PushType::Failure, tr("Не удалось синхронизировать время. ККТ не найдена."), false);
        return;
    }
    continueOn(this, device->addTask(QSharedPointer<SyncDataTimeTask>::create(), false),
               [this](QFuture<IDevice::PromiseAnswer> done) {
                   try {
                       done.waitForFinished();
                       if (done.resultCount() == 0)
                           return;
                       const IDevice::PromiseAnswer answer = done.result();
                       if (answer.errorCode != 0)
                           Q_EMIT error(tr("Время на ККТ '%1' не синхронизировано").arg(answer.kktName), answer.error);
                       else
                           Q_EMIT push(PushType::Success,
                                       tr("Время на ККТ '%1' синхронизировано").arg(answer.kktName), false);
                   } catch (const AppException &e) {
                       VT_KKT_LOG(2, KktLogLine() << "op=syncDateTime status=error msg=" << e.message()
                                                  << " desc=" << e.description());
                       Q_EMIT push(PushType::Failure,
                                   tr("Не удалось синхронизировать время(%1).Проверьте ККТ.").arg(e.message()), false);
                   }
               });
}

// Same task as the overload above, with the outcome given to cb instead of shown as a notice.
void Service::syncDateTime(QString uuid, QJSValue cb)
{
    IDevice *device = m_factory.byUuid(uuid);
    if (!device) {
        call(cb, {tr("Не удалось синхронизировать время"), tr("ККТ не найден")});
        return;
    }
    continueOn(this, device->addTask(QSharedPointer<SyncDataTimeTask>::create(), false),
               [cb](QFuture<IDevice::PromiseAnswer> done) {
                   try {
                       done.waitForFinished();
                       if (done.resultCount() == 0)
                           return;
                       const IDevice::PromiseAnswer answer = done.result();
                       if (answer.errorCode != 0)
                           call(cb, {tr("Время на ККТ '%1' не синхронизировано").arg(answer.kktName), answer.error});
                       else
                           call(cb, {false, tr("Время на ККТ '%1' синхронизировано").arg(answer.kktName)});
                   } catch (const AppException &e) {
                       VT_KKT_LOG(2, KktLogLine() << "op=syncDateTime status=error msg=" << e.message()
                                                  << " desc=" << e.description());
                       call(cb, {tr("Не удалось синхронизировать время. Проверьте ККТ."), e.message()});
                   }
               });
}

// --- Mass task files ---

void Service::massOperation(QString uuid, QJSValue cb)
{
    // The chooser runs here, on the calling thread, since a dialog may not be opened from the
    // pool. An unset chooser counts as no file chosen.
    const QString path = m_chooseFile ? m_chooseFile() : QString();
    if (path.isEmpty()) {
        call(cb, {QObject::tr("Файл не выбран")});
        return;
    }
    QPointer<Service> self(this);
    const QFuture<QStringList> worker =
        QtConcurrent::run(QThreadPool::globalInstance(), [self, uuid, path]() -> QStringList {
            if (!self)
                return {};
            return self->runMassFile(uuid, path);
        });
    continueOn(this, worker, [cb](QFuture<QStringList> done) {
        try {
            done.waitForFinished();
            if (done.resultCount() == 0)
                return;
            // The list becomes the callback's arguments one for one: an empty list calls cb with
            // none, which means success; one text is a failure before the tasks were queued; two
            // are a title and the failed tasks.
            QJSValueList arguments;
            for (const QString &text : done.result())
                arguments << QJSValue(text);
            call(cb, arguments);
        } catch (const AppException &e) {
            call(cb, {e.message(), e.description()});
        }
    });
}

// On a pool thread. The register is found and handed each task on the main thread; the
// answers are read there too, so the error list is only ever appended to there and read here
// once every step has run.
QStringList Service::runMassFile(const QString &uuid, const QString &path)
{
    // Runs fn on the service's thread and blocks until it is done, so it must be called from
    // another thread. The result is false when fn says so, when the service has gone, or when the
    // queued call was dropped and its promise cancelled.
    QPointer<Service> self(this);
    auto onMain = [self](auto fn) {
        if (!self)
            return false;
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        QFuture<bool> future = promise->future();
        QMetaObject::invokeMethod(
            self.data(),
            [self, promise, fn] {
                promise->addResult(self && fn());
                promise->finish();
            },
            Qt::QueuedConnection);
        future.waitForFinished();
        return future.resultCount() > 0 && future.result();
    };

    // Checked before the file is read, so a missing register is reported ahead of any file or JSON
    // error.
    if (!onMain([self, uuid] { return self->m_factory.byUuid(uuid) != nullptr; }))
        return {QObject::tr("Устройство не найдено")};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QObject::tr("Не удалось открыть файл: ") + file.errorString()};
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {QObject::tr("Ошибка парсинга JSON: ") + parseError.errorString()};

    struct Job {
        QJsonObject task;
        int index;
    };
    QList<Job> jobs;
    // Elements that are not objects get no job and no number but still count in total: for an
    // array of object, number, object the jobs are 1 and 2 and total is 3. An empty array gives no
    // jobs and ends as a success.
    int total = 0;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        total = int(array.size());
        for (const QJsonValue &element : array) {
            if (element.isObject())
                jobs << Job{element.toObject(), int(jobs.size()) + 1};
        }
    } else if (document.isObject()) {
        total = 1;
        jobs << Job{document.object(), 1};
    } else {
        return {QObject::tr("Неверный формат JSON файла")};
    }

    auto errors = std::make_shared<QStringList>();
    QList<QFuture<void>> steps;
    // steps may be captured by reference because onMain() returns only after the lambda has run or
    // been dropped. The register is looked up again, as the list may have been reloaded while the
    // file was read.
    const bool queued = onMain([self, uuid, jobs, total, errors, &steps] {
        IDevice *device = self->m_factory.byUuid(uuid);
        if (!device)
            return false;
        // The tasks are queued in file order without waiting for one another, so this loop does
        // not stop at a failed task.
        for (const Job &job : jobs) {
            auto stepDone = std::make_shared<QPromise<void>>();
            stepDone->start();
            steps << stepDone->future();
            const int index = job.index;
            const QFuture<IDevice::PromiseAnswer> answered =
                device->addTask(QSharedPointer<CustomTask>::create(QString(), job.task), false);
            // Should the service go first, the dropped promise cancels the step: the wait ends.
            continueOn(self.data(), answered, [self, index, total, errors, stepDone](QFuture<IDevice::PromiseAnswer> done) {
                try {
                    done.waitForFinished();
                    if (done.resultCount() > 0) {
                        const IDevice::PromiseAnswer answer = done.result();
                        // Thrown only to reach the catch below, which formats both kinds of
                        // failure alike. Error "X" with code 5 in task 2 gives the line "X. Код
                        // ошибки: 5 (Задание 2) ".
                        if (answer.errorCode != 0)
                            throw TextException(answer.error,
                                                tr("Код ошибки: %1 (Задание %2) ").arg(answer.errorCode).arg(index));
                        if (self)
                            Q_EMIT self->push(PushType::Progress,
                                              tr("Выполнено %1 из %2 заданий").arg(index).arg(total), false);
                    }
                } catch (const AppException &e) {
                    errors->append(QStringLiteral("%1. %2").arg(e.message(), e.description()));
                } catch (...) {
                    // Neither family: the task ends without a line.
                }
                // Must follow the append above, because the pool thread reads the error list as
                // soon as the last step finishes. It is reached after a caught exception too;
                // otherwise the wait would not end.
                stepDone->finish();
            });
        }
        return true;
    });
    if (!queued)
        return {QObject::tr("Устройство не найдено")};
    for (QFuture<void> &step : steps)
        step.waitForFinished();

    if (errors->isEmpty())
        return {};
    // The failed tasks are joined into one text, a line each, so that cb gets two arguments
    // however many tasks failed. The order is that of the answers.
    QString lines;
    for (const QString &line : *errors)
        lines += line + QLatin1Char('\n');
    return {QObject::tr("Не удалось выполнить задание"), lines};
}

// --- Settings page ---

void Service::add()
{
    m_settings.load();
}

// On success cb is called with no arguments, after the page has been filled from the register.
void Service::edit(QString uuid, QJSValue cb)
{
    const IDevice *device = m_factory.byUuid(uuid);
    if (!device) {
        call(cb, {tr("Устройство не найдено")});
        return;
    }
    m_settings.load(device);
    call(cb, {});
}

void Service::save(bool needCheck, QJSValue cb)
{
    // The page is checked against the registers already in the list. When the check fails, nothing
    // is stored and cb is not called.
    if (!m_settings.validate(m_factory.getList()))
        return; // the page shows its messages
    QJsonObject json = m_settings.toJson();
    // The mock flag comes from the environment, not from the page, and is added before the
    // register is stored.
    json.insert(QStringLiteral("is_mock"), m_env->useMockMode.get());
    continueOn(this, m_factory.upsert(json), [this, needCheck, cb](QFuture<IDevice *> stored) {
        QString uuid;
        try {
            stored.waitForFinished();
            if (stored.resultCount() == 0)
                return;
            uuid = stored.result()->uuid;
        } catch (const AppException &e) {
            call(cb, {e.message(), e.description()});
            return;
        }
        // Found again in the list by the stored uuid. If it is not there, the test page is skipped
        // and cb still reports success, because the store itself has worked.
        IDevice *device = m_factory.byUuid(uuid);
        if (!needCheck || !device) {
            call(cb, {});
            return;
        }
        QSharedPointer<Printing::AbstractPrintableDocument> page(new Printing::PrintTestDocument(m_env));
        QFuture<IDevice::PromiseAnswer> printed;
        // The register is already stored here. An exception from the layout or the queueing goes
        // to cb as an error but does not undo the store.
        try {
            page->init().waitForFinished(); // laid out at once, from the environment
            printed = device->addTask(QSharedPointer<PrintTask>::create(page, 256, 1), false);
        } catch (const AppException &e) {
            call(cb, {e.message(), e.description()});
            return;
        }
        continueOn(this, printed, [this, cb](QFuture<IDevice::PromiseAnswer> done) {
            try {
                done.waitForFinished();
                if (done.resultCount() == 0)
                    return;
                // The register stays stored whatever the test page gives.
                if (done.result().errorCode != 0)
                    Q_EMIT error(tr("Ошибка"), tr("Не удалось напечатать документ"));
                // A non-zero code from the test page raises the error notice above and still ends
                // in cb without arguments, as a successful save does.
                call(cb, {});
            } catch (const AppException &e) {
                call(cb, {e.message(), e.description()});
            }
        });
    });
}

void Service::remove(QString uuid, QJSValue cb)
{
    continueOn(this, m_factory.remove(uuid), [cb](QFuture<void> removed) {
        try {
            removed.waitForFinished();
            // A void future has no results to count, so cancellation is tested directly. It has to
            // come after waitForFinished(): a failed future also counts as cancelled and would
            // return here without telling cb.
            if (removed.isCanceled())
                return;
            call(cb, {false});
        } catch (const AppException &e) {
            VT_KKT_LOG(2, KktLogLine() << "op=remove status=error msg=" << e.message() << " desc=" << e.description());
            call(cb, {e.message(), e.description()});
        }
    });
}

void Service::stopUpdateSettings()
{
    m_settings.stopUpdater();
}

// Takes the task from the journal model, so a uuid that the model cannot find is reported at once
// and nothing is sent.
void Service::repeatTaskByUuid(QString uuid, QJSValue cb)
{
    const KktTask task = m_kktTaskModel->byUuid(uuid);
    if (!task.isValid()) {
        call(cb, {tr("Задача не найдена")});
        return;
    }
    continueOn(this, repeatTask(task.kkt_uuid, task.uuid, task), [this, cb](QFuture<void> repeated) {
        // Must stay the same text as the title in repeatTask(): the comparison below uses it to
        // recognise a refusal. A refusal (title, "Устройство не найдено") gives cb that reason; a
        // register error "X" gives cb(title, "X").
        const QString title = tr("Не удалось повторить задачу");
        try {
            repeated.waitForFinished();
            if (repeated.isCanceled())
                return;
            // The journal model is updated only after the repeat has succeeded and its row is
            // stored, so it can pick up the new outcome.
            m_kktTaskModel->update(QString());
            call(cb, {false});
        } catch (const AppException &e) {
            VT_KKT_LOG(2, KktLogLine() << "op=repeatTask status=error msg=" << e.message()
                                       << " desc=" << e.description());
            // A refusal already carries the title; its reason is the description.
            call(cb, {title, e.message() == title ? e.description() : e.message()});
        }
    });
}

} // namespace Kkt

#include "moc_kktservice.cpp"

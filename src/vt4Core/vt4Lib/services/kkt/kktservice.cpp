#include "services/kkt/kktservice.h"

#include "appenv.h"
#include "entities/legalentity.h"
#include "entities/user.h"
#include "kkt/kktexception.h"
#include "models/kkttaskmodel.h"
#include "models/legalentitymodel.h"
#include "models/syncmodel.h"
#include "models/usermodel.h"
#include "repos/entityrepo.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktlog.h"
#include "shared/appexception.h"
#include "shared/continueon.h"
#include "shared/repeater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Kkt {

namespace {

void failPromise(QPromise<QJsonObject> &promise, const QException &e)
{
    promise.setException(e);
    promise.finish();
}

} // namespace

Service::Service(AppEnv *env, QObject *parent)
    : AbstractService(parent)
    , m_env(env)
    , m_factory(&env->legalEntityModel, &env->userModel, env->syncModel, this)
    , m_kktTaskModel(&env->kktTaskModel)
{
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

IDevice *Service::kktForTask(const QString &legalEntityUuid, ITask &task) const
{
    IDevice *device = kktByLegalEntity(legalEntityUuid);
    if (!device)
        throw VTException(VTException::KktNotSelected);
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
    m_factory.setTerminalUserId(m_env->terminalConfig.get().user_id);
    const QFuture<void> loaded = Repeater::repeat<void, DBException>(this, [this] { return m_factory.update(); }, 5, 10);
    continueOn(this, loaded, [this](QFuture<void> loaded) {
        try {
            loaded.waitForFinished();
        } catch (const AppException &e) {
            VT_KKT_LOG(3, KktLogLine() << "op=run status=error msg=" << e.message() << " desc=" << e.description());
            Q_EMIT push(PushType::Failure, tr("Неудалось прочитать настройки ККТ: %1").arg(e.message()), false);
        }
    });
}

QFuture<QJsonObject> Service::exec(const QString &legalEntityUuid, const QSharedPointer<ITask> &task)
{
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
    device->addTask(task, false)
        .then(QtFuture::Launch::Sync,
              [promise](QFuture<IDevice::PromiseAnswer> done) {
                  if (done.isCanceled() || done.resultCount() == 0) {
                      failPromise(*promise, KktException(KktException::KktNotConnected));
                      return;
                  }
                  const IDevice::PromiseAnswer answer = done.result();
                  if (answer.errorCode != 0) {
                      if (answer.outcomeUnknown)
                          failPromise(*promise, OutcomeUnknownException(answer.error, QString()));
                      else
                          failPromise(*promise, TextException(answer.error, QString()));
                      return;
                  }
                  promise->addResult(answer.answer.object());
                  promise->finish();
              })
        .onCanceled([promise] {
            if (!promise->future().isFinished())
                failPromise(*promise, KktException(KktException::KktNotConnected));
        });
}

QFuture<QList<IDevice::PromiseAnswer>> Service::execByAllKkts(const QSharedPointer<ITask> &task)
{
    QPointer<Service> self(this);
    return QtConcurrent::run(QThreadPool::globalInstance(), [self, task] {
        QList<IDevice::PromiseAnswer> answers;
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
                    if (self && index < self->m_factory.rowCount())
                        queued->addResult(self->m_factory.kkt(index)->addTask(task, false));
                    queued->finish();
                },
                Qt::QueuedConnection);
            handOver.waitForFinished();
            if (handOver.resultCount() == 0)
                break;
            QFuture<IDevice::PromiseAnswer> answer = handOver.result();
            answer.waitForFinished();
            if (answer.resultCount() > 0)
                answers << answer.result();
        }
        return answers;
    });
}

void Service::onDeviceStartExecute(QString deviceUuid, QString taskUuid, QString taskName, QJsonDocument task)
{
    const IDevice *device = m_factory.byUuid(deviceUuid);
    if (!device) {
        VT_KKT_LOG(2, KktLogLine() << "op=onDeviceStartExecute status=error reason=device-not-found device="
                                   << deviceUuid);
        return;
    }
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
    VT_KKT_LOG(0, KktLogLine() << "op=start device=" << deviceUuid << " task=" << taskName
                               << " body=" << body.left(1024));

    m_startedTasks.insert(taskUuid, record);
    QFuture<void> written = EntityRepo::insert(record);
    written.onFailed([](const AppException &e) {
        VT_KKT_LOG(2, KktLogLine() << "op=onDeviceStartExecute status=error msg=" << e.message()
                                   << " desc=" << logDescription(e));
    });
    m_startWrites.insert(taskUuid, written);
}

void Service::onDeviceEndExecute(QString deviceUuid, QString taskUuid, QJsonDocument answer, int errorCode,
                                 QString error)
{
    Q_UNUSED(deviceUuid)
    if (!m_startedTasks.contains(taskUuid))
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    KktTask record = m_startedTasks.take(taskUuid);
    const QFuture<void> started = m_startWrites.take(taskUuid);
    const QByteArray answerText = answer.isNull() || answer.isEmpty() ? QByteArray() : answer.toJson(QJsonDocument::Compact);
    record.answer = QString::fromUtf8(answerText);
    record.error_code = errorCode;
    record.error_message = error;
    record.is_completed = errorCode == 0;
    record.updated_at = now;
    record.completed_at = now;
    record.markAllChanged();
    if (errorCode != 0) {
        VT_KKT_LOG(2, KktLogLine() << "op=error task-uuid=" << taskUuid << " code=" << errorCode << " error=" << error
                                   << " answer=" << answerText);
    } else {
        VT_KKT_LOG(0, KktLogLine() << "op=ok task-uuid=" << taskUuid << " answer=" << answerText);
    }

    // After the start row, so that the end row is the one that stays; the row and its sync
    // journal row go in one transaction.
    SyncModel *sync = m_env->syncModel;
    QtConcurrent::run(QThreadPool::globalInstance(), [started, record, sync] {
        try {
            QFuture<void>(started).waitForFinished();
        } catch (const QException &) {
            // Logged by the start write; the end row is written all the same.
        }
        sync->store(record).waitForFinished();
    }).onFailed([](const AppException &e) {
        VT_KKT_LOG(2, KktLogLine() << "op=onDeviceEndExecute status=error msg=" << e.message()
                                   << " desc=" << logDescription(e));
    });
}

QFuture<void> Service::repeatTask(QString kktName, QString uuid, KktTask task)
{
    Q_UNUSED(kktName)
    Q_UNUSED(uuid)
    static const QStringList fiscalReceipts{QStringLiteral("Sell"), QStringLiteral("SellReturn"), QStringLiteral("Buy"),
                                            QStringLiteral("BuyReturn")};
    QPromise<void> promise;
    promise.start();
    // A receipt sent again would be registered twice.
    if (fiscalReceipts.contains(task.name))
        promise.setException(TextException(tr("Не удалось повторить задачу"), tr("Повтор фискального чека запрещён")));
    else
        promise.setException(TextException(tr("Не удалось повторить задачу"), tr("Устройство не найдено")));
    promise.finish();
    return promise.future();
}

} // namespace Kkt

#include "moc_kktservice.cpp"

#pragma once

#include "entities/kkttask.h"
#include "kkt/idevice.h"
#include "models/kkttaskmodel.h"
#include "services/iservice.h"
#include "services/kkt/kktfactory.h"
#include "shared/appexception.h"

#include <QFuture>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>

class AppEnv;

namespace Kkt {

class IFactory;

// How exec() fails when the register's answer to a fiscal document was lost (-6): the register
// may have carried the task out. The texts are those of any other register error.
class OutcomeUnknownException : public TextException
{
public:
    using TextException::TextException;

    void raise() const override { throw *this; }
    OutcomeUnknownException *clone() const override { return new OutcomeUnknownException(*this); }
};

// The fiscal register service as the sale pipeline, the cash drawer, the print service and
// the flows see it.
class AbstractService : public IService
{
    Q_OBJECT
public:
    using IService::IService;

    // The register list (the printing and cash-drawer services take it when they are built).
    virtual IFactory *getKktFactory() = 0;
    // The number of registers in the list.
    virtual int kktCount() const = 0;
    // The register of the legal entity: the first in list order; null when there is none.
    // Main thread only.
    virtual IDevice *kktByLegalEntity(const QString &legalEntityUuid) const = 0;
    // Queues a status request on every register.
    virtual void updateStatus() = 0;
    // The register exec() would run the task on, with the task's cashier set from the
    // register's fiscal user. Throws VTException "ККТ не выбран" (no register) or KktException
    // -10 (the fiscal user is unknown). Main thread only.
    virtual IDevice *kktForTask(const QString &legalEntityUuid, ITask &task) const = 0;

public Q_SLOTS:
    // Runs the task on the register of the legal entity and gives the top-level object of the
    // answer. Fails with VTException "ККТ не выбран" (no register), KktException -10 (the
    // register's fiscal user is unknown) or TextException with the register's error text
    // (OutcomeUnknownException when the register may have done it all the same).
    // Any thread; never blocks.
    virtual QFuture<QJsonObject> exec(const QString &legalEntityUuid, const QSharedPointer<Kkt::ITask> &task) = 0;
    // Runs the task on every register in turn, one answer per register in list order whatever
    // its error code. Holds one pool thread while the registers work.
    virtual QFuture<QList<Kkt::IDevice::PromiseAnswer>> execByAllKkts(const QSharedPointer<Kkt::ITask> &task) = 0;
    // Sends a journalled task again.
    virtual QFuture<void> repeatTask(QString kktName, QString uuid, KktTask task) = 0;
};

// The fiscal registers of the point: the register list over table kkt, task execution and
// the task journal. Lives on the main thread.
class Service : public AbstractService
{
    Q_OBJECT
    Q_PROPERTY(Kkt::KktFactory *factory READ factory NOTIFY factoryChanged)
    Q_PROPERTY(KktTaskModel *kktTaskModel READ kktTaskModel CONSTANT)

public:
    explicit Service(AppEnv *env, QObject *parent = nullptr);
    ~Service() override;

    KktFactory *factory() { return &m_factory; }
    KktTaskModel *kktTaskModel() const { return m_kktTaskModel; }

    IFactory *getKktFactory() override { return &m_factory; }
    int kktCount() const override;
    IDevice *kktByLegalEntity(const QString &legalEntityUuid) const override;
    void updateStatus() override;
    IDevice *kktForTask(const QString &legalEntityUuid, ITask &task) const override;

public Q_SLOTS:
    // Passes the terminal user to the register list and loads it (retried on a database error).
    void run() override;
    void stop() override {}

    QFuture<QJsonObject> exec(const QString &legalEntityUuid, const QSharedPointer<Kkt::ITask> &task) override;
    QFuture<QList<Kkt::IDevice::PromiseAnswer>> execByAllKkts(const QSharedPointer<Kkt::ITask> &task) override;
    QFuture<void> repeatTask(QString kktName, QString uuid, KktTask task) override;

Q_SIGNALS:
    void factoryChanged();

protected:
    AppEnv *m_env;

private Q_SLOTS:
    // The task journal: one kkt_task row per announced task, written at the start and replaced
    // at the end together with its sync journal row.
    void onDeviceStartExecute(QString deviceUuid, QString taskUuid, QString taskName, QJsonDocument task);
    void onDeviceEndExecute(QString deviceUuid, QString taskUuid, QJsonDocument answer, int errorCode, QString error);

private:
    // Picks the register and queues the task; main thread.
    void execOnOwnerThread(const QString &legalEntityUuid, const QSharedPointer<ITask> &task,
                           std::shared_ptr<QPromise<QJsonObject>> promise);

    KktFactory m_factory;
    KktTaskModel *m_kktTaskModel;
    // Records of started tasks by task uuid, with the write of their start row; main thread.
    QHash<QString, KktTask> m_startedTasks;
    QHash<QString, QFuture<void>> m_startWrites;
};

} // namespace Kkt

#pragma once

#include "entities/kkttask.h"
#include "kkt/idevice.h"
#include "models/kkttaskmodel.h"
#include "services/iservice.h"
#include "services/kkt/kktfactory.h"
#include "services/kkt/kktsettings.h"
#include "shared/appexception.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QJsonDocument>
#include <QJSValue>
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <functional>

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

// The fiscal registers of the point: the register list over table kkt, its settings page,
// task execution, the task journal and the operator's register operations. Lives on the main
// thread; every QML callback is called there.
class Service : public AbstractService
{
    Q_OBJECT
    Q_PROPERTY(Kkt::KktSettings *settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(Kkt::KktFactory *factory READ factory NOTIFY factoryChanged)
    Q_PROPERTY(KktTaskModel *kktTaskModel READ kktTaskModel CONSTANT)

public:
    // Picks a file of register tasks; an empty path means none was chosen.
    using FileChooser = std::function<QString()>;

    explicit Service(AppEnv *env, QObject *parent = nullptr);
    ~Service() override;

    KktSettings *settings() { return &m_settings; }
    KktFactory *factory() { return &m_factory; }
    KktTaskModel *kktTaskModel() const { return m_kktTaskModel; }

    IFactory *getKktFactory() override { return &m_factory; }
    int kktCount() const override;
    IDevice *kktByLegalEntity(const QString &legalEntityUuid) const override;
    void updateStatus() override;
    IDevice *kktForTask(const QString &legalEntityUuid, ITask &task) const override;

    // The chooser of massOperation(); the system's open-file dialog by default.
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

public Q_SLOTS:
    // Passes the terminal user to the register list and loads it (retried on a database error).
    void run() override;
    void stop() override {}

    QFuture<QJsonObject> exec(const QString &legalEntityUuid, const QSharedPointer<Kkt::ITask> &task) override;
    QFuture<QList<Kkt::IDevice::PromiseAnswer>> execByAllKkts(const QSharedPointer<Kkt::ITask> &task) override;
    QFuture<void> repeatTask(QString kktName, QString uuid, KktTask task) override;

    // Operator operations on one register. cb gets (false, confirmation) or (false) on
    // success, (failure title, reason) otherwise; synchronously when no register has the uuid.
    void closeKktShift(QString uuid, QJSValue cb);
    void openKKtShift(QString uuid, QJSValue cb);
    void ofdDiagnostics(QString uuid, QJSValue cb);
    void xReport(QString uuid, QJSValue cb);
    // Sets the register's clock to this workstation's.
    void syncDateTime(QString uuid, QJSValue cb);
    // Runs a chosen file of raw register tasks on the register; a progress notice per task done.
    void massOperation(QString uuid, QJSValue cb);

    // The settings page: edit a register, start a new one, store the page (with a test page
    // printed on the register when needCheck), remove a register.
    void edit(QString uuid, QJSValue cb);
    void add();
    void save(bool needCheck, QJSValue cb);
    void remove(QString uuid, QJSValue cb);
    void stopUpdateSettings();
    // Sends the journalled task again; cb gets (false) or (failure title, reason).
    void repeatTaskByUuid(QString uuid, QJSValue cb);

Q_SIGNALS:
    void settingsChanged();
    void factoryChanged();

protected:
    AppEnv *m_env;

private Q_SLOTS:
    void serialNumberChanged(QString kktName, QString oldValue, QString newValue);
    // A register's clock is off: the operator is asked to set it, or told to close the shift.
    void dateTimeIsError(Kkt::IDevice *device, QDateTime datetime, bool needCloseShift);
    // Sets the register's clock; the outcome goes out as notices.
    void syncDateTime(QString uuid);

    // The task journal: one kkt_task row per announced task, written at the start and replaced
    // at the end together with its sync journal row.
    void onDeviceStartExecute(QString deviceUuid, QString taskUuid, QString taskName, QJsonDocument task);
    void onDeviceEndExecute(QString deviceUuid, QString taskUuid, QJsonDocument answer, int errorCode, QString error);

private:
    // Picks the register and queues the task; main thread.
    void execOnOwnerThread(const QString &legalEntityUuid, const QSharedPointer<ITask> &task,
                           std::shared_ptr<QPromise<QJsonObject>> promise);

    // Runs a task chain of an operator slot: the answer (code 0) goes to onAnswer, a non-zero
    // code and every failure to cb, all on the main thread.
    void operatorTask(const QString &op, const QString &uuid, const QString &notFound,
                      const QSharedPointer<ITask> &task, QJSValue cb,
                      std::function<void(QJSValue cb)> onAnswer);
    QStringList runMassFile(const QString &uuid, const QString &path);

    KktSettings m_settings;
    KktFactory m_factory;
    KktTaskModel *m_kktTaskModel;
    FileChooser m_chooseFile;
    // Records of started tasks by task uuid, with the write of their start row; main thread.
    QHash<QString, KktTask> m_startedTasks;
    QHash<QString, QFuture<void>> m_startWrites;
};

} // namespace Kkt

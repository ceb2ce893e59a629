#pragma once

#include "kkt/basefactory.h"

#include <QFuture>
#include <QVariant>

class LegalEntityModel;
class SyncModel;
class UserModel;

namespace Kkt {

// The terminal's registers over table kkt: loads the live rows of this terminal and the shared
// ones, and writes every change of a register as its row and its journal row in one
// transaction. The list itself is kept by BaseFactory, on the main thread.
class KktFactory : public BaseFactory
{
    Q_OBJECT
public:
    // The models are not owned and must outlive the list.
    KktFactory(LegalEntityModel *legalEntities, UserModel *users, SyncModel *sync, QObject *parent = nullptr,
               DeviceRegistry *registry = nullptr);
    ~KktFactory() override;

    // Purges the deleted rows, selects the live ones (-1 and NULL terminal users included) and
    // applies them to the list on the main thread. Fails with the DBException of either
    // statement, leaving the list as it was.
    QFuture<void> update();

protected:
    QFuture<void> storeInsert(IDevice *device) override;
    QFuture<void> storeUpdate(IDevice *device) override;
    QFuture<void> storeRemove(IDevice *device) override;
    // Failures are logged and dropped: the register keeps working with its record in memory.
    void insertKktIntoSync(IDevice *device) override;

    QString legalEntityName(int legalEntityId) const override;
    QString fiscalUserName(int fiscalUserId) const override;
    QString fnStateDescription(const IDevice *device) const override;

private:
    QFuture<void> store(const IDevice *device, bool update);

    LegalEntityModel *m_legalEntities;
    UserModel *m_users;
    SyncModel *m_sync;
};

} // namespace Kkt

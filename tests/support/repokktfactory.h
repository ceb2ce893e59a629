#pragma once

#include "kkt/basefactory.h"

#include <QFuture>

// The register list of the tests: stores through DeviceRepo on the temporary database.
class RepoKktFactory : public Kkt::BaseFactory
{
    Q_OBJECT
public:
    using BaseFactory::BaseFactory;

    // Loads the live rows of table kkt and applies them (the register service's update()).
    QFuture<void> update();

    int syncSaves = 0;

protected:
    QFuture<void> storeInsert(Kkt::IDevice *device) override;
    QFuture<void> storeUpdate(Kkt::IDevice *device) override;
    QFuture<void> storeRemove(Kkt::IDevice *device) override;
    void insertKktIntoSync(Kkt::IDevice *device) override;
    QString legalEntityName(int legalEntityId) const override;
};

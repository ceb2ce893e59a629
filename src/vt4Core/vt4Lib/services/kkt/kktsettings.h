#pragma once

#include "kkt/basesettings.h"

class LegalEntityModel;
class UserModel;

namespace Kkt {

// The register page of the register service: the common register settings with the point's
// legal entities and fiscal users to choose from. Main thread only.
class KktSettings : public BaseSettings
{
    Q_OBJECT
public:
    // The models are not owned and must outlive the page. The agent and the registry are the
    // base's (the real Bluetooth discovery and the process registry when none is given).
    KktSettings(LegalEntityModel *legalEntityModel, UserModel *userModel, QObject *parent = nullptr,
                BluetoothDiscoveryAgent *agent = nullptr, DeviceRegistry *registry = nullptr);
    ~KktSettings() override;

    // The legal entities in model order; the first is chosen.
    void loadLegalEntities() override;
    // "Текущий пользователь" (0, chosen), then every user as "last first".
    void loadUsers() override;

public Q_SLOTS:
    // The page for editing the register; its own record wins over keys of its settings.
    void load(const Kkt::IDevice *device) override;
    // The page for a new register.
    void load() override;

private:
    LegalEntityModel *m_legalEntityModel;
    UserModel *m_userModel;
};

} // namespace Kkt

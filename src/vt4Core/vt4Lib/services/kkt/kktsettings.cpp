/*
 * Fills the legal entity and fiscal user choices of a register's settings page from two list
 * models. Both loaders look up their menu item by name in the tree held by the base class, rebuild
 * its variants and select a default. The load() overloads only choose whether the base prepares
 * the page for an existing register or a new one.
 */
#include "services/kkt/kktsettings.h"

#include "entities/legalentity.h"
#include "entities/user.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"

namespace Kkt {

KktSettings::KktSettings(LegalEntityModel *legalEntityModel, UserModel *userModel, QObject *parent,
                         BluetoothDiscoveryAgent *agent, DeviceRegistry *registry)
    : BaseSettings(parent, agent, registry)
    , m_legalEntityModel(legalEntityModel)
    , m_userModel(userModel)
{
}

KktSettings::~KktSettings() = default;

void KktSettings::loadLegalEntities()
{
    AMenuItem *item = tree().byName(QStringLiteral("legal_entity_id"));
    if (!item || !m_legalEntityModel)
        return;
    // Old variants go first, so a repeated load does not list entities twice. With an empty model
    // the value set earlier stays, as a default is only chosen at row 0.
    item->clearVariants();
    for (int row = 0; row < m_legalEntityModel->rowCount(QModelIndex()); ++row) {
        const LegalEntity entity = m_legalEntityModel->at(row);
        if (row == 0) {
            item->setValue(entity.name);
            item->setRealValue(entity.id);
        }
        item->addMenuVariant(entity.name, entity.id);
    }
}

void KktSettings::loadUsers()
{
    AMenuItem *item = tree().byName(QStringLiteral("fiscal_user_id"));
    if (!item)
        return;
    item->clearVariants();
    const QString current = tr("Текущий пользователь");
    // Id 0 stands for whoever is the current user. It is added before the model is checked, so the
    // item has a valid choice even without a user model.
    item->addMenuVariant(current, 0);
    item->setValue(current);
    item->setRealValue(0);
    if (!m_userModel)
        return;
    for (int row = 0; row < m_userModel->rowCount(QModelIndex()); ++row) {
        const User user = m_userModel->at(row);
        item->addMenuVariant(QStringLiteral("%1 %2").arg(user.lastname, user.firstname), user.id);
    }
}

void KktSettings::load(const IDevice *device)
{
    prepareEdit(device);
}

void KktSettings::load()
{
    prepareNew();
}

} // namespace Kkt

#include "moc_kktsettings.cpp"

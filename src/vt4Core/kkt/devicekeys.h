#pragma once

#include <QString>

namespace Kkt::DeviceKey {

// Keys a register's settings form and its stored row have in common.
inline const QString uuid = QStringLiteral("uuid");
inline const QString name = QStringLiteral("name");
inline const QString type = QStringLiteral("type");
inline const QString legalEntity = QStringLiteral("legal_entity_id");
inline const QString fiscalUser = QStringLiteral("fiscal_user_id");

} // namespace Kkt::DeviceKey

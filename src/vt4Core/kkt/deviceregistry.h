#pragma once

#include "kkt/idevice.h"
#include "kkt/imakersettings.h"
#include "kkt/kktsellresult.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Kkt {

// What a driver library offers for one register type text.
struct DriverEntry {
    // Builds the device from the register's whole JSON description, without a parent and
    // not yet connected; may throw.
    std::function<IDevice *(const QJsonObject &settings)> create;
    IDevice::DeviceType deviceType = IDevice::Atol;
    // The maker's settings page; empty when the type has none of its own.
    std::function<IMakerSettings *()> settingsPage;
    // Reads the answers to this maker's sale tasks.
    std::function<std::shared_ptr<IKktAnswereParser>()> answerParser;
};

// Register type texts to driver entries. Driver libraries register explicitly with a
// registration function called at start-up (a static registrar in a static library would be
// dropped by the linker). Types are exact texts: "ATOL" is not "atol". "is_mock" counts for
// "atol" only, and selects the mock entry.
class DeviceRegistry
{
public:
    static inline const QString ATOL = QStringLiteral("atol");
    static inline const QString KASSATKA = QStringLiteral("kassatka");
    static inline const QString RR_ELECTRO = QStringLiteral("rr_electro");
    static inline const QString MITSU = QStringLiteral("mitsu");

    static DeviceRegistry *instance();

    void registerDriver(const QString &type, DriverEntry entry);
    void registerMock(DriverEntry entry);
    void unregisterDriver(const QString &type);
    void unregisterMock();

    // The entry that builds a register of this type; null when none is registered.
    std::shared_ptr<const DriverEntry> find(const QString &type, bool isMock) const;
    // The entry of a type itself (the mock left out): its settings page and parser.
    std::shared_ptr<const DriverEntry> byType(const QString &type) const;
    std::shared_ptr<IKktAnswereParser> parserFor(IDevice::DeviceType deviceType) const;
    QStringList types() const;

private:
    mutable QMutex m_lock;
    QHash<QString, std::shared_ptr<const DriverEntry>> m_entries;
    std::shared_ptr<const DriverEntry> m_mock;
};

} // namespace Kkt

/*
 * Keeps the driver entries by type text, with the mock in a slot of its own, and guards both with
 * one mutex. Entries are handed out as shared pointers to const, so one that a caller holds stays
 * valid after it is replaced or unregistered.
 */
#include "deviceregistry.h"

#include <QGlobalStatic>

namespace Kkt {

Q_GLOBAL_STATIC(DeviceRegistry, kktDeviceRegistry)

DeviceRegistry *DeviceRegistry::instance()
{
    return kktDeviceRegistry();
}

void DeviceRegistry::registerDriver(const QString &type, DriverEntry entry)
{
    QMutexLocker lock(&m_lock);
    m_entries.insert(type, std::make_shared<const DriverEntry>(std::move(entry)));
}

void DeviceRegistry::registerMock(DriverEntry entry)
{
    QMutexLocker lock(&m_lock);
    m_mock = std::make_shared<const DriverEntry>(std::move(entry));
}

void DeviceRegistry::unregisterDriver(const QString &type)
{
    QMutexLocker lock(&m_lock);
    m_entries.remove(type);
}

void DeviceRegistry::unregisterMock()
{
    QMutexLocker lock(&m_lock);
    m_mock.reset();
}

std::shared_ptr<const DriverEntry> DeviceRegistry::find(const QString &type, bool isMock) const
{
    QMutexLocker lock(&m_lock);
    // A mock request for "atol" never falls back to the real driver: without a mock entry the
    // result is null.
    if (isMock && type == ATOL)
        return m_mock;
    return m_entries.value(type);
}

std::shared_ptr<const DriverEntry> DeviceRegistry::byType(const QString &type) const
{
    QMutexLocker lock(&m_lock);
    return m_entries.value(type);
}

std::shared_ptr<IKktAnswereParser> DeviceRegistry::parserFor(IDevice::DeviceType deviceType) const
{
    // The parser is built with the lock held, and the mutex is not recursive, so an answerParser
    // function must not call the registry.
    QMutexLocker lock(&m_lock);
    for (const auto &entry : m_entries) {
        if (entry->deviceType == deviceType && entry->answerParser)
            return entry->answerParser();
    }
    if (m_mock && m_mock->deviceType == deviceType && m_mock->answerParser)
        return m_mock->answerParser();
    return nullptr;
}

QStringList DeviceRegistry::types() const
{
    QMutexLocker lock(&m_lock);
    return m_entries.keys();
}

} // namespace Kkt

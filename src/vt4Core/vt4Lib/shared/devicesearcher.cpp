/*
 * Expands the subnets of the network interfaces into one address list, cuts it into contiguous
 * slices and gives each slice to a LAN scanner of its own. Emitting started() also sets off the
 * Bluetooth discovery, and devices from both sources leave through deviceSearched(). finished()
 * counts the LAN scanners alone, and isStart stays true after it until stop() is called. stop()
 * ends both searches and empties the address list.
 */
#include "devicesearcher.h"

#include "logger.h"
#include "networkdevicescanner.h"
#include "networkutils.h"

#include <QNetworkInterface>
#include <QThreadPool>
#include <QtMath>

DeviceSearcher::DeviceSearcher(QObject *parent)
    : DeviceSearcher(nullptr, parent)
{
}

DeviceSearcher::DeviceSearcher(BluetoothDiscoveryAgent *bluetoothAgent, QObject *parent)
    : QObject(parent)
    , m_ports(DeviceTyped::kktPorts + DeviceTyped::printerPorts + DeviceTyped::scalesPorts + DeviceTyped::acquiringPorts)
    , m_scannerCount(QThreadPool::globalInstance()->maxThreadCount())
    , m_bluetooth(nullptr, bluetoothAgent)
    , m_networkParams(&NetworkUtils::selectNetworkParams)
    , m_localAddresses(&QNetworkInterface::allAddresses)
{
    connect(&m_bluetooth, &BluetoothDeviceScanner::newDevice, this,
            [this](const QJsonObject &device) { Q_EMIT deviceSearched(device); }, Qt::DirectConnection);
    connect(this, &DeviceSearcher::started, &m_bluetooth, &BluetoothDeviceScanner::start);
}

DeviceSearcher::~DeviceSearcher()
{
    // The LAN scanners have no parent: none may outlive the searcher or report to it.
    dropScanners();
}

void DeviceSearcher::setNetworkParamsSource(std::function<QJsonArray()> source)
{
    m_networkParams = std::move(source);
}

void DeviceSearcher::setLocalAddressesSource(std::function<QList<QHostAddress>()> source)
{
    m_localAddresses = std::move(source);
}

void DeviceSearcher::setPorts(const QList<int> &ports)
{
    m_ports = ports;
}

void DeviceSearcher::setRangeIP()
{
    m_addresses.clear();
    const QJsonArray params = m_networkParams ? m_networkParams() : QJsonArray();
    for (const QJsonValue &value : params) {
        const QJsonObject param = value.toObject();
        const QString mask = param.value(QStringLiteral("mask")).toString();
        const QHostAddress start(NetworkUtils::getNetworkAddress(param.value(QStringLiteral("ip")).toString(), mask));
        const QHostAddress end(NetworkUtils::getBroadcastAddress(start.toString(), mask));
        const quint32 first = start.toIPv4Address();
        const quint32 last = end.toIPv4Address();
        if (last < first)
            break;
        // The difference is one less than the number of addresses: a /16 gives 65535 and is
        // scanned, a /15 gives 131071 and is skipped, while the other interfaces are still
        // handled.
        if (last - first >= maxRangeSize) {
            LOG_WARNING(QStringLiteral("[NETWORK] op=range status=skipped reason=range-too-wide interface=%1 range=%2-%3")
                            .arg(param.value(QStringLiteral("name")).toString(), start.toString(), end.toString()));
            continue;
        }
        m_addresses.reserve(m_addresses.size() + int(last - first) + 1);
        for (QHostAddress address = start; !address.isNull(); address = NetworkUtils::incrementIPv4(address)) {
            m_addresses.append(address);
            if (address == end)
                break;
        }
    }
}

QString DeviceSearcher::rangeLocal()
{
    const QHostAddress local = filterLocal(m_localAddresses ? m_localAddresses() : QList<QHostAddress>());
    const QStringList parts = local.toString().split(QLatin1Char('.'));
    // Without a matching local address the text is empty and splits into one part, which gives an
    // empty range.
    if (parts.size() != 4)
        return {};
    QStringList low = parts;
    QStringList high = parts;
    low[3] = QStringLiteral("0");
    high[3] = QStringLiteral("255");
    return low.join(QLatin1Char('.')) + QLatin1Char('-') + high.join(QLatin1Char('.'));
}

QHostAddress DeviceSearcher::filterLocal(const QList<QHostAddress> &addresses) const
{
    for (const QHostAddress &address : addresses) {
        if (address.toString().contains(QStringLiteral("192.168")))
            return address;
    }
    return {};
}

QList<QHostAddress> DeviceSearcher::sliceAddresses(int from, int to) const
{
    // Rounding the slice size up can leave the last scanners starting beyond the list; they get an
    // empty slice.
    if (from >= to || from >= m_addresses.size())
        return {};
    return m_addresses.mid(from, qMin(to, int(m_addresses.size())) - from);
}

void DeviceSearcher::start()
{
    setRangeIP();
    if (m_addresses.isEmpty())
        return;

    // Rounded up so that no address is left over: 10 addresses over 8 scanners give slices of 2,
    // so five scanners get work and three get none. Those three are started as well, because
    // finished() waits for m_scannerCount reports.
    const int size = m_scannerCount > 0 ? int(std::ceil(double(m_addresses.size()) / double(m_scannerCount))) : 0;
    m_finishedCount = 0;

    for (int i = 0; i < m_scannerCount; ++i) {
        auto *scanner = new NetworkDeviceScanner(sliceAddresses(i * size, i * size + size), m_ports);
        m_scanners.append(scanner);
        connect(scanner, &NetworkDeviceScanner::newDevice, this, [this](const QJsonObject &device) {
            // Raised around the signal because a receiver may call stop() from its slot;
            // dropScanners() then defers deletion of the scanner that is still emitting.
            ++m_delivering;
            Q_EMIT deviceSearched(device);
            --m_delivering;
        }, Qt::DirectConnection);
        connect(scanner, &NetworkDeviceScanner::finished, this, [this] {
            ++m_delivering;
            if (++m_finishedCount == m_scannerCount)
                Q_EMIT finished();
            --m_delivering;
        }, Qt::DirectConnection);
        scanner->start();
    }

    // Set before the signals, so that a slot reading isStart or calling stop() already sees a
    // running search.
    m_isStart = true;
    Q_EMIT started();
    Q_EMIT isStartChanged();
}

void DeviceSearcher::dropScanners()
{
    // The member list is emptied first, so a nested call finds nothing to delete twice.
    const QList<NetworkDeviceScanner *> scanners = std::exchange(m_scanners, {});
    for (NetworkDeviceScanner *scanner : scanners) {
        // Disconnected before stop(), so that nothing the scanner emits while stopping reaches the
        // searcher or its finished count.
        scanner->disconnect(this);
        scanner->stop();
        // Inside a scanner's own notification it must outlive the call.
        if (m_delivering > 0)
            scanner->deleteLater();
        else
            delete scanner;
    }
}

void DeviceSearcher::stop()
{
    if (!m_isStart)
        return;
    m_bluetooth.stop();
    dropScanners();
    m_addresses.clear();
    m_isStart = false;
    Q_EMIT stopped();
    Q_EMIT isStartChanged();
}

#include "moc_devicesearcher.cpp"

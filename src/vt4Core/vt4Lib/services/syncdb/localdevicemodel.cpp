/*
 * Keeps the devices in one QList and shows it to Qt views as a flat model, where the list index is
 * the row. insert() looks for a row by uuid and type and overwrites it or appends a new one, while
 * remove() looks by uuid alone. Changes to the list are announced with the model calls that
 * attached views need to stay in step with it.
 */
#include "localdevicemodel.h"

LocalDeviceModel::LocalDeviceModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int LocalDeviceModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: items have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_devices.size());
}

QVariant LocalDeviceModel::data(const QModelIndex &index, int role) const
{
    // An index kept across a removal may point past the end; it yields an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_devices.size())
        return QVariant();
    const LocalDevice &device = m_devices.at(index.row());
    switch (role) {
    case NameRole: return device.name;
    case UuidRole: return device.uuid;
    case TypeRole: return device.type;
    case IsMasterRole: return device.is_master;
    case LastHeartbeatRole: return device.lastHeartbeat;
    default: return QVariant();
    }
}

QHash<int, QByteArray> LocalDeviceModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {NameRole, "name"},
        {UuidRole, "uuid"},
        {TypeRole, "type"},
        {IsMasterRole, "isMaster"},
        {LastHeartbeatRole, "lastHeartbeat"},
    };
    return names;
}

void LocalDeviceModel::insert(const LocalDevice &device)
{
    for (qsizetype row = 0; row < m_devices.size(); ++row) {
        LocalDevice &held = m_devices[row];
        if (held.uuid == device.uuid && held.type == device.type) {
            held = device;
            const QModelIndex changed = index(static_cast<int>(row));
            // No roles are listed, which tells views that every role of the row may have changed.
            Q_EMIT dataChanged(changed, changed);
            return;
        }
    }
    const int row = static_cast<int>(m_devices.size());
    // Must come before the append. First and last are both the old size: with 3 devices held, the
    // new one is row 3.
    beginInsertRows(QModelIndex(), row, row);
    m_devices.append(device);
    endInsertRows();
}

void LocalDeviceModel::remove(const QString &uuid)
{
    for (qsizetype row = 0; row < m_devices.size(); ++row) {
        if (m_devices.at(row).uuid == uuid) {
            beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
            m_devices.removeAt(row);
            endRemoveRows();
            return;
        }
    }
}

void LocalDeviceModel::clear()
{
    if (m_devices.isEmpty())
        return;
    beginResetModel();
    m_devices.clear();
    endResetModel();
}

#include "moc_localdevicemodel.cpp"

#pragma once

#include "services/syncdb/localdevice.h"

#include <QAbstractListModel>
#include <QList>

// The other terminals of the point that the inter-terminal sync has heard, in the order they
// were first heard. One row per uuid and type; rows never expire by themselves. Main thread.
class LocalDeviceModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        UuidRole,
        TypeRole,
        IsMasterRole,
        LastHeartbeatRole,
    };
    Q_ENUM(Roles)

    explicit LocalDeviceModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    // Refreshes every field of the row with the device's uuid and type, or appends a row.
    void insert(const LocalDevice &device);
    // Removes the first row with the uuid, whatever its type.
    void remove(const QString &uuid);
    // Removes every row (the transport that heard them has stopped).
    void clear();

private:
    QList<LocalDevice> m_devices;
};

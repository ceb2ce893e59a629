#pragma once

#include "entities/client.h"
#include "entities/discount.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of the clients (keyed by a client's uuid).
class ClientLogic
{
public:
    explicit ClientLogic(const QString &uuid);

    // The client, soft-deleted or inactive alike; an empty uuid when there is none.
    QFuture<Client> client() const;
    // Every live client, inactive ones included; the key is not used.
    QFuture<QList<Client>> clients() const;
    // The client's own discount as stored (deleted or inactive too); id 0 when there is none.
    QFuture<Discount> discount() const;

private:
    QString m_uuid;
};

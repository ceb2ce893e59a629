#pragma once

#include "entities/hall.h"
#include "models/entitylistmodel.h"

// The live halls, oldest first.
class HallModel : public EntityListModel<Rows<Hall>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        TextRole,
    };

    explicit HallModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    int indexOf(const int &id) const;
    // The uuid of the hall in row 0; a null text when there is none.
    QString firstHall() const;
    Hall byUuid(const QString &uuid) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted halls that no table names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Hall &hall, int role) const override;
};

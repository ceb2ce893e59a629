#pragma once

#include "entities/user.h"
#include "models/entitylistmodel.h"

// Every user of the point (a register's fiscal user may have no PIN). PIN login finds only
// active, live users with a non-empty PIN. The PIN is a secret: no role shows it and no line
// logs it.
class UserModel : public EntityListModel<Rows<User>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        FirstnameRole,
        LastnameRole,
        UsernameRole,
        PinRole,
        RolenameRole,
        AccessRole,
        EmailRole,
        PhoneRole,
    };

    explicit UserModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // The first active, live user whose PIN equals `pin` exactly; an empty User otherwise.
    User byPinCode(const QString &pin) const;
    User byId(int id) const;
    User at(int row) const;

    // update() whose future fails when the users cannot be read (update() then keeps the
    // list it holds and finishes as usual).
    VoidFuture reload();

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const User &user, int role) const override;
};

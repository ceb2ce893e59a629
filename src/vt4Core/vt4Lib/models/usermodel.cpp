/*
 * Supplies the base list model with the rows of user_general, soft-deleted ones included, and
 * answers lookups by PIN, id and row. Because the load does not filter, each lookup decides for
 * itself which users count: the PIN lookup checks state, the id lookup does not.
 */
#include "models/usermodel.h"

UserModel::UserModel(QObject *parent) : EntityListModel("[MODEL][USER]", parent) {}

QHash<int, QByteArray> UserModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},         {FirstnameRole, "firstnameRole"}, {LastnameRole, "lastnameRole"},
        {UsernameRole, "usernameRole"}, {PinRole, "pinRole"},         {RolenameRole, "rolenameRole"},
        {AccessRole, "accessRole"}, {EmailRole, "emailRole"},         {PhoneRole, "phoneRole"},
    };
    return names;
}

QVariant UserModel::value(const User &user, int role) const
{
    switch (role) {
    case IdRole: return user.id;
    case FirstnameRole: return user.firstname;
    case LastnameRole: return user.lastname;
    case UsernameRole: return user.patronymic;
    case RolenameRole: return user.role_description;
    case AccessRole: return user.access;
    case EmailRole: return user.email;
    case PhoneRole: return user.phone_number;
    default: return QVariant(); // PinRole too: a view never needs the secret
    }
}

User UserModel::byPinCode(const QString &pin) const
{
    // Without this check an empty input would match the first active, live user stored with an
    // empty PIN.
    if (pin.isEmpty())
        return User();
    return firstWhere([&pin](const User &u) { return u.pin == pin && u.is_active && u.deleted_at == 0; });
}

User UserModel::byId(int id) const
{
    // Deleted and inactive users are found too, so callers that need a usable account must check
    // its state themselves.
    return firstWhere([id](const User &u) { return u.id == id; });
}

User UserModel::at(int row) const
{
    return recordAt(row);
}

VoidFuture UserModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM user_general;"));
}

VoidFuture UserModel::reload()
{
    // Same query as update(); only the failure mode differs, so keep the two in step.
    return load(QStringLiteral("SELECT * FROM user_general;"), ModelFrame::OnFailure::Fail);
}

VoidFuture UserModel::removeOldEntity(int)
{
    // A deleted user stays while a row in one of these six tables names it as creator. Each branch
    // drops NULLs, since one NULL in the union would make NOT IN match nothing.
    return purge(QStringLiteral(
        " DELETE FROM user_general WHERE deleted_at IS NOT NULL AND id NOT IN ("
        " SELECT created_by FROM receipt WHERE created_by IS NOT NULL"
        " UNION SELECT created_by FROM receipt_item WHERE created_by IS NOT NULL"
        " UNION SELECT created_by FROM shift WHERE created_by IS NOT NULL"
        " UNION SELECT created_by FROM `order` WHERE created_by IS NOT NULL"
        " UNION SELECT created_by FROM receipt_payment WHERE created_by IS NOT NULL"
        " UNION SELECT created_by FROM shift_transaction WHERE created_by IS NOT NULL);"));
}

#include "moc_usermodel.cpp"

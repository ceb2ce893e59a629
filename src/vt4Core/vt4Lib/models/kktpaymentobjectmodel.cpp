/*
 * Loads the payment objects through a row reader of its own, which passes them through a sorted
 * map before they reach the list. That gives the list unique, ascending ids, and byId() looks
 * records up by that same key.
 */
#include "models/kktpaymentobjectmodel.h"

#include <QMap>

namespace {
using ObjectRows = Rows<KktPaymentObject, &KktPaymentObject::id>;
}

KktPaymentObjectModel::KktPaymentObjectModel(QObject *parent)
    : EntityListModel("[MODEL][KKTPAYMENTOBJECT]", parent)
{
}

QVariant KktPaymentObjectModel::value(const KktPaymentObject &object, int role) const
{
    switch (role) {
    case IdRole: return object.id;
    case SystemCodeRole: return object.system_code;
    case SystemNameRole: return object.system_name;
    case NameRole: return object.name;
    case CreatedAtRole: return qlonglong(object.created_at);
    case UpdatedAtRole: return qlonglong(object.updated_at);
    default: return QVariant();
    }
}

KktPaymentObject KktPaymentObjectModel::byId(int id) const
{
    return recordByKey<&KktPaymentObject::id>(id);
}

VoidFuture KktPaymentObjectModel::update(QString)
{
    // The reader captures nothing: it works on the query and the rows handed to it and does not
    // touch the model.
    return load(QStringLiteral("SELECT * FROM kkt_payment_object;"), [](QSqlQuery &query, ObjectRows &rows) {
        // QMap iterates in key order and insert() replaces an equal key: ids read as 5, 2, 5 give
        // two rows, 2 and then the second 5.
        QMap<int, KktPaymentObject> byId;
        while (query.next()) {
            KktPaymentObject object;
            object.fromRow(query);
            byId.insert(object.id, object);
        }
        for (const KktPaymentObject &object : std::as_const(byId))
            rows.append(object);
    }, ModelFrame::OnFailure::Fail);
}

VoidFuture KktPaymentObjectModel::removeOldEntity(int)
{
    // The future is already finished, so a caller that waits on it or chains to it goes straight
    // on.
    return QtFuture::makeReadyFuture();
}

#include "moc_kktpaymentobjectmodel.cpp"

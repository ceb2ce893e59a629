/*
 * Publishes the discount table as a list that proxies can filter and other threads can search.
 * Content arrives by a full load, or by clearing and appending rows by hand; these paths all
 * replace the snapshot on the model's thread. Hand edits live in memory only, so a later update()
 * overwrites them with what the table holds.
 */
#include "models/discountmodel.h"

namespace {
using DiscountRows = Rows<Discount>;
}

DiscountModel::DiscountModel(QObject *parent) : EntityListModel("[MODEL][DISCOUNT]", parent) {}

QHash<int, QByteArray> DiscountModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},
        {TypeRole, "typeRole"},
        {NameRole, "nameRole"},
        {PercentRole, "percentRole"},
        {SumRole, "sumRole"},
        {DescriptionRole, "descriptionRole"},
        {EntityRole, "entityRole"},
        {EntityIoTypeRole, "entityIoTypeRole"},
        {CalcTypeRole, "calcTypeRole"},
        {ForEntityRole, "forEntityRole"},
        {IsActiveRole, "isActive"},
        {IsDefaultRole, "isDefaultRole"},
        {IsStepsRole, "isStepsRole"},
        {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"},
        {DeletedAtRole, "deletedAtRole"},
        {ScheduleRole, "scheduleRole"},
    };
    return names;
}

QVariant DiscountModel::value(const Discount &discount, int role) const
{
    switch (role) {
    case IdRole: return discount.id;
    case TypeRole: return discount.type;
    case NameRole: return discount.name;
    case PercentRole: return discount.percent;
    case SumRole: return discount.sum;
    case DescriptionRole: return discount.description;
    case EntityRole: return discount.entity;
    case EntityIoTypeRole: return discount.entity_io_type;
    case CalcTypeRole: return discount.calc_type;
    case ForEntityRole: return discount.for_;
    case IsActiveRole: return discount.is_active;
    case IsDefaultRole: return discount.is_default;
    case IsStepsRole: return discount.is_steps;
    case CreatedAtRole: return qlonglong(discount.created_at);
    case UpdatedAtRole: return qlonglong(discount.updated_at);
    case DeletedAtRole: return qlonglong(discount.deleted_at);
    case ScheduleRole: return discount.schedule;
    default: return QVariant();
    }
}

// Walks the list, as there is no id index here. Soft-deleted discounts are found as well; an
// unknown id gives a default Discount.
Discount DiscountModel::byId(int id) const
{
    return firstWhere([id](const Discount &d) { return d.id == id; });
}

Discount DiscountModel::at(int row) const
{
    return recordAt(row);
}

// Gives -1 for an unknown id. The row belongs to the snapshot read by this call, so off the
// model's thread a following at() may already see another list.
int DiscountModel::indexOf(const int &id) const
{
    return rowWhere([id](const Discount &d) { return d.id == id; });
}

// Installs an empty list inside a reset. A load still under way is not stopped and fills the list
// again when it installs.
void DiscountModel::clearModel()
{
    ModelFrame::onOwnerThread(this, [this] { install(std::make_shared<const DiscountRows>()); });
}

void DiscountModel::insertToModel(const Discount *discount)
{
    if (!discount)
        return;
    // The record is copied now because the queued work may run after the caller's object is gone.
    ModelFrame::onOwnerThread(this, [this, record = *discount] {
        // The snapshot is copied on the model's thread, where replacements happen one after
        // another, so two queued appends cannot lose each other's row. Readers holding the old
        // snapshot are undisturbed.
        auto next = std::make_shared<DiscountRows>(*snapshot());
        const int row = int(next->size());
        next->append(record);
        // Views must be told before the swap changes rowCount(): with 3 rows held, row 3 is
        // announced and then the count becomes 4. The record goes last whatever its id, so id
        // order returns only with the next load.
        beginInsertRows(QModelIndex(), row, row);
        replace(std::move(next));
        endInsertRows();
    });
}

VoidFuture DiscountModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM discount ORDER BY id ASC;"));
}

// A step row counts as a reference even when it is soft-deleted itself, so a stepped discount can
// go only after its steps have been purged. The NULL filters keep NOT IN from yielding NULL and
// sparing every row.
VoidFuture DiscountModel::removeOldEntity(int)
{
    return purge(QStringLiteral(
        "DELETE FROM discount WHERE deleted_at IS NOT NULL AND id NOT IN ("
        " SELECT discount_id FROM receipt WHERE discount_id IS NOT NULL"
        " UNION SELECT discount_id FROM receipt_item WHERE discount_id IS NOT NULL"
        " UNION SELECT discount_id FROM discount_step WHERE discount_id IS NOT NULL);"));
}

#include "moc_discountmodel.cpp"

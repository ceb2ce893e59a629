/*
 * Holds the discount_step table as a snapshot ordered by id, for views and for callers that need
 * the steps of one discount. Lookups are linear scans over the snapshot and return copies, which
 * stay valid after a reload. The load does not filter on deleted_at, so soft-deleted steps are
 * listed until they are purged and the model is updated.
 */
#include "models/discountstepmodel.h"

DiscountStepModel::DiscountStepModel(QObject *parent) : EntityListModel("[MODEL][DISCOUNTSTEP]", parent) {}

QHash<int, QByteArray> DiscountStepModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},         {DiscountIdRole, "discountIdRole"}, {StepRole, "stepRole"},
        {PercentRole, "percentRole"}, {UpAmountRole, "upAmountRole"},   {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"},
    };
    return names;
}

QVariant DiscountStepModel::value(const DiscountStep &step, int role) const
{
    switch (role) {
    case IdRole: return step.id;
    case DiscountIdRole: return step.discount_id;
    case StepRole: return step.step;
    case PercentRole: return step.percent;
    case UpAmountRole: return step.up_amount;
    case CreatedAtRole: return qlonglong(step.created_at);
    case UpdatedAtRole: return qlonglong(step.updated_at);
    default: return QVariant();
    }
}

DiscountStep DiscountStepModel::byId(int id) const
{
    return firstWhere([id](const DiscountStep &s) { return s.id == id; });
}

DiscountStep DiscountStepModel::at(int row) const
{
    return recordAt(row);
}

// Returns -1 when no step has the id, which at() turns into a default DiscountStep.
int DiscountStepModel::indexOf(const int &id) const
{
    return rowWhere([id](const DiscountStep &s) { return s.id == id; });
}

// Gives an empty list when the discount has no steps. Callers that need ascending thresholds must
// sort the result themselves.
QList<DiscountStep> DiscountStepModel::byDiscountId(int discountId) const
{
    QList<DiscountStep> steps;
    // The named pointer keeps the rows alive if the model's thread installs a new list during the
    // loop; looping over a temporary snapshot's list could leave the references dangling.
    const Snapshot rows = snapshot(); // held for the whole walk
    for (const DiscountStep &step : rows->list) {
        if (step.discount_id == discountId)
            steps.append(step);
    }
    return steps;
}

VoidFuture DiscountStepModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM discount_step ORDER BY id ASC;"));
}

// Needs no reference check, and ignores the day argument. Run it before the discount purge, which
// spares discounts that still have step rows.
VoidFuture DiscountStepModel::removeOldEntity(int)
{
    return purge(QStringLiteral("DELETE FROM discount_step WHERE deleted_at IS NOT NULL"));
}

#include "moc_discountstepmodel.cpp"

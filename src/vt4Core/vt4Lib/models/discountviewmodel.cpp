/*
 * Filters the discount list down to what can be applied now to one target. Each row is judged from
 * the source model's roles, with the schedule parsed from JSON and tested against the checker's
 * clock. Time passing changes no source data, so the minute timer forces the filter to run again.
 * The two concrete views differ only in their target and in the name they give the description
 * role.
 */
#include "models/discountviewmodel.h"

#include "entities/discount.h"
#include "models/discountmodel.h"

#include <QJsonDocument>
#include <QJsonObject>

DiscountViewModel::DiscountViewModel(QString target, QByteArray descriptionName, QObject *parent)
    : QSortFilterProxyModel(parent), m_target(std::move(target)), m_descriptionName(std::move(descriptionName))
{
    connect(&m_timer, &MinuteTimer::timeout, this, [this] { invalidateFilter(); });
}

DiscountViewModel::~DiscountViewModel()
{
    m_timer.stop();
}

// The keys are the source model's role numbers because the proxy passes roles through unchanged.
// The schedule role has no name here, yet the filter can still read it by number.
QHash<int, QByteArray> DiscountViewModel::roleNames() const
{
    return {
        {DiscountModel::IdRole, "id"},
        {DiscountModel::TypeRole, "type"},
        {DiscountModel::NameRole, "name"},
        {DiscountModel::PercentRole, "percent"},
        {DiscountModel::SumRole, "sum"},
        {DiscountModel::DescriptionRole, m_descriptionName},
        {DiscountModel::EntityRole, "entityRole"},
        {DiscountModel::EntityIoTypeRole, "entityIoTypeRole"},
        {DiscountModel::CalcTypeRole, "calcType"},
        {DiscountModel::ForEntityRole, "forEntityRole"},
        {DiscountModel::IsActiveRole, "isActive"},
        {DiscountModel::IsDefaultRole, "isDefaultRole"},
        {DiscountModel::IsStepsRole, "isStepsRole"},
        {DiscountModel::CreatedAtRole, "createdAtRole"},
        {DiscountModel::UpdatedAtRole, "updatedAtRole"},
        {DiscountModel::DeletedAtRole, "deletedAtRole"},
    };
}

void DiscountViewModel::startMinuteTimer()
{
    m_timer.start();
}

void DiscountViewModel::stopMinuteTimer()
{
    m_timer.stop();
}

// The checker and the timer must share one clock, otherwise rows would be tested at a different
// time from the one that triggers the refresh. Both are switched before the filter runs again.
void DiscountViewModel::setClock(Clock clock)
{
    m_checker = ScheduleChecker(clock);
    m_timer.setClock(clock);
    if (m_timer.isActive())
        m_timer.start(); // armed again from the new clock
    invalidateFilter();
}

// Requires a source model that answers the DiscountModel roles. Four tests must all hold:
// schedule, simple type, this view's target and a deleted_at of 0.
bool DiscountViewModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const QString type = index.data(DiscountModel::TypeRole).toString();
    const QString target = index.data(DiscountModel::ForEntityRole).toString();
    const qint64 deletedAt = index.data(DiscountModel::DeletedAtRole).toLongLong();
    // Empty or malformed text parses to an empty object, so the checker then decides alone what a
    // missing schedule means.
    const QJsonObject schedule =
        QJsonDocument::fromJson(index.data(DiscountModel::ScheduleRole).toString().toUtf8()).object();
    return m_checker.checkIsInSchedule(schedule) && type == Discount::TYPE_SIMPLE && target == m_target
        && deletedAt == 0;
}

DiscountReceiptViewModel::DiscountReceiptViewModel(QObject *parent)
    : DiscountViewModel(Discount::FOR_RECEIPT, "descriptionRole", parent)
{
}

DiscountReceiptItemViewModel::DiscountReceiptItemViewModel(QObject *parent)
    : DiscountViewModel(Discount::FOR_RECEIPT_ITEM, "description", parent)
{
}

#include "moc_discountviewmodel.cpp"

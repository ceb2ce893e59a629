#pragma once

#include "shared/minutetimer.h"
#include "shared/schedulechecker.h"

#include <QByteArray>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>

// A view over the discount model listing the live "simple" discounts for one target whose
// weekly schedule holds the present moment. While its minute timer runs it filters again at
// every turn of the minute, so discounts enter and leave as their windows open and close.
class DiscountViewModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    QHash<int, QByteArray> roleNames() const override;

    void startMinuteTimer();
    void stopMinuteTimer();
    bool isMinuteTimerActive() const { return m_timer.isActive(); }

    // The local clock that the schedule test and the minute timer read; the system clock when
    // empty. Filters again at once.
    void setClock(Clock clock);

protected:
    DiscountViewModel(QString target, QByteArray descriptionName, QObject *parent);
    ~DiscountViewModel() override;

    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    const QString m_target;
    const QByteArray m_descriptionName;
    ScheduleChecker m_checker;
    MinuteTimer m_timer;
};

// The simple discounts that apply to a whole receipt now.
class DiscountReceiptViewModel : public DiscountViewModel
{
    Q_OBJECT
public:
    explicit DiscountReceiptViewModel(QObject *parent = nullptr);
};

// The simple discounts that apply to one receipt item now.
class DiscountReceiptItemViewModel : public DiscountViewModel
{
    Q_OBJECT
public:
    explicit DiscountReceiptItemViewModel(QObject *parent = nullptr);
};

#pragma once

#include "entities/shift.h"
#include "models/entitylistmodel.h"

#include <QList>
#include <QStringList>

// Every shift of the point, highest number first. The shift flows and the inter-terminal
// updater store shifts through insert(), which writes first and shows the change once it is
// committed.
class ShiftModel : public EntityListModel<Rows<Shift>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        ParentUuidRole,
        TypeRole,
        NumberRole,
        UserIdRole = Qt::UserRole + 7, // 262 carries nothing
        CreatedByRole,
        CreatedAtRole,
        UpdatedAtRole,
        ClosedAtRole,
    };

    explicit ShiftModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    Shift at(int row) const;
    Shift byUuid(QString uuid) const;
    int indexOf(const QString &uuid) const;
    // The first general shift of the list, open or closed; an empty Shift when there is none.
    Shift lastGeneral() const;
    // Shows shifts that the caller stores in its own transaction (SyncModel::store) the way
    // insert() does, without writing them: once that transaction commits (at once without
    // one), on the model's thread; never when it rolls back.
    void applyStored(const QList<Shift> &shifts);
    // removeOldEntity(dayOld) that also keeps the `held` shifts (those the point holds in memory).
    VoidFuture removeOldEntity(int dayOld, const QStringList &held);

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Writes the shift (replacing a stored one with its uuid) through the caller's connection
    // (inside its transaction) or, on the main thread, on the pool. Once that is committed, a
    // held shift with its uuid is overwritten in place (dataChanged) and a new one goes to row 0
    // (rowsInserted). The future follows writeThenChange(): off the main thread it finishes when
    // the write has run, without waiting for the main thread. A failed write changes nothing
    // and fails the future.
    VoidFuture insert(const Shift &shift);
    // The same for several shifts in one write, put into the list in the given order.
    VoidFuture insert(const QList<Shift> &shiftList);
    // Deletes shifts closed more than `dayOld` days ago, except the newest general shift, each
    // user's newest personal shift, a shift that an order names and one that an unsent journal
    // row names. A negative `dayOld` deletes nothing.
    VoidFuture removeOldEntity(int dayOld) override;

protected:
    QVariant value(const Shift &shift, int role) const override;
};

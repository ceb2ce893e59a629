#pragma once

#include "entities/chzlog.h"
#include "models/entitylistmodel.h"

// The marking-code check log: the rows stored through insert() during this run.
class ChzLogModel : public EntityListModel<Rows<ChzLog>>
{
    Q_OBJECT
public:
    enum Roles {
        ReqIdRole = Qt::UserRole + 1,
        ReqTimestampRole,
        CodeRole,
        IsSyncRole,
    };

    explicit ChzLogModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    // Reads nothing: one empty reset over the rows held.
    VoidFuture update(QString uuid = QString()) override;
    // Stores the row, then appends it (rowsInserted) once the write is committed. A refused
    // write (a req_id stored already) fails the future unlogged and changes nothing.
    VoidFuture insert(ChzLog log);
    // Deletes rows whose request time is more than `day` days old; a negative day deletes
    // nothing.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const ChzLog &log, int role) const override;
};

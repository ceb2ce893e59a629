#pragma once

#include "entities/kkttask.h"
#include "models/entitylistmodel.h"

// The fiscal-register task journal, most recently changed first; loaded only on request.
class KktTaskModel : public EntityListModel<Rows<KktTask>>
{
    Q_OBJECT
public:
    enum Roles {
        UuidRole = Qt::UserRole + 1,
        KktUuidRole,
        KktNameRole,
        TaskNameRole,
        JsonTaskRole,
        JsonAnswerRole,
        IsCompletedRole,
        ErrorCodeRole,
        ErrorMessageRole,
        CompletedAtRole,
        CreatedByRole,
        CreatedAtRole,
        UpdatedAtRole,
    };

    explicit KktTaskModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // The first task with the uuid; a task with an empty uuid when there is none.
    KktTask byUuid(const QString &uuid) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes tasks last changed more than `day` days ago, except those an unsent journal row
    // names; a negative day deletes nothing.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const KktTask &task, int role) const override;
};

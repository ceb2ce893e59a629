#pragma once

#include <QAbstractListModel>
#include <QFuture>
#include <QString>

using VoidFuture = QFuture<void>;

// Base of the item models: a list model that can reload itself and drop old rows.
class EntityModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

public Q_SLOTS:
    virtual VoidFuture update(QString uuid = QString()) = 0;
    virtual VoidFuture removeOldEntity(int day = 0) = 0;
};

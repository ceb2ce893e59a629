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

    // From now on the model's loads end cancelled and change nothing, those under way included
    // (they stop reading at their next block of rows); for a program that is quitting.
    virtual void cancelLoads() {}

public Q_SLOTS:
    virtual VoidFuture update(QString uuid = QString()) = 0;
    virtual VoidFuture removeOldEntity(int day = 0) = 0;
};

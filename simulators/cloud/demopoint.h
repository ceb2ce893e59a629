#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The demonstration point served under the domain "demo": staff with PIN codes, the menu with
// its categories and departments, order statuses, the terminal configuration (packing and
// giving enabled), an open general shift and its orders in every kitchen state, some packaged
// or given. Rows use the column names of the point database; times are relative to start
// (Unix seconds).
namespace DemoPoint {

inline const QString Domain = QStringLiteral("demo");
// The PIN of the demonstration administrator (all rights).
inline const QString AdminPin = QStringLiteral("1111");

// Table name -> rows.
QMap<QString, QJsonArray> tables(qint64 start);
// The same rows as another restaurant's: its point configuration (and the terminal
// configuration's "point_id") names `pointId` and `name`.
QMap<QString, QJsonArray> tables(qint64 start, int pointId, const QString &name);
// A new paid order of the open shift, made two minutes before `now`, with one item still to
// prepare per menu id: its "order", "receipt" and "receipt_item" rows. Empty when a menu id is
// not on the menu or none is given.
QMap<QString, QJsonArray> newOrder(int number, const QList<int> &menuIds, qint64 now);
// REST resource "orders" of the demonstration point (with client uuids for client orders).
QJsonArray restOrders(qint64 start);

} // namespace DemoPoint

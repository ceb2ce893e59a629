#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QSet>
#include <QString>

class LogicService;

// The flows another terminal of the point may run here ("runFlow"): the data operations on
// orders, receipt items, discounts, bookings, kegs, clients, menu flags and warehouse
// documents. Signing in or out, wiping the databases, selecting the order of this screen and
// the shift, cash, report and print operations stay with this terminal's own staff.
//
// The one list for every road a peer request takes (the peer links check it, and the core
// checks it again before it builds a flow). Exact, case-sensitive keys, like the registry.
namespace RemoteFlows {

const QSet<QString> &allowList();
bool isAllowed(const QString &name);

// The checks a peer's arguments get before its flow is built, beyond what the flow checks for
// this terminal's own screens: "order_status" takes only the name of an active order status.
// A finished future for every other flow; otherwise one that fails with a TextException.
// Called on the main thread.
QFuture<void> checkArguments(const QString &name, const QJsonObject &args, const LogicService *logic);

} // namespace RemoteFlows

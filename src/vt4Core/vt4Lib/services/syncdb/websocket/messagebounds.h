#pragma once

#include "entities/sync.h"

#include <QJsonObject>
#include <QList>
#include <QString>

class QWebSocket;

// Keeps every text message of the terminals' links whole on the wire. Qt sends a text message
// longer than the socket's outgoing frame size (512 KiB unless set) as several frames cut at
// byte boundaries, and a receiving Qt 6.4 closes the link with 1007 ("Invalid UTF-8 code
// encountered") when a cut falls inside a character, though the message as a whole is valid
// UTF-8. So the sockets of the links send each message in one frame, and the rows of one
// "sync" request stay within kMaxSyncBytes, well below Qt's default frame size: a terminal of
// an earlier version, which passes requests on as the master with that default, sends them in
// one frame too. More rows go as more requests of the same shape.
class MessageBounds
{
public:
    // UTF-8 bytes of the rows of one "sync" request, at most (as WebSocketTaskBuilder::rowBytes
    // counts them); a larger row goes alone. The request's other keys add a few hundred bytes.
    static constexpr qint64 kMaxSyncBytes = 256 * 1024;

    // UTF-8 bytes of one row a waiter hands over, at most (its compact JSON). A larger row is
    // refused before anything is made of it: each copy on its way into the records, the journal
    // and the peers' batches costs as much again, some of them at once.
    static constexpr qint64 kMaxRowBytes = 1024 * 1024;

    // The place ("table T row N") of the first row of a "sync" request's data past kMaxRowBytes;
    // empty when none is. `textBytes`: the UTF-8 size of the message that carried the data,
    // which no row's compact JSON passes, so a smaller message is not looked into.
    static QString oversizedRow(const QJsonObject &data, qint64 textBytes);

    // Makes `socket` send every message in one frame, whatever its size.
    static void sendWhole(QWebSocket *socket);

    // The rows in consecutive parts, in their order, of at most `maxRows` rows (0: any number)
    // and `maxBytes`; none for no rows.
    static QList<QList<Sync>> split(const QList<Sync> &rows, qsizetype maxRows = 0,
                                    qint64 maxBytes = kMaxSyncBytes);
    // The requests of one batch: its rows split as above, and no rows one empty request.
    static QList<QList<Sync>> batch(const QList<Sync> &rows);
    // A "sync" request's data ({"table": [row, ...], ...}) in parts of at most `maxBytes` of
    // rows, each table's rows in their order; none for no rows.
    static QList<QJsonObject> split(const QJsonObject &data, qint64 maxBytes = kMaxSyncBytes);

    // How a link was closed, for its log line: " code=N reason=...".
    static QString closeOf(int code, const QString &reason);
    // The close code says one end refused a message of the other: not UTF-8 text, too big, of a
    // kind it does not take, or against the protocol.
    static bool refusedMessage(int code);
};

/*
 * Cuts journal rows and request data into parts that fit the byte bounds, and words and classifies
 * the closing of a link. Both split() forms fill a part greedily and close it when the next row
 * would pass the bound, so the order of rows is kept and no row is ever cut.
 */
#include "services/syncdb/websocket/messagebounds.h"

#include "services/syncdb/websocket/websockettaskbuilder.h"
#include "shared/logtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QWebSocket>

void MessageBounds::sendWhole(QWebSocket *socket)
{
    socket->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize());
}

QList<QList<Sync>> MessageBounds::split(const QList<Sync> &rows, qsizetype maxRows, qint64 maxBytes)
{
    QList<QList<Sync>> parts;
    QList<Sync> part;
    qint64 bytes = 0;
    for (const Sync &row : rows) {
        const qint64 size = WebSocketTaskBuilder::rowBytes(row);
        // The check for a non-empty part lets a row larger than maxBytes through on its own. With
        // maxBytes 100 and rows of 60, 30 and 20 bytes, 60 + 30 = 90 fits, 90 + 20 = 110 does not,
        // so the parts are [60, 30] and [20].
        if (!part.isEmpty() && ((maxRows > 0 && part.size() >= maxRows) || bytes + size > maxBytes)) {
            parts.append(part);
            part.clear();
            bytes = 0;
        }
        part.append(row);
        bytes += size;
    }
    if (!part.isEmpty())
        parts.append(part);
    return parts;
}

QList<QList<Sync>> MessageBounds::batch(const QList<Sync> &rows)
{
    QList<QList<Sync>> parts = split(rows);
    if (parts.isEmpty())
        parts.append(QList<Sync>());
    return parts;
}

QList<QJsonObject> MessageBounds::split(const QJsonObject &data, qint64 maxBytes)
{
    QList<QJsonObject> parts;
    QMap<QString, QJsonArray> part;
    qint64 bytes = 0;
    // Turns the gathered rows into one data object and starts afresh. A table whose rows span the
    // cut appears in both parts under the same name.
    const auto closePart = [&] {
        QJsonObject tables;
        for (auto it = part.constBegin(); it != part.constEnd(); ++it)
            tables.insert(it.key(), it.value());
        parts.append(tables);
        part.clear();
        bytes = 0;
    };
    for (auto table = data.constBegin(); table != data.constEnd(); ++table) {
        const QJsonArray rows = table.value().toArray();
        for (const QJsonValue &row : rows) {
            // The extra byte stands for the comma between rows; table names and brackets are not
            // counted.
            const qint64 size = QJsonDocument(row.toObject()).toJson(QJsonDocument::Compact).size() + 1;
            if (!part.isEmpty() && bytes + size > maxBytes)
                closePart();
            part[table.key()].append(row);
            bytes += size;
        }
    }
    if (!part.isEmpty())
        closePart();
    return parts;
}

QString MessageBounds::oversizedRow(const QJsonObject &data, qint64 textBytes)
{
    if (textBytes <= kMaxRowBytes)
        return QString();
    for (auto table = data.constBegin(); table != data.constEnd(); ++table) {
        const QJsonArray rows = table.value().toArray();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // The row is measured in its compact form, so whitespace in the received text does not
            // count against it.
            if (QJsonDocument(rows.at(i).toObject()).toJson(QJsonDocument::Compact).size() > kMaxRowBytes)
                return QStringLiteral("table %1 row %2").arg(LogText::cut(table.key())).arg(i);
        }
    }
    return QString();
}

QString MessageBounds::closeOf(int code, const QString &reason)
{
    // The reason is appended after arg() has run, so a "%1" in the peer's text stays as it is.
    return QStringLiteral(" code=%1 reason=").arg(code) + LogText::quoted(reason);
}

bool MessageBounds::refusedMessage(int code)
{
    // These are 1002, 1003, 1007 and 1009; any other value, including a negative one for "no
    // code", gives false.
    switch (code) {
    case QWebSocketProtocol::CloseCodeProtocolError:
    case QWebSocketProtocol::CloseCodeDatatypeNotSupported:
    case QWebSocketProtocol::CloseCodeWrongDatatype:
    case QWebSocketProtocol::CloseCodeTooMuchData:
        return true;
    default:
        return false;
    }
}

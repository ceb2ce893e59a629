/*
 * Remembers the newest version of each row received from other terminals, so that it can be given
 * back to its maker. note() replaces older versions and keeps the byte totals, then keepBounds()
 * evicts whole terminals or single rows; of() rebuilds request data from what is left. One
 * counter, m_counter, stamps both rows and terminals, so a smaller number means noted or heard
 * earlier.
 */
#include "services/syncdb/websocket/takenrows.h"

#include "services/syncdb/websocket/peeridentity.h"

#include <QJsonArray>
#include <QJsonDocument>

TakenRows::TakenRows(int maxRows, qint64 maxBytes, int maxTerminals)
    : m_maxRows(maxRows), m_maxBytes(maxBytes), m_maxTerminals(maxTerminals)
{
}

QString TakenRows::keyOf(const QString &id) const
{
    // A scan rather than a hash lookup, because `id` may be written in the other form than the
    // stored key.
    for (auto it = m_terminals.constBegin(); it != m_terminals.constEnd(); ++it) {
        if (PeerIdentity::sameTerminal(it.key(), id))
            return it.key();
    }
    return QString();
}

void TakenRows::note(const QString &from, const QJsonObject &data)
{
    if (from.isEmpty() || m_maxRows <= 0 || m_maxBytes <= 0 || m_maxTerminals <= 0)
        return;
    QString key = keyOf(from);
    // The form heard first becomes the key; later messages in either form land in the same entry.
    if (key.isEmpty())
        key = from;
    Terminal &terminal = m_terminals[key];
    terminal.heard = ++m_counter;
    for (auto table = data.constBegin(); table != data.constEnd(); ++table) {
        const QJsonArray rows = table.value().toArray();
        // Only the last rows of a table can stay: a large batch costs no more than those.
        for (qsizetype i = qMax<qsizetype>(0, rows.size() - m_maxRows); i < rows.size(); ++i) {
            const QJsonObject body = rows.at(i).toObject();
            const QString uuid = body.value(QLatin1String("uuid")).toString();
            if (uuid.isEmpty())
                continue;
            // A row without a numeric "updated_at" counts as 0, so it never replaces a row with a
            // positive time.
            const qint64 updatedAt = qint64(body.value(QLatin1String("updated_at")).toDouble());
            const QString rowKey = table.key() + QLatin1Char('/') + uuid;
            const auto stored = terminal.rows.find(rowKey);
            if (stored != terminal.rows.end()) {
                // An equal time does replace: against a stored 200, a row of 150 is skipped, while
                // another of 200 takes its place and becomes the newest in order.
                if (stored->updatedAt > updatedAt)
                    continue; // an older row changed nothing here
                // Both totals must give up the old size before the row is erased, or they would
                // drift from the rows really held.
                terminal.bytes -= stored->bytes;
                m_bytes -= stored->bytes;
                terminal.byOrder.remove(stored->order);
                terminal.rows.erase(stored);
            }
            Row row{table.key(), body, updatedAt, QJsonDocument(body).toJson(QJsonDocument::Compact).size() + 1,
                    ++m_counter};
            terminal.bytes += row.bytes;
            m_bytes += row.bytes;
            terminal.byOrder.insert(row.order, rowKey);
            terminal.rows.insert(rowKey, row);
            while (terminal.rows.size() > m_maxRows)
                dropOldest(terminal);
        }
    }
    keepBounds();
}

void TakenRows::dropOldest(Terminal &terminal)
{
    if (terminal.byOrder.isEmpty())
        return;
    // QMap sorts by key, so the first entry has the smallest order number, the row noted longest
    // ago.
    const auto oldest = terminal.byOrder.begin();
    const auto row = terminal.rows.find(oldest.value());
    if (row != terminal.rows.end()) {
        terminal.bytes -= row->bytes;
        m_bytes -= row->bytes;
        terminal.rows.erase(row);
    }
    terminal.byOrder.erase(oldest);
}

void TakenRows::keepBounds()
{
    // Whole terminals go first, which may already bring m_bytes under its bound.
    while (m_terminals.size() > m_maxTerminals) {
        auto least = m_terminals.begin();
        for (auto it = m_terminals.begin(); it != m_terminals.end(); ++it) {
            if (it->heard < least->heard)
                least = it;
        }
        m_bytes -= least->bytes;
        m_terminals.erase(least);
    }
    // With a bound of 100 and terminals holding 70 and 50, the one with 70 loses its oldest row,
    // and the choice is made anew until the total fits.
    while (m_bytes > m_maxBytes) {
        auto most = m_terminals.begin();
        for (auto it = m_terminals.begin(); it != m_terminals.end(); ++it) {
            if (it->bytes > most->bytes)
                most = it;
        }
        if (most == m_terminals.end() || most->rows.isEmpty())
            break;
        dropOldest(*most);
    }
    // Also removes the entry note() created for a sender whose data had no usable row.
    for (auto it = m_terminals.begin(); it != m_terminals.end();) {
        if (it->rows.isEmpty())
            it = m_terminals.erase(it);
        else
            ++it;
    }
}

QJsonObject TakenRows::of(const QString &id) const
{
    // For an unknown id keyOf() gives an empty key, which is never stored because note() refuses
    // an empty sender.
    const auto terminal = m_terminals.constFind(keyOf(id));
    if (terminal == m_terminals.constEnd())
        return {};
    QHash<QString, QJsonArray> tables;
    // Runs from the oldest to the newest stamp, so each table's array lists its rows in the order
    // they were noted.
    for (const QString &rowKey : terminal->byOrder) {
        const Row row = terminal->rows.value(rowKey);
        tables[row.table].append(row.body);
    }
    QJsonObject data;
    for (auto it = tables.constBegin(); it != tables.constEnd(); ++it)
        data.insert(it.key(), it.value());
    return data;
}

int TakenRows::rows(const QString &id) const
{
    const auto terminal = m_terminals.constFind(keyOf(id));
    return terminal == m_terminals.constEnd() ? 0 : int(terminal->rows.size());
}

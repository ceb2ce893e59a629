#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>

// The rows this terminal took from the other terminals of the point, by the terminal that made
// them (a "sync" request's "from"): of each record the newest row, at most maxRows records a
// terminal, maxBytes in all and maxTerminals terminals. A terminal whose data were removed gets
// them back: a change it made that the cloud never took lives on only in the other terminals.
// Past the bounds the oldest row of the terminal holding the most bytes goes, then the terminal
// heard from least recently. Main thread.
class TakenRows
{
public:
    TakenRows(int maxRows, qint64 maxBytes, int maxTerminals);

    // Notes the rows of a "sync" request's data ({"table": [row, ...], ...}) sent by `from`.
    void note(const QString &from, const QJsonObject &data);
    // The rows taken from `id` (in either written form of its identity), as a "sync" request's
    // data; empty when there are none.
    QJsonObject of(const QString &id) const;
    int rows(const QString &id) const;
    qint64 bytes() const { return m_bytes; }
    void setMaxTerminals(int maxTerminals) { m_maxTerminals = maxTerminals; }

private:
    struct Row
    {
        QString table;
        QJsonObject body;
        qint64 updatedAt = 0;
        qint64 bytes = 0;
        quint64 order = 0;
    };
    struct Terminal
    {
        // By "<table>/<uuid>", and the same keys in the order they were noted.
        QHash<QString, Row> rows;
        QMap<quint64, QString> byOrder;
        qint64 bytes = 0;
        quint64 heard = 0;
    };

    QString keyOf(const QString &id) const;
    void dropOldest(Terminal &terminal);
    void keepBounds();

    int m_maxRows;
    qint64 m_maxBytes;
    int m_maxTerminals;
    QHash<QString, Terminal> m_terminals;
    qint64 m_bytes = 0;
    quint64 m_counter = 0;
};

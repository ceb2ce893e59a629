#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The rows of one table of a sync-db answer ({"timestamp": …, "tables": {"<table>": [{…}, …], …}}),
// read from the answer's body (gzip or JSON text) a few at a time: a large answer is never held
// inflated or decoded whole, only its body and the rows of the current call.
//
// The rest of the answer is read too, so that reaching the end means the whole answer is well
// formed; an answer without "tables", or without the table, has no rows. Used on one thread.
class SyncReplyRows
{
public:
    // How large an answer may be read as, inflated: as large as the exchange's own answer may
    // inflate to (VTAPI::SyncReplyLimit). An answer past it (white space without end, say) is
    // refused.
    static constexpr qint64 MaxInflatedBytes = qint64(256) << 20;

    // `stopped`, when given, is asked between pieces of the answer: once it says so, reading ends.
    SyncReplyRows(QByteArray body, QString table, std::function<bool()> stopped = {},
                  qint64 maxInflatedBytes = MaxInflatedBytes);
    ~SyncReplyRows();

    SyncReplyRows(const SyncReplyRows &) = delete;
    SyncReplyRows &operator=(const SyncReplyRows &) = delete;

    // The next rows of the table, at most `max` (at least one); empty once every row was read and
    // the rest of the answer checked. Throws NetworkException(ReplyParseError), the reason logged,
    // when the answer is not JSON, is cut short, reads past its bound, or "tables", the table or
    // one of its rows is not of its shape; NetworkException(OperationCanceledError) once stopped.
    QList<QJsonObject> next(int max);

private:
    class Reader;
    std::unique_ptr<Reader> m_reader;
};

#include "services/syncdb/syncreplyrows.h"

#include "services/syncdb/vtapi.h"
#include "shared/appexception.h"
#include "shared/logger.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <zlib.h>

namespace {

static_assert(SyncReplyRows::MaxInflatedBytes == VTAPI::SyncReplyLimit);

// Bytes read (inflated, or taken of a plain body) at a time: between two pieces the reader asks
// whether to stop.
constexpr qsizetype kInflateChunk = 64 * 1024;
// A row larger than any the cloud keeps is refused before it can exhaust the memory (an answer
// that inflates without end).
constexpr qsizetype kMaxRowBytes = 1024 * 1024;
// Deeper nesting than any row has is refused before it can exhaust the stack.
constexpr int kMaxNesting = 64;
// zlib's window bits for a gzip member.
constexpr int kGzipMemberBits = 15 + 16;

bool isJsonScalarByte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+'
        || c == '.';
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

class SyncReplyRows::Reader
{
public:
    Reader(QByteArray body, QString table, std::function<bool()> stopped, qint64 maxBytes)
        : m_body(std::move(body))
        , m_table(table.toUtf8())
        , m_tableName(std::move(table))
        , m_stopped(std::move(stopped))
        , m_maxBytes(maxBytes)
    {
        m_gzip = m_body.startsWith("\x1f\x8b");
        if (m_gzip) {
            if (inflateInit2(&m_stream, kGzipMemberBits) != Z_OK)
                reject(QStringLiteral("the gzip body cannot be inflated"));
            m_inflating = true;
            // zlib only reads its input: the body is not copied.
            m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_body.constData()));
            m_stream.avail_in = uInt(m_body.size());
        }
    }

    ~Reader()
    {
        if (m_inflating)
            inflateEnd(&m_stream);
    }

    QList<QJsonObject> next(int max)
    {
        QList<QJsonObject> rows;
        if (m_phase == Phase::Start) {
            m_phase = Phase::Done;
            if (nextToken() != '{')
                reject(QStringLiteral("the reply is not a JSON object"));
            topMembers(true);
        }
        while (m_phase == Phase::Rows && rows.size() < qMax(1, max)) {
            char c = nextToken();
            if (c == ']') {
                endOfRows();
                break;
            }
            if (!m_firstRow) {
                if (c != ',')
                    reject(QStringLiteral("table %1 is not an array").arg(m_tableName));
                c = nextToken();
            }
            m_firstRow = false;
            if (c != '{')
                reject(QStringLiteral("table %1 row %2 is not an object").arg(m_tableName).arg(m_index));
            QByteArray text("{");
            m_capture = &text;
            skipValue('{', 3);
            m_capture = nullptr;
            QJsonParseError error;
            const QJsonDocument row = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError || !row.isObject())
                reject(QStringLiteral("table %1 row %2 is not an object").arg(m_tableName).arg(m_index));
            rows.append(row.object());
            ++m_index;
        }
        return rows;
    }

private:
    enum class Phase { Start, Rows, Done };

    [[noreturn]] void reject(const QString &reason) const
    {
        LOG_WARNING(QStringLiteral("[SYNC] op=download status=error msg=malformed reply: ") + reason);
        throw NetworkException(NetworkException::ReplyParseError, 1, QJsonObject());
    }

    // The next bytes of the answer into m_chunk; false at its end.
    bool fill()
    {
        m_pos = 0;
        if (m_stopped && m_stopped())
            throw NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject());
        if (!m_gzip) {
            m_chunk = m_body.mid(m_read, kInflateChunk);
            taken(m_chunk.size());
            return !m_chunk.isEmpty();
        }
        while (!m_inflated) {
            m_chunk.resize(kInflateChunk);
            m_stream.next_out = reinterpret_cast<Bytef *>(m_chunk.data());
            m_stream.avail_out = uInt(kInflateChunk);
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const qsizetype produced = kInflateChunk - qsizetype(m_stream.avail_out);
            if (result == Z_STREAM_END)
                m_inflated = true;
            else if (result != Z_OK)
                reject(QStringLiteral("the gzip body does not inflate"));
            if (produced > 0) {
                m_chunk.resize(produced);
                taken(produced);
                return true;
            }
        }
        m_chunk.clear();
        return false;
    }

    void taken(qsizetype bytes)
    {
        m_read += bytes;
        if (m_read > m_maxBytes)
            reject(QStringLiteral("the reply reads as more than %1 bytes").arg(m_maxBytes));
    }

    bool atEnd()
    {
        return m_pos >= m_chunk.size() && !fill();
    }

    char take()
    {
        if (atEnd())
            reject(QStringLiteral("the reply ends early"));
        const char c = m_chunk.at(m_pos++);
        if (m_capture) {
            if (m_capture->size() >= kMaxRowBytes)
                reject(QStringLiteral("table %1 row %2 is larger than %3 bytes").arg(m_tableName).arg(m_index).arg(kMaxRowBytes));
            m_capture->append(c);
        }
        return c;
    }

    // The next byte that is not white space.
    char nextToken()
    {
        for (;;) {
            const char c = take();
            if (!isJsonSpace(c))
                return c;
        }
    }

    // After the opening quote: the string's bytes up to the closing one, escapes as they are.
    QByteArray stringRest()
    {
        QByteArray text;
        for (;;) {
            const char c = take();
            if (c == '"')
                return text;
            text.append(c);
            if (c == '\\')
                text.append(take());
        }
    }

    void skipStringRest()
    {
        for (;;) {
            const char c = take();
            if (c == '"')
                return;
            if (c == '\\')
                take();
        }
    }

    // Whether an object has a further member, its key's opening quote read; `first` right after
    // the object's opening brace.
    bool nextMember(bool first)
    {
        char c = nextToken();
        if (c == '}')
            return false;
        if (!first) {
            if (c != ',')
                reject(QStringLiteral("a member is not followed by a comma"));
            c = nextToken();
        }
        if (c != '"')
            reject(QStringLiteral("a key is not a string"));
        return true;
    }

    // The key whose opening quote was read, and its colon.
    QByteArray key()
    {
        QByteArray name = stringRest();
        if (nextToken() != ':')
            reject(QStringLiteral("a key is not followed by a colon"));
        return name;
    }

    void skipValue(char first, int depth)
    {
        if (depth > kMaxNesting)
            reject(QStringLiteral("values nested too deeply"));
        switch (first) {
        case '{': {
            bool firstMember = true;
            while (nextMember(firstMember)) {
                firstMember = false;
                skipStringRest();
                if (nextToken() != ':')
                    reject(QStringLiteral("a key is not followed by a colon"));
                skipValue(nextToken(), depth + 1);
            }
            return;
        }
        case '[': {
            char c = nextToken();
            if (c == ']')
                return;
            for (;;) {
                skipValue(c, depth + 1);
                c = nextToken();
                if (c == ']')
                    return;
                if (c != ',')
                    reject(QStringLiteral("an element is not followed by a comma"));
                c = nextToken();
            }
        }
        case '"':
            skipStringRest();
            return;
        default:
            if (!isJsonScalarByte(first))
                reject(QStringLiteral("the reply is not JSON"));
            while (!atEnd() && isJsonScalarByte(m_chunk.at(m_pos)))
                take();
            return;
        }
    }

    // The members of "tables" (after its opening brace when `first`, else after a member's
    // value), up to the table's array; true when positioned inside it.
    bool tablesMembers(bool first)
    {
        while (nextMember(first)) {
            first = false;
            const QByteArray name = key();
            const char c = nextToken();
            if (name == m_table && !m_tableSeen) {
                if (c != '[')
                    reject(QStringLiteral("table %1 is not an array").arg(m_tableName));
                m_tableSeen = true;
                m_firstRow = true;
                m_phase = Phase::Rows;
                return true;
            }
            skipValue(c, 2);
        }
        return false;
    }

    // The members of the answer (after its opening brace when `first`, else after a member's
    // value), up to the table's array or the answer's end.
    void topMembers(bool first)
    {
        while (nextMember(first)) {
            first = false;
            const QByteArray name = key();
            const char c = nextToken();
            if (name == "tables" && !m_tablesSeen) {
                m_tablesSeen = true;
                if (c != '{')
                    reject(QStringLiteral("\"tables\" is not an object"));
                if (tablesMembers(true))
                    return;
                continue;
            }
            skipValue(c, 1);
        }
        while (!atEnd()) {
            if (!isJsonSpace(take()))
                reject(QStringLiteral("text after the reply"));
        }
        m_phase = Phase::Done;
    }

    void endOfRows()
    {
        m_phase = Phase::Done;
        tablesMembers(false);
        topMembers(false);
    }

    QByteArray m_body;
    const QByteArray m_table;
    const QString m_tableName;
    bool m_gzip = false;
    bool m_inflating = false;
    bool m_inflated = false;
    const std::function<bool()> m_stopped;
    const qint64 m_maxBytes;
    // Bytes of the answer read so far (inflated ones of a gzip body).
    qint64 m_read = 0;
    z_stream m_stream = {};
    QByteArray m_chunk;
    qsizetype m_pos = 0;
    QByteArray *m_capture = nullptr;
    Phase m_phase = Phase::Start;
    bool m_tablesSeen = false;
    bool m_tableSeen = false;
    bool m_firstRow = false;
    qint64 m_index = 0;
};

SyncReplyRows::SyncReplyRows(QByteArray body, QString table, std::function<bool()> stopped, qint64 maxInflatedBytes)
    : m_reader(std::make_unique<Reader>(std::move(body), std::move(table), std::move(stopped), maxInflatedBytes))
{
}

SyncReplyRows::~SyncReplyRows() = default;

QList<QJsonObject> SyncReplyRows::next(int max)
{
    return m_reader->next(max);
}

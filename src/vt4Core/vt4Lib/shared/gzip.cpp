/*
 * Converts whole buffers by running zlib over the complete input and collecting the output through
 * a fixed stack window. Each path that leaves after a successful init ends the stream first, since
 * zlib allocates its state on the heap.
 */
#include "gzip.h"

#include <limits>
#include <zlib.h>

namespace {
// 15 window bits plus 16: the gzip wrapper only.
constexpr int GzipWindowBits = 15 + 16;
constexpr int InflateWindow = 8192;
constexpr int DeflateWindow = 16384;
}

QByteArray Gzip::decompress(const QByteArray &data, qsizetype maxOutput, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    // zlib counts its input in a uInt, so a longer array would be cut by the cast below.
    if (data.size() <= 4 || data.size() > qsizetype(std::numeric_limits<uInt>::max()))
        return QByteArray();

    z_stream stream = {};
    if (inflateInit2(&stream, GzipWindowBits) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());

    QByteArray result;
    char window[InflateWindow];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(window);
        stream.avail_out = InflateWindow;
        const int ret = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress is possible: the member is cut short.
        if (ret != Z_OK && ret != Z_STREAM_END) {
            inflateEnd(&stream);
            return QByteArray();
        }
        const qsizetype produced = InflateWindow - qsizetype(stream.avail_out);
        // Tested before appending, so the result never exceeds the limit: with maxOutput 10000 a
        // first full window of 8192 is kept, and a second would make 16384 and ends the call.
        if (maxOutput >= 0 && result.size() + produced > maxOutput) {
            inflateEnd(&stream);
            if (tooLarge)
                *tooLarge = true;
            return QByteArray();
        }
        result.append(window, produced);
        if (ret == Z_STREAM_END)
            break;
    }
    inflateEnd(&stream);
    return result;
}

QByteArray Gzip::compress(const QByteArray &data, int compressionLevel)
{
    Q_UNUSED(compressionLevel)
    if (data.size() > qsizetype(std::numeric_limits<uInt>::max()))
        return QByteArray();

    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());

    QByteArray result;
    char window[DeflateWindow];
    do {
        stream.next_out = reinterpret_cast<Bytef *>(window);
        stream.avail_out = DeflateWindow;
        deflate(&stream, Z_FINISH);
        // A completely filled window may mean that more output is waiting, so the loop goes round
        // again; space left over after Z_FINISH means the member is complete.
        result.append(window, DeflateWindow - qsizetype(stream.avail_out));
    } while (stream.avail_out == 0);
    deflateEnd(&stream);
    return result;
}

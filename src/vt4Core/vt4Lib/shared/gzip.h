#pragma once

#include <QByteArray>

// Whole-buffer gzip (RFC 1952) over zlib.
class Gzip
{
public:
    Gzip() = default;

    // The bytes of the first gzip member, or a null array on any failure. With maxOutput >= 0
    // inflating stops as soon as the output would pass that many bytes: the result is then
    // null and *tooLarge (when given) is set, so a small bomb cannot fill the memory.
    static QByteArray decompress(const QByteArray &data, qsizetype maxOutput = -1, bool *tooLarge = nullptr);
    // One gzip member at zlib's default level; the second argument has no effect.
    static QByteArray compress(const QByteArray &data, int compressionLevel = -1);
};

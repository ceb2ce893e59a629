#pragma once

#include <QByteArray>

// Whole-buffer gzip (RFC 1952) over zlib.
class Gzip
{
public:
    Gzip() = default;

    // The bytes of the first gzip member, or a null array on any failure.
    static QByteArray decompress(const QByteArray &data);
    // One gzip member at zlib's default level; the second argument has no effect.
    static QByteArray compress(const QByteArray &data, int compressionLevel = -1);
};

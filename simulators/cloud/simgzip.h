#pragma once

#include <QByteArray>

// The simulator's own gzip, independent of the program's, so a fault in one cannot hide in
// the other.
namespace SimGzip {
QByteArray compress(const QByteArray &data);
QByteArray decompress(const QByteArray &data);
}

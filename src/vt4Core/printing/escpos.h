#pragma once

#include "printing/posprimitives.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

// The ESC/POS bytes the receipt printer sends. Widths are printer dots; a tape width must be
// a positive multiple of 8 (a raster row is width / 8 bytes). Pure functions, safe on any
// thread.
namespace Printing::EscPos {

// ESC @, ESC R 0, ESC t 17, paper sensors, GS ! 0 (19 bytes).
QByteArray textInit();
// Two line feeds, then ESC i.
QByteArray documentEnd();
// ESC i.
QByteArray cut();
// ESC p 0 25 250: a 50 ms pulse on drawer pin 2.
QByteArray drawerPulse();
QByteArray imagePageStart();
QByteArray imagePageEnd();
QByteArray pictureStart();

// Font A, left, normal size, then widthDots / 12 box-drawing bytes 0xC4, 0x13, line feed.
QByteArray separatorLine(int widthDots);
// One text line in code page 866; a character outside it becomes "?", and control bytes
// other than line feed (below 0x20, and 0x7F) are dropped. A right-aligned text gets two
// trailing spaces.
QByteArray textElement(const PosText &text);
// Cut (1, 2), drawer pulse (3), separator run (4), character table "codePageByte" (5);
// nothing for any other command.
QByteArray command(PosCommand::Command command, const QMap<QString, QVariant> &params, int widthDots);

// The rows of a 1-bit image, (width + 7) / 8 bytes each without padding, the leftmost dot
// in the top bit, a black dot a set bit. Empty for a null image or one not in Format_Mono.
QByteArray packRows(const QImage &mono);
// The rows of any image dithered to 1 bit by error diffusion (Floyd-Steinberg), packed as
// packRows packs them. Empty for a null image.
QByteArray ditherRows(const QImage &image);
// GS v 0: x = widthDots / 8 and y = rows as little-endian pairs, then the data.
QByteArray rasterCommand(const QByteArray &data, int widthDots, int rows);

// A whole document as one image, dithered to 1 bit: raster commands of at most 1600 bytes
// of data each (25 rows at 512 dots, 33 at 384), the last with its own row count. Empty
// when the rows cannot be packed.
QList<QByteArray> imagePage(const QImage &page, int widthDots);
// A picture of a text-form document: the picture start, then bands of 24 rows (the last
// with its own row count) of the picture placed by align on a white canvas widthDots wide.
// Empty for a null or empty picture, or rows that cannot be packed.
QByteArray picture(const QImage &image, PosPicture::Align align, int widthDots);

} // namespace Printing::EscPos

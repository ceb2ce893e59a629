#pragma once

#include <QString>

namespace KktPrintingShared {

// The text as a printer should get it: control characters below U+0020 other than the line
// feed, and U+007F, are dropped. Document text may come from anywhere (names, comments, peer
// data); a control byte in it would reach the device as a command of its own.
QString printableText(const QString &text);

} // namespace KktPrintingShared

#pragma once

#include "shared/logger.h"

#include <QDebug>
#include <QString>

namespace Kkt {

// A "[KKT]" log line: pieces written with Qt's debug stream without inserted spaces, so a text
// value comes out in double quotes with the stream's escapes and a literal stays as it is.
class KktLogLine
{
public:
    KktLogLine() : m_stream(&m_text) { m_stream.nospace() << "[KKT] "; }

    template <typename T>
    KktLogLine &operator<<(const T &value)
    {
        m_stream << value;
        return *this;
    }

    QString text() const { return m_text; }

private:
    QString m_text;
    QDebug m_stream;
};

} // namespace Kkt

// Logs a KktLogLine at the level (1 info, 2 warning, 3 critical).
#define VT_KKT_LOG(level, line) VT_LOG((level), (line).text())

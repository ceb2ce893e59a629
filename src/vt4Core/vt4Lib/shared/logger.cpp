/*
 * Sends each message to the installed writer or, while there is none, to Qt's default logging
 * category. Constructing a Logger records a "call" entry at debug level.
 */
#include "logger.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMessageLogger>

Logger::WriteFn Logger::writeToDb = nullptr;

Logger::Logger(const char *file, const char *function, int line)
    : m_file(file ? file : ""), m_function(function ? function : ""), m_line(line)
{
    debugInfo(QStringLiteral("call"), m_file.c_str(), m_function.c_str(), m_line, 0);
}

void Logger::debugInfo(const QString &message, const char *file, const char *function, int line, int level)
{
    // Copied once, so the pointer tested is also the one called.
    if (WriteFn write = writeToDb) {
        write(message, file, function, line, level);
        return;
    }
    // Created without a source position, because file, line and function are written into the text
    // itself.
    const QMessageLogger logger(nullptr, 0, nullptr, "default");
    switch (level) {
    case 0: logger.debug() << "[DEBUG]" << file << line << function << message; break;
    case 1: logger.info() << "[INFO]" << file << line << function << message; break;
    case 2: logger.warning() << "[WARNING]" << file << line << function << message; break;
    case 3: logger.critical() << "[CRITICAL]" << file << line << function << message; break;
    default: break;
    }
}

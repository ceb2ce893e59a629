#pragma once

#include <QString>
#include <string>

// The one logging entry of the system. Levels: 0 debug, 1 info, 2 warning, 3 critical, 4 fatal.
class Logger
{
public:
    using WriteFn = void (*)(const QString &message, const char *file, const char *function, int line, int level);

    Logger(const char *file, const char *function, int line);

    static void debugInfo(const QString &message, const char *file, const char *function, int line, int level);

    // Set by the log service while it exists; null otherwise.
    static WriteFn writeToDb;

private:
    std::string m_file;
    std::string m_function;
    int m_line;
};

// The bare file name of a source path ("a/b/c.cpp" gives "c.cpp").
constexpr const char *extractFileName(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

#define VT_LOG(level, message) Logger::debugInfo((message), extractFileName(__FILE__), __func__, __LINE__, (level))
#define LOG_DEBUG(message) VT_LOG(0, message)
#define LOG_INFO(message) VT_LOG(1, message)
#define LOG_WARNING(message) VT_LOG(2, message)
#define LOG_CRITICAL(message) VT_LOG(3, message)

/*
 * Receives Qt's messages and those of Logger, prints them to stdout and passes them to the writer
 * of the current service. Both handlers are static, so they reach the service through the shared
 * atomic instance; while that is null, messages go to the console only. The constructor publishes
 * the instance before hooking the handlers, and the destructor clears it before unhooking them.
 */
#include "ilogservice.h"

#include "shared/logger.h"

#include <QByteArray>
#include <cstdio>

std::atomic<ILogService *> ILogService::instance{nullptr};
std::atomic<int> ILogService::lvlToWrite{0};

namespace {

const char *consolePrefix(int level)
{
    switch (level) {
    case 0: return "[DEBUG] ";
    case 1: return "[INFO] ";
    case 2: return "[WARNING] ";
    case 3: return "[CRITICAL] ";
    case 4: return "[FATAL] ";
    default: return nullptr;
    }
}

int levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    return 0;
}

void writeRecord(const QString &message, const QString &file, const QString &function, int line, int level)
{
    // The threshold applies to stored records only; the console has already printed the message.
    if (level < ILogService::lvlToWrite.load(std::memory_order_relaxed))
        return;
    // The pointer is loaded once, so the test and the call use the same value.
    if (ILogService *service = ILogService::instance.load())
        service->writer()->write(message, file, function, line, level);
}

} // namespace

ILogService::ILogService(AppEnv *env, QObject *parent)
    : IService(parent), m_env(env)
{
    instance.store(this);
    m_previousHandler = qInstallMessageHandler(&ILogService::messageHandler);
    Logger::writeToDb = &ILogService::messageHandlerV2;
}

ILogService::~ILogService()
{
    instance.store(nullptr);
    // Put back whatever handled Qt's messages before us (Qt's default one in the program).
    qInstallMessageHandler(m_previousHandler);
    Logger::writeToDb = nullptr;
}

void ILogService::logToConsole(int level, const QString &text)
{
    const char *prefix = consolePrefix(level);
    // An unknown level is not printed, though writeRecord() still handles it.
    if (!prefix)
        return;
    // One write per line, so lines from different threads do not interleave.
    QByteArray line(prefix);
    line += text.toLocal8Bit();
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void ILogService::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const int level = levelOf(type);
    logToConsole(level, message);
    writeRecord(message, QString::fromUtf8(context.file), QString::fromUtf8(context.function), context.line, level);
}

void ILogService::messageHandlerV2(const QString &message, const char *file, const char *function, int line, int level)
{
    const QString fileName = QString::fromUtf8(file);
    const QString functionName = QString::fromUtf8(function);
    // The arg() call with several arguments replaces the markers in one pass, so a "%1" inside the
    // message stays as it is.
    logToConsole(level, QStringLiteral("%1 %2 %3 %4").arg(fileName, QString::number(line), functionName, message));
    writeRecord(message, fileName, functionName, line, level);
}

// The constructor does not start the writer; that happens here.
void ILogService::runDB()
{
    m_writer.start();
}

QFuture<QSqlQuery> ILogService::queryLogs()
{
    return m_writer.read(100);
}

#include "moc_ilogservice.cpp"

#pragma once

#include "services/iservice.h"
#include "services/logs/logwriter.h"

#include <QFuture>
#include <QSqlQuery>
#include <QString>
#include <QtGlobal>
#include <atomic>

class AppEnv;

// Base of the log service. While it exists every record goes to the console and, from
// lvlToWrite up, to logs.db. Build it once, on the main thread.
class ILogService : public IService
{
    Q_OBJECT
public:
    explicit ILogService(AppEnv *env, QObject *parent = nullptr);
    ~ILogService() override;

    // The one log service, or null. Written on the main thread, read from any thread.
    static std::atomic<ILogService *> instance;
    // The lowest level written to the log database; 100 writes nothing.
    static std::atomic<int> lvlToWrite;

    static void logToConsole(int level, const QString &text);
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void messageHandlerV2(const QString &message, const char *file, const char *function, int line, int level);

    void runDB();
    QFuture<QSqlQuery> queryLogs();

    AppEnv *env() const { return m_env; }
    LogWriter *writer() { return &m_writer; }

protected:
    AppEnv *m_env;
    LogWriter m_writer;

private:
    QtMessageHandler m_previousHandler = nullptr;
};

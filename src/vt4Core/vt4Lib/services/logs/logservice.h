#pragma once

#include "services/logs/ilogservice.h"

#include <QFuture>
#include <QTimer>
#include <atomic>

class VTAPI;

// The log service: uploads the unsent rows of logs.db to the cloud, at most 100 per tick,
// every "period_push_ms" (at least 1000 ms) while the point is online, and sets the logger's
// threshold from the log configuration. A tick while an upload still runs does nothing, so
// no batch goes out twice; rows are marked sent only after the cloud accepted them.
// Lives on the main thread.
class LogService : public ILogService
{
    Q_OBJECT
public:
    static constexpr int BatchSize = 100;
    static constexpr int MinimumPeriodMs = 1000;

    // Installs the log handlers and starts the log writer (once).
    LogService(VTAPI *api, AppEnv *env, QObject *parent = nullptr);
    ~LogService() override;

    // Drops the log tables; the next run() creates them again.
    void downAllMigrations();

    bool isUploading() const { return m_uploading.load(); }
    // The running or last upload.
    QFuture<void> lastUpload() const { return m_upload; }
    int timerInterval() const { return m_timer.interval(); }
    bool isTimerActive() const { return m_timer.isActive(); }

public Q_SLOTS:
    void run() override;
    void stop() override;
    void update();

private:
    void upload();

    VTAPI *m_api;
    QTimer m_timer;
    std::atomic<int> m_failures{0};
    std::atomic<bool> m_uploading{false};
    bool m_writerNeedsStart = false;
    QFuture<void> m_upload;
};

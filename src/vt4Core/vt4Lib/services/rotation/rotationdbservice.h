#pragma once

#include "repos/rotationrepo.h"
#include "services/iservice.h"

#include <QFuture>
#include <QString>
#include <QTimer>

#include <functional>

class AppEnv;

// The hourly data retention of the point and log databases. A pass runs once at run() and then
// every hour: the removal chain over point.db (removeEntity()), then the purge of old log rows
// (removeLogs()).
//
// One pass at a time: run() or a tick while a pass runs starts none (run() still restarts the
// hour). The chain's steps run one after another on the pool; each is started from this
// service's thread, so stop() ends a running pass after its current step. A failed retention
// statement ends the pass with one critical line and one `error`; a model purge that fails has
// logged its own line and the pass goes on; a database that stayed busy gives one warning and
// no `error` (the next tick tries again). A failed log purge is a warning and fails nothing.
//
// Lives on the main thread; the pass copies what it reads of AppEnv there when it starts.
class RotationDBService : public IService
{
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 3600000;
    // The log rows of today and yesterday (UTC) stay.
    static constexpr int kLogRetentionDays = 1;

    // Unix seconds now; replaceable for tests.
    using Clock = std::function<qint64()>;

    explicit RotationDBService(AppEnv *env, QObject *parent = nullptr);

    void setClock(Clock clock);

    bool isPassRunning() const { return m_passRunning; }
    // The running or last pass; it ends after its log purge, or with the failure or stop that
    // ended it.
    QFuture<void> lastPass() const { return m_pass; }
    bool isTimerActive() const { return m_timer.isActive(); }
    // The step of the last chain that took longest, and its time.
    QString longestStep() const { return QLatin1String(m_longestStep); }
    qint64 longestStepMs() const { return m_longestStepMs; }
    int timerInterval() const { return m_timer.interval(); }

    // The removal chain over point.db with the scope fixed now. Its future fails with the
    // exception of the retention statement that failed, and is cancelled when stop() ended it.
    QFuture<void> removeEntity();
    // Deletes the log rows older than kLogRetentionDays days (from 00:00 UTC), unsent ones only
    // past `unsentKeepDays`. Runs on the pool; its future never fails.
    QFuture<void> removeLogs();

public Q_SLOTS:
    void run() override;
    void stop() override;

private Q_SLOTS:
    void update();

private:
    struct Chain;
    struct Step
    {
        const char *name;
        // A failing retention statement ends the chain; a model purge never does.
        bool ends;
        std::function<QFuture<void>()> call;
    };

    RotationRepo::Scope scope() const;
    QList<Step> steps(const RotationRepo::Scope &scope);
    void next(const std::shared_ptr<Chain> &chain);
    void endPass(const QFuture<void> &chain);

    AppEnv *m_env;
    QTimer m_timer;
    Clock m_clock;
    bool m_passRunning = false;
    bool m_stopping = false;
    // Fixed with the chain's scope when a pass starts.
    qint64 m_passNow = 0;
    QFuture<void> m_pass;
    // Of the last chain: the step that took longest (the longest a writer may have waited for
    // the write lock) and the retention statement that ended it.
    const char *m_longestStep = "";
    qint64 m_longestStepMs = -1;
    const char *m_failedStep = "";
};

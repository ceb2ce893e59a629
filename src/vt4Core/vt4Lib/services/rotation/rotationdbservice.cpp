/*
 * Deletes expired rows from the point database step by step, then old rows from the log database,
 * at run() and on each timer tick. update() opens a pass, removeEntity() fixes its scope and
 * builds the list of steps, and next() calls one step and comes back through continueOn() when its
 * future ends. The members are used on the service's thread, while the log purge on the pool gets
 * plain copied values. A pass ends by success, failure or stop(), and each of these must clear
 * m_passRunning, or no later pass would start.
 */
#include "services/rotation/rotationdbservice.h"

#include "appenv.h"
#include "models/barcodemodel.h"
#include "models/chzlogmodel.h"
#include "models/departmentmodel.h"
#include "models/discountmodel.h"
#include "models/discountstepmodel.h"
#include "models/financecategorymodel.h"
#include "models/hallmodel.h"
#include "models/kkttaskmodel.h"
#include "models/legalentitymodel.h"
#include "models/menucategoriesmodel.h"
#include "models/menumodel.h"
#include "models/paymenttypemodel.h"
#include "models/shiftmodel.h"
#include "models/syncmodel.h"
#include "models/tablemodel.h"
#include "models/usermodel.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "shared/appexception.h"
#include "kktPrintingShared/futurechain.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

constexpr qint64 kDay = 86400;

QString failureLine(const char *head, const AppException &e)
{
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, which flushes the whole line
    // into `text` before it is returned.
    QDebug(&text).nospace() << head << " msg=" << e.message() << " desc=" << logDescription(e);
    return text;
}

qint64 startOfUtcDay(qint64 now, int daysBack)
{
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1
    // gives day -1, not 0. For now = 200000 and daysBack = 1, today is 2 and the result is 86400.
    const qint64 today = now >= 0 ? now / kDay : (now - kDay + 1) / kDay;
    return (today - daysBack) * kDay;
}

// The log purge on this thread's connection to logs.db, in one transaction: rows before
// `dayStart`, unsent ones only when also before `unsentBefore`. Returns the unsent rows dropped.
int purgeLogsOn(const QSqlDatabase &db, qint64 dayStart, qint64 unsentBefore)
{
    SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
    // An unsent row must be older than both limits. With now = 1000000 and 7 days to keep,
    // dayStart is 864000 and unsentBefore 395200, so at timestamp 500000 a sent row goes and an
    // unsent one stays.
    SqlStatement unsent(db, QStringLiteral("DELETE FROM logs WHERE is_sync = 0 AND timestamp < ?1 AND timestamp < ?2"));
    unsent.bindAll({dayStart, unsentBefore});
    const int dropped = unsent.exec();
    SqlStatement sent(db, QStringLiteral("DELETE FROM logs WHERE is_sync <> 0 AND timestamp < ?1"));
    sent.bindAll({dayStart});
    sent.exec();
    transaction.commit();
    return dropped;
}

QFuture<void> purgeLogs(qint64 now, int unsentKeepDays)
{
    // This limit is cut to midnight UTC, while the one for unsent rows counts back from the exact
    // second.
    const qint64 dayStart = startOfUtcDay(now, RotationDBService::kLogRetentionDays);
    const qint64 unsentBefore = now - qint64(unsentKeepDays) * kDay;
    // The connection is fetched inside the task because a Qt database connection may only be used
    // on the thread that opened it. The lambda captures numbers alone, so it does not depend on
    // the service still existing.
    return QtConcurrent::run(QThreadPool::globalInstance(), [dayStart, unsentBefore, unsentKeepDays] {
        try {
            const int dropped = purgeLogsOn(ThreadStorage::instance()->logDatabase(), dayStart, unsentBefore);
            if (dropped > 0) {
                // Logged as a warning because these rows were deleted without ever having been
                // marked as sent.
                LOG_WARNING(QStringLiteral("[ROTATIONDB] op=removeLogs status=ok unsent_dropped=%1 unsent_keep_days=%2")
                                .arg(dropped)
                                .arg(unsentKeepDays));
            }
        } catch (const AppException &e) {
            // Both handlers swallow the failure after logging it, which is what lets update()
            // ignore the outcome of this future.
            LOG_WARNING(failureLine("[ROTATIONDB] op=removeLogs status=error", e));
        } catch (...) {
            LOG_WARNING(QStringLiteral("[ROTATIONDB] op=removeLogs status=error"));
        }
    });
}

} // namespace

// One run of the removal chain: its steps, the next one to call and its future.
struct RotationDBService::Chain
{
    QList<Step> steps;
    // Already moved past the step that is running, so next() can be called again as soon as that
    // step ends.
    int index = 0;
    QPromise<void> promise;
    QElapsedTimer stepClock;
};

RotationDBService::RotationDBService(AppEnv *env, QObject *parent)
    : IService(parent), m_env(env), m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    m_timer.setSingleShot(false);
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &RotationDBService::update);
}

void RotationDBService::setClock(Clock clock)
{
    // An empty function restores the system clock, since calling an empty std::function would
    // throw.
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentSecsSinceEpoch(); });
}

void RotationDBService::run()
{
    // Cleared before update(), because next() would otherwise cancel the new chain before its
    // first step. If an earlier pass is still in the step during which stop() was called, that
    // pass now goes on and update() starts no second one.
    m_stopping = false;
    update();
    m_timer.start(kPeriodMs);
}

void RotationDBService::stop()
{
    m_timer.stop();
    // Nothing is interrupted or waited for here: next() reads the flag once the current step has
    // ended. A log purge that has already begun runs to its end.
    m_stopping = true;
}

RotationRepo::Scope RotationDBService::scope() const
{
    RotationRepo::Scope scope;
    // Read once, so that all steps of a pass work from the same moment however long the pass
    // takes.
    scope.now = m_clock();
    scope.day = m_env->terminalConfig.get().rotation_days;
    // The current order and the two current shifts are handed to the purges as held. An empty uuid
    // means there is none and is left out.
    for (const QString &uuid :
         {m_env->currentOrder.get().uuid, m_env->generalShift.get().uuid, m_env->personalShift.get().uuid}) {
        if (!uuid.isEmpty())
            scope.held.append(uuid);
    }
    return scope;
}

QList<RotationDBService::Step> RotationDBService::steps(const RotationRepo::Scope &scope)
{
    // The closures copy what they need, as they are called one by one after this method has
    // returned. The flag in each entry is true for the RotationRepo statements, whose failure ends
    // the chain, and false for the model purges.
    AppEnv *env = m_env;
    const int day = scope.day;
    // Parents before their orphans, users of reference rows before those rows; the order purge
    // reads the shifts' closing times, so orders go before shifts.
    return {
        {"removeOldOrders", true, [scope] { return RotationRepo::removeOldOrders(scope); }},
        {"shift", false, [env, scope] { return env->shiftModel.removeOldEntity(scope.day, scope.held); }},
        {"removeOldShiftTransactions", true, [scope] { return RotationRepo::removeOldShiftTransactions(scope); }},
        {"removeOldReceipts", true, [scope] { return RotationRepo::removeOldReceipts(scope); }},
        {"removeOldReceiptItems", true, [scope] { return RotationRepo::removeOldReceiptItems(scope); }},
        {"removeOldReceiptPayments", true, [scope] { return RotationRepo::removeOldReceiptPayments(scope); }},
        {"removeOldReceiptFiscals", true, [scope] { return RotationRepo::removeOldReceiptFiscals(scope); }},
        {"payment_type", false, [env] { return env->paymentTypeModel.removeOldEntity(); }},
        {"menu", false, [env] { return env->menuModel.removeOldEntity(); }},
        {"department", false, [env] { return env->departmentModel.removeOldEntity(); }},
        {"menu_category", false, [env] { return env->menuCategoriesModel.removeOldEntity(); }},
        {"removeOldClients", true, [] { return RotationRepo::removeOldClients(); }},
        {"table", false, [env] { return env->tableModel.removeOldEntity(); }},
        {"hall", false, [env] { return env->hallModel.removeOldEntity(); }},
        {"legal_entity", false, [env] { return env->legalEntityModel.removeOldEntity(); }},
        {"discount_step", false, [env] { return env->discountStepModel.removeOldEntity(); }},
        {"discount", false, [env] { return env->discountModel.removeOldEntity(); }},
        {"finance_category", false, [env] { return env->financeCategoryModel.removeOldEntity(); }},
        {"barcode", false, [env] { return env->barcodeModel.removeOldEntity(); }},
        {"user_general", false, [env] { return env->userModel.removeOldEntity(); }},
        {"sync", false, [env] { return env->syncModel->removeOldEntity(); }},
        {"chz_logs", false, [env, day] { return env->chzLogModel.removeOldEntity(day); }},
        {"kkt_task", false, [env, day] { return env->kktTaskModel.removeOldEntity(day); }},
        {"removeOldShiftAmounts", true, [scope] { return RotationRepo::removeOldShiftAmounts(scope); }},
        {"removeOldReceiptManuals", true, [scope] { return RotationRepo::removeOldReceiptManuals(scope); }},
        {"removeOldReceiptManualItems", true, [scope] { return RotationRepo::removeOldReceiptManualItems(scope); }},
        {"removeOldKegs", true, [] { return RotationRepo::removeOldKegs(); }},
        {"removeOldTaps", true, [] { return RotationRepo::removeOldTaps(); }},
        {"removeOldKegActions", true, [scope] { return RotationRepo::removeOldKegActions(scope); }},
    };
}

QFuture<void> RotationDBService::removeEntity()
{
    const RotationRepo::Scope fixed = scope();
    // Kept for update(), which dates the log purge by the same moment as the chain.
    m_passNow = fixed.now;
    m_longestStep = "";
    // Below any real duration, so even a first step of 0 ms is recorded.
    m_longestStepMs = -1;
    m_failedStep = "";
    // Shared because the continuation of each step holds it; that keeps the steps and the promise
    // alive between calls.
    auto chain = std::make_shared<Chain>();
    chain->steps = steps(fixed);
    chain->promise.start();
    QFuture<void> future = chain->promise.future();
    next(chain);
    return future;
}

void RotationDBService::next(const std::shared_ptr<Chain> &chain)
{
    if (m_stopping) {
        // Cancelling tells a stopped chain from a completed one; finish() is still needed for the
        // future to end and its continuations to run.
        chain->promise.future().cancel();
        chain->promise.finish();
        return;
    }
    if (chain->index == chain->steps.size()) {
        chain->promise.finish();
        return;
    }
    // The reference stays valid because the list is not changed after removeEntity() has filled
    // it.
    const Step &step = chain->steps.at(chain->index++);
    chain->stepClock.start();
    QFuture<void> done;
    try {
        done = step.call();
    } catch (...) {
        // A step that throws right away becomes a failed future, so the continuation below treats
        // both kinds of failure alike.
        done = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // The name and the flag are copied, so the continuation does not rely on the reference to the
    // step.
    continueOn(this, done, [this, chain, name = step.name, ends = step.ends](QFuture<void> finished) {
        const qint64 ms = chain->stepClock.elapsed();
        // The time runs from the call to this continuation, so it includes any wait for a pool
        // thread. On a tie the earlier step keeps the record.
        if (ms > m_longestStepMs) {
            m_longestStepMs = ms;
            m_longestStep = name;
        }
        // For a model purge the outcome is not looked at, and the chain moves on whether it failed
        // or not.
        if (ends) {
            try {
                // The future has already ended, so this does not block; it is called to rethrow a
                // stored exception. It must come before the isCanceled() check, because a failed
                // QFuture reports itself as cancelled too.
                finished.waitForFinished();
            } catch (...) {
                m_failedStep = name;
                chain->promise.setException(std::current_exception());
                chain->promise.finish();
                return;
            }
            if (finished.isCanceled()) {
                chain->promise.future().cancel();
                chain->promise.finish();
                return;
            }
        }
        next(chain);
    });
}

QFuture<void> RotationDBService::removeLogs()
{
    // Takes its own time and the current setting, whereas a pass uses the values fixed when it
    // started.
    return purgeLogs(m_clock(), m_env->logConfig.get().unsent_keep_days);
}

void RotationDBService::update()
{
    if (m_passRunning)
        return;
    // Set before the chain starts; a tick that comes before end() has run returns above.
    m_passRunning = true;
    QElapsedTimer clock;
    clock.start();
    // Read now although it is used only after the chain, so a setting changed during the pass
    // counts from the next one.
    const int unsentKeepDays = m_env->logConfig.get().unsent_keep_days;

    auto pass = std::make_shared<QPromise<void>>();
    pass->start();
    m_pass = pass->future();
    const QFuture<void> chain = removeEntity();
    // Valid only after removeEntity(), which sets m_passNow.
    const qint64 now = m_passNow;
    continueOn(this, chain, [this, pass, clock, now, unsentKeepDays](QFuture<void> finished) {
        auto end = [this, pass] {
            // The flag is cleared before the promise finishes, so whoever waits for lastPass() can
            // start a new pass right away.
            m_passRunning = false;
            pass->finish();
        };
        try {
            finished.waitForFinished();
        } catch (const AppException &e) {
            // A busy database is expected to clear up by the next tick, so it gets a warning with
            // the name of the step and no error signal. The future of the pass still fails.
            if (RotationRepo::isBusy(e)) {
                const QByteArray head = QByteArray("[ROTATIONDB] op=update status=busy step=") + m_failedStep;
                LOG_WARNING(failureLine(head.constData(), e));
            } else {
                LOG_CRITICAL(failureLine("[ROTATIONDB] op=update status=error", e));
                Q_EMIT error(e.message(), e.description());
            }
            pass->setException(e);
            end();
            return;
        } catch (...) {
            // An exception of another type goes to the pass's future only, with no log line and no
            // signal.
            pass->setException(std::current_exception());
            end();
            return;
        }
        // Reached when stop() ended the chain; the log purge is skipped as well.
        if (finished.isCanceled()) {
            pass->future().cancel();
            end();
            return;
        }
        // Runs only after a completed chain. The copied clock keeps its start, so `ms` covers the
        // chain and the log purge, while `longest` refers to the chain's steps alone.
        continueOn(this, purgeLogs(now, unsentKeepDays), [this, clock, end](QFuture<void>) {
            LOG_INFO(QStringLiteral("[ROTATIONDB] op=update status=ok ms=%1 longest=%2 longest_ms=%3")
                         .arg(clock.elapsed())
                         .arg(QLatin1String(m_longestStep))
                         .arg(m_longestStepMs));
            end();
        });
    });
}

#include "moc_rotationdbservice.cpp"

/*
 * Finds crash reports in a folder, asks whether to send them, then uploads or deletes them. run()
 * groups the files with collect() and emits request() with a callback; the reply is passed to
 * answer() on the application object's thread, which deletes the files or calls send() for each
 * crash. m_busy goes up before the question and comes down once the last crash is dealt with.
 * Later steps hold guarded pointers and copies, because the service may be gone before an upload
 * ends.
 */
#include "crashdumpservice.h"

#include "appenv.h"
#include "kktPrintingShared/futurechain.h"
#include "platform/archiver.h"
#include "platform/crashhandler.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/vtapi.h"
#include "shared/appexception.h"
#include "shared/logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

namespace {

// Only the last suffix is replaced: "crash-1.2.dmp" gives "crash-1.2.zip", so a report and its
// archive share one base name.
QString archiveOf(const QFileInfo &file)
{
    return file.absolutePath() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral(".zip");
}

} // namespace

CrashDumpService::CrashDumpService(AppEnv *env, VTAPI *api, QObject *parent)
    : IService(parent), m_api(api), m_directory(Platform::CrashHandler::defaultDirectory())
{
    // Applied once by hand, since the signal below reports only later changes.
    Platform::CrashHandler::setFullDump(env->terminalConfig.get().is_full_dump);
    // The configuration variable is its own receiver and the lambda captures only env, so the
    // connection does not depend on this service's lifetime. Being direct, the new setting is in
    // force before the emit returns.
    connect(&env->terminalConfig, &PrivateEnvVariable::changed, &env->terminalConfig,
            [env] { Platform::CrashHandler::setFullDump(env->terminalConfig.get().is_full_dump); },
            Qt::DirectConnection);
}

void CrashDumpService::stop() {}

// Pairs files by base name: "crash-a.dmp" and "crash-a.zip" become one entry with both paths,
// while a lone zip leaves dump empty.
QList<CrashDumpService::Crash> CrashDumpService::collect() const
{
    const QFileInfoList files = QDir(m_directory).entryInfoList(
        {QStringLiteral("crash-*.dmp"), QStringLiteral("crash-*.zip")}, QDir::Files, QDir::Time);
    QList<Crash> crashes;
    QStringList names;
    for (const QFileInfo &file : files) {
        // A report and its archive are one crash: sent once.
        const QString name = file.completeBaseName();
        // names and crashes grow together, so an index found in one is valid in the other.
        qsizetype at = names.indexOf(name);
        if (at < 0) {
            names.append(name);
            // Presets where the archive would go; the path of a real zip replaces it below.
            crashes.append(Crash{QString(), archiveOf(file)});
            at = crashes.size() - 1;
        }
        // The name filters of QDir ignore case by default, so "crash-1.DMP" gets here too and must
        // count as a report.
        if (file.suffix().compare(QLatin1String("dmp"), Qt::CaseInsensitive) == 0)
            crashes[at].dump = file.absoluteFilePath();
        else
            crashes[at].archive = file.absoluteFilePath();
    }
    return crashes;
}

void CrashDumpService::run()
{
    if (m_busy)
        return;
    const QList<Crash> crashes = collect();
    if (crashes.isEmpty())
        return;
    m_busy = true;
    QPointer<CrashDumpService> self(this);
    // Shared by all copies of the callback. The first call reads false and goes on; a second one
    // reads true and is ignored.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Q_EMIT request(tr("Программа неожиданно завершилась"), tr("Отправить информацию о сбое?"),
                   [self, crashes, answered](bool send) {
                       if (answered->exchange(true))
                           return;
                       // The callback may come from another thread. The hop brings the check of
                       // self and the change of m_busy to the application's thread.
                       QMetaObject::invokeMethod(qApp, [self, crashes, send] {
                           if (self)
                               self->answer(crashes, send);
                       });
                   });
}

void CrashDumpService::answer(const QList<Crash> &crashes, bool send)
{
    if (!send) {
        // Either file may be missing; remove() then just returns false.
        for (const Crash &crash : crashes) {
            QFile::remove(crash.dump);
            QFile::remove(crash.archive);
        }
        m_busy = false;
        return;
    }
    // Set to the full number before the first send, so an early finish cannot look like the last.
    // With three crashes fetch_sub returns 3, 2, 1, and the 1 clears m_busy.
    auto left = std::make_shared<std::atomic<int>>(int(crashes.size()));
    QPointer<CrashDumpService> self(this);
    for (const Crash &crash : crashes) {
        // Counted whatever the outcome, so one odd failure cannot keep run() quiet for good.
        gated(this->send(crash)).then(qApp, [self, left](QFuture<void>) {
            if (left->fetch_sub(1) == 1 && self)
                self->m_busy = false;
        });
    }
}

// Rebuilds from a single file the pair that collect() would give. It neither checks nor sets
// m_busy.
QFuture<void> CrashDumpService::sendDump(const QFileInfo &file)
{
    Crash crash{QString(), archiveOf(file)};
    if (file.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0) {
        crash.archive = file.absoluteFilePath();
        const QString dump = file.absolutePath() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral(".dmp");
        if (QFile::exists(dump))
            crash.dump = dump;
    } else {
        crash.dump = file.absoluteFilePath();
    }
    return send(crash);
}

QFuture<void> CrashDumpService::send(const Crash &crash)
{
    // Copied here because the pool thread must not read members of a service that may already be
    // destroyed.
    const QString archiver = m_archiver;
    QPointer<VTAPI> api(m_api);
    QPointer<CrashDumpService> self(this);
    const QFuture<QString> packed = QtConcurrent::run([crash, archiver] {
        if (QFile::exists(crash.archive))
            return crash.archive;
        // Ready archive or, when packing fails or takes too long, the report itself.
        if (Platform::zipFile(crash.archive, crash.dump, ArchiveTimeoutMs, archiver) == 0
            && QFile::exists(crash.archive))
            return crash.archive;
        return crash.dump;
    });
    // Each unwrapped() flattens a future inside a future, so the next step waits for the upload
    // itself and not merely for its start.
    return unwrapped(gated(packed).then([api](const QString &path) -> QFuture<QJsonObject> {
               if (!api)
                   return QtFuture::makeExceptionalFuture<QJsonObject>(
                       NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
               // Sent once the login's token is there: without it the cloud can only refuse.
               return unwrapped(gated(api->accessTokenReady()).then([api, path]() -> QFuture<QJsonObject> {
                   // Checked again, since the API object may have gone during the wait for the
                   // token.
                   if (!api)
                       return QtFuture::makeExceptionalFuture<QJsonObject>(
                           NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
                   return api->requestUpload(QStringLiteral("dump"), path);
               }));
           }))
        .then([self, crash](const QJsonObject &) {
            if (self)
                Q_EMIT self->push(PushType::Success, tr("Лог падения отправлен"), false);
            // Reached only after a successful upload; an exception skips this step and leaves both
            // files in place. The removal does not need the service to be alive.
            QFile::remove(crash.dump);
            QFile::remove(crash.archive);
        })
        .onFailed([self](const AppException &error) {
            // Handling the error here lets the returned future finish normally, so a caller learns
            // of this failure from the push or the log, not from the future.
            QString text;
            QDebug(&text) << "[CRASHDUMP] op=sendDump status=error msg=" << error.message() << " desc="
                          << error.description();
            LOG_WARNING(text);
            if (self)
                Q_EMIT self->push(PushType::Failure, error.message(), false);
        });
}

#include "moc_crashdumpservice.cpp"

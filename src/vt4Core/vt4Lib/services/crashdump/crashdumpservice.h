#pragma once

#include "services/iservice.h"

#include <QFileInfo>
#include <QFuture>
#include <QList>
#include <QString>

class AppEnv;
class VTAPI;

// Offers the crash reports left by the crash handler (Platform::CrashHandler) for upload.
// run() collects "crash-*.dmp" and "crash-*.zip" of the crash folder, newest first, and asks
// once whether to send them. Yes: each report is packed with zip (unless its archive exists),
// uploaded once ("dump"), and removed with its archive after the cloud accepted it; a report
// that fails stays for the next run. No: all of them are removed unsent. While the question
// is open or uploads run, run() asks nothing new.
//
// The terminal configuration's "is_full_dump" is followed from construction on.
class CrashDumpService : public IService
{
    Q_OBJECT
public:
    static constexpr int ArchiveTimeoutMs = 30000;

    CrashDumpService(AppEnv *env, VTAPI *api, QObject *parent = nullptr);

    // Where the reports are looked for; the crash handler's default folder unless set.
    QString dumpDirectory() const { return m_directory; }
    void setDumpDirectory(const QString &directory) { m_directory = directory; }
    // The archiver program ("zip").
    void setArchiver(const QString &program) { m_archiver = program; }

    bool isBusy() const { return m_busy; }

    // Packs (when needed), uploads and removes one collected report (a .dmp or its .zip).
    QFuture<void> sendDump(const QFileInfo &file);

public Q_SLOTS:
    void run() override;
    void stop() override;

private:
    struct Crash {
        QString dump;    // the report, or empty when only its archive is left
        QString archive; // "<folder>/<name>.zip"
    };
    QList<Crash> collect() const;
    void answer(const QList<Crash> &crashes, bool send);
    QFuture<void> send(const Crash &crash);

    VTAPI *m_api;
    QString m_directory;
    QString m_archiver = QStringLiteral("zip");
    bool m_busy = false;
};

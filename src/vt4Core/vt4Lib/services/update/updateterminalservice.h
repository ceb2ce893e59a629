#pragma once

#include "services/iservice.h"
#include "services/update/updaterexception.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>

class AppEnv;
class QFile;
class QNetworkAccessManager;

// The self-updater. run() looks once for a newer build in the update repository (an index
// "terminal/master/repository/Updates.xml" and per package the archives with their ".sha1"
// companions under "package/master/repository/"), downloads and verifies its archives into
// the work folder "update_temp" and asks through request() whether to restart. On yes the
// installer runner beside the program is started with the verified digests and the program
// quits; the runner puts the archives in place, restarts the program and leaves its outcome
// in the work folder, which the next run() logs and deletes.
//
// Every request goes to https, or plain http on this machine only; a redirect is followed by a
// request of its own, at most five in a row, each target held to the same rule and never from
// https down to http. A file is taken only from a 200: a redirect left unfollowed (no
// Location, 300, 304) or another status is a failure that names the status.
//
// Failures are logged ("[UPDATER] op=run status=error ...") and never shown. The check runs on
// a one-thread pool of its own, one at a time; everything else is on the main thread.
class UpdateTerminalService : public IService
{
    Q_OBJECT
public:
    struct UpdatePackage
    {
        QString fileName;
        QString baseName;
        QUrl url;
    };

    // How a confirmed update is handed over; by default this program, its arguments and the
    // runner beside it. Tests replace it.
    struct Installer
    {
        QString runner;
        QString executable;
        qint64 pid = 0;
        QStringList arguments;
        std::function<void()> quit;
    };

    struct Limits
    {
        // No answer to the index request.
        int indexTimeoutMs = 30000;
        // A download receiving nothing for this long.
        int stallTimeoutMs = 30000;
        // A file not received in full within this long, however steadily it trickles in.
        int downloadTimeoutMs = 30 * 60 * 1000;
        qint64 maxIndexBytes = qint64(1) << 20;
        qint64 maxChecksumBytes = 4096;
        qint64 maxArchiveBytes = qint64(512) << 20;
    };

    // The repository the build was configured with; empty when updates are off.
    static QString configuredRepository();
    static Installer defaultInstaller();

    explicit UpdateTerminalService(AppEnv *env, QObject *parent = nullptr,
                                   QString repository = configuredRepository());
    // Stops a check under way and waits for it.
    ~UpdateTerminalService() override;

    void setInstaller(Installer installer) { m_installer = std::move(installer); }
    void setLimits(const Limits &limits) { m_limits = limits; }

    QString workFolder() const;
    QString archiveFolder() const;
    bool isChecking() const { return m_checking; }

public Q_SLOTS:
    void run() override;
    void stop() override {}

public:
    // Deletes the work folder: what a "no" does.
    void reject();

private:
    struct Verified
    {
        QString fileName;
        QString digest;
    };
    struct Download;

    // Worker thread.
    bool checkUpdate(QNetworkAccessManager &network);
    void prepareTempDir();
    QList<Verified> downloadArchive(QNetworkAccessManager &network);
    QString downloadSha1(QNetworkAccessManager &network, const QUrl &url);
    Download fetch(QNetworkAccessManager &network, const QUrl &url, qint64 maxBytes, QFile *file, int totalMs,
                   int stallMs);
    // Throws the failure of a download that was redirected off limits or grew past its cap.
    static void throwIfOffLimits(const Download &download, const QUrl &url);
    // Throws the time-out of a download that a time limit ended, naming the limit.
    static void throwIfTimedOut(const Download &download, const QUrl &url);
    // Throws unless the download is a file received in full with a 200.
    static void throwUnlessTaken(const Download &download, const QUrl &url);
    QUrl repositoryUrl(const QString &path) const;
    bool repositoryUsable() const;

    // Main thread.
    void logInstallOutcome();
    void runUpdate(const QList<Verified> &archives);

    AppEnv *m_env;
    QString m_repository;
    QString m_packageName;
    QString m_packageVersion;
    QList<UpdatePackage> m_packages;
    Installer m_installer;
    Limits m_limits;
    QThreadPool m_pool;
    std::atomic<bool> m_checking{false};
    std::atomic<bool> m_cancel{false};
    // Bumped by every check: an answer to an earlier question changes nothing.
    std::atomic<quint64> m_generation{0};
};
